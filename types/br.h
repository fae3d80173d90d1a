// br.h: the type descriptor store: one copy (a branch of leaves) of every distinct type
// definition of the link under a global index (its BP index), the map from each module's local
// type indexes to global ones, and the writing of a type's definition into the output the first
// time the output needs it.
#pragma once
#include <cstdint>

enum : uint8_t {
    BR_LEAF_NIL = 100, BR_LEAF_TWO_BYTE = 101, BR_LEAF_FOUR_BYTE = 102, BR_LEAF_STRING = 103,
    BR_LEAF_INDEX = 104, BR_LEAF_REPEAT = 105, BR_LEAF_EOB = 106, BR_LEAF_SBIT = 111, BR_LEAF_UBIT = 112,
};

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

void          BR_Init();
void          BR_Make_Predefined();
BR_Branch_Nd* BR1_New_Branch();
void          BR1_Free_Branch(BR_Branch_Nd* branch);
void          BR0_Add_Leaf(BR_Branch_Nd* branch, uint8_t leaf_byte, uint32_t value, const char* text);
int           BR1_Hash(const BR_Branch_Nd* branch);
bool          BR1_Branch_Match(const BR_Branch_Nd* a, const BR_Branch_Nd* b);
uint16_t      BR1_Lookup_Add(BR_Branch_Nd* branch, bool* found);
uint16_t      BR1_Add(BR_Branch_Nd* branch);
void          BR1_New_Hash(int old_hash, BR_Branch_Nd* branch);
uint16_t      BR2_Add_Branch_Ptr(BR_Branch_Nd* branch);
BR_Branch_Nd* BR2_Get_Branch_Ptr(uint16_t global_index);
uint16_t      BR2_Output_Index(uint16_t global_index);  // writes the definition on first need
void          BR3_Set_Expected();
void          BR3_Add_BP_Index(uint16_t global_index);
uint16_t      BR3_Get_BP_Index(int32_t type_index_offset, uint16_t local_index);
int32_t       BR3_Map_Count();                            // a new module's type index offset
void          BR3_Start_Module();                         // remembers the module's first global index
void          BR3_Update_Branch(BR_Branch_Nd* branch, int32_t type_index_offset);
void          BR3_Resolve_Forward(int32_t type_index_offset);
