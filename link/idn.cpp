// idn.cpp: the identifier table.
#include "link/idn.h"

void IDN_Initialize() {}
