// dump.h: the text form of any OMF-96 file, read with the linker's own reader, so a file the
// linker refuses is refused here with the same fatal message. Every record is printed in the
// text form of asm.h; a record whose printed form would not assemble back to its exact bytes is
// printed raw, with its decoding as comments, so that dumping then assembling gives the file back.
#pragma once
#include <cstdio>
#include <string>

void DMP_Dump(const char* file_name, FILE* out);  // fatal messages end the run (SYS_Exit)
std::string DMP_Dump_Text(const char* file_name);  // the same text, for tests
