// typ.cpp: type comparison.
#include "types/typ.h"

// Only identical types are known compatible until the leaf-by-leaf comparison is built.
bool TYP_Compare(uint16_t a, uint16_t b, uint16_t* merged) {
    if (a != b) return false;
    *merged = a;
    return true;
}
