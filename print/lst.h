// lst.h: the segment map with gaps and overlaps, the unallocated segments and the unresolved
// externals.
#pragma once

void        LST_Initialize();
void        LST_Segment_Map();      // or only the overlap check, when segments are not listed
void        LST_Overlap_Check();    // the map's overlap messages, printing nothing
void        LST_Unallocated();      // nothing unless PRINT
void        LST_Unresolved();       // nothing unless PRINT
// Under --print-memory-usage, on standard output: per memory range of the link ("ROM", "ROM#2",
// ...) the bytes used, its size and the share used, in the layout build tools know.
void        LST_Memory_Usage();
void        LST_File_Module(const char* file, const char* module);
void        LST_Output_File_Module();          // LST_File_Module of the output file and module

// Calls visit with each symbol current in turn: every input file in order except those given with
// PUBLICSONLY, each of its modules in order, each symbol of the module's list of that kind
// (SYM_LIST_EXT or SYM_LIST_PUB) in list order.
void LST_Walk_Symbols(int list_kind, void (*visit)());
