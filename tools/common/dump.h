// dump.h: the text form of any OMF-96 file, read with the linker's own reader, so a file the
// linker refuses is refused here with the same fatal message. Every record is printed in the
// text form of asm.h; a record whose printed form would not assemble back to its exact bytes is
// printed raw, with its decoding as comments, so that dumping then assembling gives the file back.
#pragma once
#include <cstdio>
#include <string>

// What a dump shows: every record (the text form that assembles back), or only the records of
// the chosen kinds, each under its module's header line.
enum { DMP_ALL = 0, DMP_SEGMENTS = 1, DMP_SYMBOLS = 2, DMP_FIXUPS = 4 };
// Fatal messages end the run (SYS_Exit). DMP_SEGMENTS: Seg_Def records; DMP_SYMBOLS: Pub_Def,
// Pub2_Def and Ext_Def; DMP_FIXUPS: Fixup and Fixup2, under the first line of their Content record.
void DMP_Dump(const char* file_name, FILE* out, int select = DMP_ALL);
std::string DMP_Dump_Text(const char* file_name);  // the same text, for tests
