// pp2.cpp: the intermodule cross-reference listing.
#include "print/pp2.h"

void PP2_Ixref_Listing() {}
