// ps2.h: pass 2: every included module read again, in the order pass 1 included it, and written
// to the output located: contents with every fixup applied, debugging records relocated.
#pragma once
#include <cstdint>

void        PS2_Initialize();
void        PS2_Pass2();
int         PS2_Src_File_Count();
const char* PS2_Src_File_Name(int index);  // the output's source file table
int         PS2_Add_Src_File(const char* name);  // its index in the table, appended when new
// The cross-reference records written to ":WORK:" (12 bytes each).
uint32_t    PS2_Ixref_Count();

// One cross-reference record, 12 bytes, little-endian. Identifier numbers are carried whole (a
// link may have more than 65,535 identifiers): the symbol's low 16 bits at offset 0 and its high
// 16 bits at offset 2; the module's bits 0-14 at offset 8 below the defining flag (bit 15) and its
// bits 15-30 at offset 10. The 32 bits at offset 4 are 0 (the reader's slot).
constexpr int PS2_IXREF_REC_SIZE = 12;
void PS2_Pack_Ixref(uint8_t record[PS2_IXREF_REC_SIZE], uint32_t symbol, uint32_t module, bool defining);
void PS2_Unpack_Ixref(const uint8_t record[PS2_IXREF_REC_SIZE], uint32_t* symbol, uint32_t* module, bool* defining);
