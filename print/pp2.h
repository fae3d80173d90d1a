// pp2.h: the intermodule cross-reference listing, read back from the work file of pass 2.
#pragma once

void PP2_Ixref_Listing();
bool PP2_Ixref_Before(int i, int j);
