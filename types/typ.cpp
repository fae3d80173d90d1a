// typ.cpp: type comparison. Two branches of the store are walked leaf by leaf while the merged
// branch is built; the shorter side is padded with the leaves of the NIL type. The compare marks
// of the branches being walked guard the recursion through INDEX leaves and are always cleared
// again before returning, so every comparison leaves the marks as it found them.
#include "types/typ.h"

#include <cstring>

#include "driver/msg.h"
#include "support/sys.h"

namespace {
const char* Text(const BR_Leaf_Nd* leaf) { return leaf->text != nullptr ? leaf->text : ""; }

bool Is_Procedure_Kind(uint8_t code) {
    return code == LEAF_PROCEDURE || code == LEAF_FPL_PROCEDURE || code == LEAF_VPL_PROCEDURE;
}

// Kinds that describe the same thing in different detail are accepted in either order.
bool Codes_Accepted(uint8_t a, uint8_t b) {
    if (a == b) return true;
    if (Is_Procedure_Kind(a) && Is_Procedure_Kind(b)) return true;
    return (a == LEAF_POINTER && b == LEAF_SCALAR) || (a == LEAF_SCALAR && b == LEAF_POINTER);
}

void Append_Copy(BR_Branch_Nd* merged, const BR_Leaf_Nd* leaf) {
    BR0_Add_Leaf(merged, leaf->leaf_byte, leaf->value, leaf->text);
}

// One step of the walk with neither side at its end: the merged leaf goes into the merged branch,
// or false when the leaves are incompatible.
bool Merge_Leaf(const BR_Leaf_Nd* pa, const BR_Leaf_Nd* pb, BR_Branch_Nd* merged) {
    bool flagged = ((pa->leaf_byte | pb->leaf_byte) & LEAF_FLAG) != 0;
    uint8_t ca = BR_Leaf_Code(pa), cb = BR_Leaf_Code(pb);
    if (!flagged && ca == LEAF_NIL) {
        Append_Copy(merged, pb);
        return true;
    }
    if (!flagged && cb == LEAF_NIL) {
        Append_Copy(merged, pa);
        return true;
    }
    if (!Codes_Accepted(ca, cb)) return false;
    BR_Leaf_Nd out = *pa;
    if (ca == LEAF_INDEX) {
        uint16_t inner = static_cast<uint16_t>(pa->value);  // kept when the inner walk closes a cycle
        if (!TYP_Compare(static_cast<uint16_t>(pa->value), static_cast<uint16_t>(pb->value), &inner))
            return false;
        out.value = inner;
    } else if (!Leaf_Match(pa, pb, &out)) {
        return false;
    }
    out.leaf_byte = static_cast<uint8_t>((out.leaf_byte & 0x7F) | ((pa->leaf_byte | pb->leaf_byte) & LEAF_FLAG));
    Append_Copy(merged, &out);
    return true;
}

uint16_t Enter_Merged(BR_Branch_Nd* merged) {
    BR0_Add_Leaf(merged, LEAF_EOB, 0, nullptr);
    bool     found = false;
    uint16_t g = BR1_Lookup_Add(merged, &found);
    if (found) BR1_Free_Branch(merged);
    return g;
}

bool Walk(BR_Branch_Nd* a, BR_Branch_Nd* b, uint16_t* merged) {
    const BR_Leaf_Nd* nil_first = BR2_Get_Branch_Ptr(0)->first;
    BR_Branch_Nd*     out = BR1_New_Branch();
    const BR_Leaf_Nd *pa = a->first, *pb = b->first;
    for (;;) {
        if (pa == nullptr || pb == nullptr) {
            BR1_Free_Branch(out);
            SYS_Fatal(MSG_INTERNAL_ERROR, "typ", __LINE__, "Unexpected Leaf Link");
        }
        bool a_end = BR_Leaf_Code(pa) == LEAF_EOB, b_end = BR_Leaf_Code(pb) == LEAF_EOB;
        if (a_end && b_end) {
            *merged = Enter_Merged(out);
            return true;
        }
        // the side that ended goes on as NIL leaves, and no longer takes part in the recursion
        if (a_end || b_end) {
            BR_Branch_Nd* ended = a_end ? a : b;
            ended->compare_mark = 0;
            (a_end ? pa : pb) = nil_first;
            continue;
        }
        if (!Merge_Leaf(pa, pb, out)) {
            BR1_Free_Branch(out);
            return false;
        }
        pa = pa->next;
        pb = pb->next;
    }
}
}  // namespace

bool Leaf_Match(const BR_Leaf_Nd* left, const BR_Leaf_Nd* right, BR_Leaf_Nd* out) {
    if (out == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "typ", __LINE__, "Leaf_Match");
    bool    match = false;
    uint8_t code = BR_Leaf_Code(left);
    switch (code) {
        case LEAF_NIL:
        case LEAF_UNION:
        case LEAF_ENUM:
        case LEAF_BIT:
        case LEAF_POINTER: match = true; break;
        case LEAF_TWO_BYTE_SGNINT:
        case LEAF_SBIT:
        case LEAF_UBIT: match = (left->value & 0xFFFF) == (right->value & 0xFFFF); break;
        case LEAF_FOUR_BYTE_SGNINT: match = left->value == right->value; break;
        case LEAF_STRING: match = strcmp(Text(left), Text(right)) == 0; break;
        default: match = code < LEAF_NIL; break;  // INDEX, REPEAT and EOB never match here
    }
    if (!match) return false;
    out->leaf_byte = left->leaf_byte;
    out->value = left->value;
    out->text = left->text;  // borrowed: whoever keeps the leaf copies the text
    return true;
}

bool TYP_Compare(uint16_t a, uint16_t b, uint16_t* merged) {
    if (a == b) {
        *merged = a;
        return true;
    }
    BR_Branch_Nd* ba = BR2_Get_Branch_Ptr(a);
    BR_Branch_Nd* bb = BR2_Get_Branch_Ptr(b);
    if (ba->compare_mark && bb->compare_mark) return true;  // a cycle closed on both sides
    if (ba->compare_mark || bb->compare_mark) return false;
    ba->compare_mark = bb->compare_mark = 1;
    bool compatible = Walk(ba, bb, merged);
    ba->compare_mark = bb->compare_mark = 0;
    return compatible;
}
