// alc.cpp: segment allocation.
#include "locate/alc.h"

void ALC_Initialize() {}
void ALC_Allocate() {}
