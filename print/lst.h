// lst.h: the segment map with gaps and overlaps, the unallocated segments and the unresolved
// externals; and the names of segment types that messages and listings use.
#pragma once

void        LST_Segment_Map();      // or only the overlap check, when segments are not listed
void        LST_Overlap_Check();
void        LST_Unallocated();
void        LST_Unresolved();
const char* LST_Seg_Type_Name(int seg_type);  // by the low five bits of a type byte
void        LST_File_Module(const char* file, const char* module);
