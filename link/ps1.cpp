// ps1.cpp: pass 1.
#include "link/ps1.h"

void PS1_Pass1() {}
bool PS1_Main_Seen() { return false; }
