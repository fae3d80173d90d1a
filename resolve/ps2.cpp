// ps2.cpp: pass 2.
#include "resolve/ps2.h"

void PS2_Pass2() {}
