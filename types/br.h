// br.h: the type descriptor store: one copy (a branch of leaves) of every distinct type
// definition of the link under a global index (its BP index), the map from each module's local
// type indexes to global ones, and the writing of a type's definition into the output the first
// time the output needs it.
#pragma once
#include <cstdint>

#include "omf96/o96in.h"  // the leaf codes

constexpr uint8_t BR_MARK_FORWARD = 0x01;

struct BR_Leaf_Nd {
    BR_Leaf_Nd* next;
    uint8_t     marks;      // bit 0: an INDEX leaf still to be resolved at the module's end
    uint8_t     leaf_byte;  // bit 7 a flag carried unchanged, bits 0-6 the leaf code
    uint32_t    value;      // number of 101/102, index of 104, bytes of 111/112 (first in bits 0-7)
    char*       text;       // STRING: a copy owned by the leaf
};

struct BR_Branch_Nd {
    BR_Branch_Nd* next;     // hash chain
    uint16_t      global_index;  // 0xFFFF until it has one
    uint8_t       compare_mark;
    BR_Leaf_Nd*   first;
    BR_Leaf_Nd*   last;
};

constexpr uint16_t BR_NO_INDEX = 0xFFFF;
constexpr uint16_t BR_FIRST_MODULE_INDEX = 32;  // below: predefined

inline uint8_t BR_Leaf_Code(const BR_Leaf_Nd* leaf) { return leaf->leaf_byte & LEAF_CODE_MASK; }

void          BR_Init();             // releases the whole store: nothing left, no predefined types
void          BR_Make_Predefined();  // types 0-31 and an empty map, into an empty store
BR_Branch_Nd* BR1_New_Branch();      // no leaves, no global index; from the free list first
void          BR1_Free_Branch(BR_Branch_Nd* branch);  // only a branch without a global index
// Appends a leaf. The value is kept for the codes that have one (101, 104, 111, 112: 16 bits;
// 102: 32 bits) and is 0 for the others; a STRING leaf keeps a copy of the text.
void          BR0_Add_Leaf(BR_Branch_Nd* branch, uint8_t leaf_byte, uint32_t value, const char* text);
int           BR1_Hash(const BR_Branch_Nd* branch);  // 0-520
bool          BR1_Branch_Match(const BR_Branch_Nd* a, const BR_Branch_Nd* b);
uint16_t      BR1_Lookup_Add(BR_Branch_Nd* branch, bool* found);  // found: the caller frees branch
uint16_t      BR1_Add(BR_Branch_Nd* branch);                    // no search
void          BR1_New_Hash(int old_hash, BR_Branch_Nd* branch);  // after its leaves changed
uint16_t      BR2_Add_Branch_Ptr(BR_Branch_Nd* branch);
BR_Branch_Nd* BR2_Get_Branch_Ptr(uint16_t global_index);
int32_t       BR2_Count();                                // global indexes given so far
uint16_t      BR2_Output_Index(uint16_t global_index);  // writes the definition on first need
void          BR3_Set_Expected();
void          BR3_Add_BP_Index(uint16_t global_index);  // the module's next local index maps to it
uint16_t      BR3_Get_BP_Index(int32_t type_index_offset, uint16_t local_index);
int32_t       BR3_Map_Count();                            // a new module's type index offset
int32_t       BR3_Map_Room();                             // entries the map holds before it grows
void          BR3_Start_Module();                         // remembers the module's first global index
void          BR3_Update_Branch(BR_Branch_Nd* branch, int32_t type_index_offset);
void          BR3_Resolve_Forward(int32_t type_index_offset);
