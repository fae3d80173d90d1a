// pp2.h: the intermodule cross-reference listing.
#pragma once
void PP2_Ixref_Listing();
