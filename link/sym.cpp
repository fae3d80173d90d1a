// sym.cpp: the symbol table.
#include "link/sym.h"

void SYM_Initialize() {}
