// m96.cpp: the memory map.
#include "locate/m96.h"

void M96_Initialize() {}
