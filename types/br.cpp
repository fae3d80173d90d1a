// br.cpp: the type descriptor store.
#include "types/br.h"

void BR_Init() {}
void BR_Make_Predefined() {}
