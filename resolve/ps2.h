// ps2.h: pass 2: every included module read again, in the order pass 1 included it, and written
// to the output located: contents with every fixup applied, debugging records relocated.
#pragma once
#include <cstdint>

void        PS2_Pass2();
int         PS2_Src_File_Count();
const char* PS2_Src_File_Name(int index);  // the output's source file table
// The cross-reference records written to ":WORK:" (12 bytes each).
uint32_t    PS2_Ixref_Count();
