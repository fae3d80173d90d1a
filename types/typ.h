// typ.h: the comparison of two types of the store: a public's and an external's type meet;
// the less specific side is accepted where the other is more specific, and the merged type is
// entered into the store.
#pragma once
#include <cstdint>

#include "types/br.h"

// True when compatible; then *merged is the merged type's global index (left as it was when a
// comparison through self-referring types closes a cycle).
bool TYP_Compare(uint16_t a, uint16_t b, uint16_t* merged);
// For two leaves whose codes the caller found acceptable: true when they match, and then the
// left leaf's byte and value are copied to out (its text is borrowed, not copied).
bool Leaf_Match(const BR_Leaf_Nd* left, const BR_Leaf_Nd* right, BR_Leaf_Nd* out);
