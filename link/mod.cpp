// mod.cpp: the module table.
#include "link/mod.h"

void MOD_Initialize() {}
