// fil.cpp: the input file list and the library directories.
#include "invocation/fil.h"

void FIL_Initialize() {}
bool FIL_Print_Is_Console() { return false; }
void LIB_Initialize() {}
void LIB_Complete_Dirs(const char*) {}
