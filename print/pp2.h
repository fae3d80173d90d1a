// pp2.h: the intermodule cross-reference listing, read back from the work file of pass 2.
#pragma once
#include <cstdint>

void PP2_Initialize();
void PP2_Ixref_Listing();                      // nothing unless IXREF
void PP2_List_Work_File(uint32_t record_count);  // reads, deletes, sorts and prints the records
bool PP2_Ixref_Before(int i, int j);           // the sort's order of records i and j
