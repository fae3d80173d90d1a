// sym.h: the symbol table: one record per public or external name of the link.
#pragma once
void SYM_Initialize();
