// typ.h: the comparison of two types of the store: a public's and an external's type meet;
// the less specific side is accepted where the other is more specific, and the merged type is
// entered into the store.
#pragma once
#include <cstdint>

#include "types/br.h"

// True when compatible; then *merged is the merged type's global index (left as it was when a
// comparison through self-referring types closes a cycle).
bool TYP_Compare(uint16_t a, uint16_t b, uint16_t* merged);
bool Leaf_Match(const BR_Leaf_Nd* left, const BR_Leaf_Nd* right, BR_Leaf_Nd* out);
