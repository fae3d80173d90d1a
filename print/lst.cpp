// lst.cpp: the segment map and the link summaries; the names of the segment types.
#include "print/lst.h"

#include "print/prt.h"

namespace {
const char* const type_names[32] = {
    "CODE",     "DATA",     "REG",      "OVRLY",    "DYNAMIC",  "STACK",   "NULL",    "CONST",
    "FARCODE",  "FARDATA",  "CODE",     "STACK",    "HEAP",     "FARHEAP", "NULL",    "FARCONST",
    "REG",      "OVERLAY",  "DATA",     "FARDATA",  "CONST",    "CONST",   "CONST",   "CONST",
    "CONST",    "FARCONST", "FARCONST", "FARCONST", "FARCONST", "FARCONST", "ODATA",  "OFARDATA",
};
}  // namespace

const char* LST_Seg_Type_Name(int seg_type) { return type_names[seg_type & 0x1F]; }

void LST_File_Module(const char* file, const char* module) { PRT_printf("%s(%s)", file, module); }
