// o96seg.cpp: the segment type table. Two columns say how the output names a type, because two
// phases write it: resolution writes the segment and public definitions of the located segments
// with the basic type that a version-8 type refines; pass 2 writes a module's own records
// (contents, local symbols, ancestor entries) with the module's own types, except that a module's
// own stack is written as the stack it became part of.
//
// The ancestor mark serves three users of one rule, each as its side of the record needs it.
// Reading, a record of a version below 8 may name each mark once and the version-8 types not at
// all; from version 8 on only the code mark stays single. Writing below version 8, a second entry
// of a mark is refused, after a version-4 CONST became the CODE it is written as; and pass 2,
// which chooses the entries itself, leaves such an entry out instead of having it refused.
#include "omf96/o96seg.h"

namespace {
constexpr uint16_t ALL = 1u << 4 | 1u << 6 | 1u << 8;  // the versions the writer knows
constexpr uint16_t V6 = 1u << 6 | 1u << 8;
constexpr uint16_t V8 = 1u << 8;
constexpr uint32_t LOW_64K = 0xFFFF;
constexpr uint32_t TOP_24 = 0xFFFFFF;
constexpr int8_t   NUMBER = O96_KIND_NONE, ROM_C = O96_KIND_ROM_C, ROM_D = O96_KIND_ROM_D, RAM = O96_KIND_RAM,
                 REGS = O96_KIND_REGISTER;
constexpr int8_t CODE_MARK = O96_CODE_MARK, NOT_ANCESTOR = O96_NO_ANCESTOR;
constexpr bool   UP = true, DOWN = false, NEAR = true, ANY = false, CONTENT = true, NO = false, MOVES = true,
                 STAYS = false;

// name, offset width, versions, kind, direction, near on 24-bit models, lower, upper, class bit,
// out type, pass-2 type, ancestor mark, contents, relocation
const O96_Seg_Type_Info seg_types[32] = {
    {"CODE", 2, ALL, ROM_C, UP, NEAR, 0, LOW_64K, 0x0001, 0, 0, CODE_MARK, CONTENT, MOVES},
    {"DATA", 2, ALL, RAM, UP, NEAR, 0, LOW_64K, 0x0002, 1, 1, 1, NO, MOVES},
    {"REG", 2, ALL, REGS, UP, ANY, 0, LOW_64K, 0x0004, 2, 2, 2, NO, MOVES},
    {"OVRLY", 2, ALL, REGS, UP, ANY, 0, LOW_64K, 0x0008, 3, 3, 3, NO, MOVES},
    {"DYNAMIC", 2, ALL, RAM, DOWN, ANY, 0, LOW_64K, 0x0010, 4, 4, NOT_ANCESTOR, NO, STAYS},
    {"STACK", 2, ALL, RAM, UP, NEAR, 0, LOW_64K, 0x0020, 5, 5, NOT_ANCESTOR, NO, MOVES},
    {"NULL", 2, ALL, NUMBER, DOWN, ANY, 0, LOW_64K, 0x0040, 6, 6, NOT_ANCESTOR, NO, STAYS},
    {"CONST", 2, ALL, ROM_D, UP, NEAR, 0, LOW_64K, 0x0080, 7, 7, 4, CONTENT, MOVES},
    {"FARCODE", 4, V6, ROM_C, DOWN, ANY, 0, TOP_24, 0x0100, 8, 8, CODE_MARK, CONTENT, MOVES},
    {"FARDATA", 4, V6, RAM, DOWN, ANY, 0, TOP_24, 0x0200, 9, 9, 5, NO, MOVES},
    {"CODE", 4, V6, ROM_C, DOWN, ANY, O96_TOP_PAGE, TOP_24, 0x0400, 10, 10, CODE_MARK, CONTENT, MOVES},
    {"STACK", 2, V8, RAM, UP, NEAR, 0, LOW_64K, 0x0800, 5, 5, 15, NO, MOVES},
    {"HEAP", 2, V8, RAM, UP, NEAR, 0, LOW_64K, 0x1000, 12, 12, 16, NO, MOVES},
    {"FARHEAP", 4, V8, RAM, DOWN, ANY, 0, TOP_24, 0x2000, 13, 13, 17, NO, MOVES},
    {"NULL", 4, V6, NUMBER, DOWN, ANY, 0, 0xFFFFFFFF, 0x4000, 14, 14, NOT_ANCESTOR, NO, STAYS},
    {"FARCONST", 4, V6, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 15, 6, CONTENT, MOVES},
    {"REG", 2, V8, REGS, UP, ANY, 0, LOW_64K, 0x0004, 2, 16, 7, NO, MOVES},
    {"OVERLAY", 2, V8, REGS, UP, ANY, 0, LOW_64K, 0x0008, 3, 17, 7, NO, MOVES},
    {"DATA", 2, V8, RAM, UP, ANY, 0, LOW_64K, 0x0002, 1, 18, 8, NO, MOVES},
    {"FARDATA", 4, V8, RAM, DOWN, ANY, 0, TOP_24, 0x0200, 9, 19, 9, NO, MOVES},
    {"CONST", 2, V8, ROM_D, UP, ANY, 0, LOW_64K, 0x0080, 7, 20, 10, CONTENT, MOVES},
    {"CONST", 2, V8, ROM_D, UP, ANY, 0, LOW_64K, 0x0080, 7, 21, 11, CONTENT, MOVES},
    {"CONST", 2, V8, ROM_D, UP, ANY, 0, LOW_64K, 0x0080, 7, 22, 12, CONTENT, MOVES},
    {"CONST", 2, V8, ROM_D, UP, ANY, 0, LOW_64K, 0x0080, 7, 23, 13, CONTENT, MOVES},
    {"CONST", 2, V8, ROM_D, UP, ANY, 0, LOW_64K, 0x0080, 7, 24, 14, CONTENT, MOVES},
    {"FARCONST", 4, V8, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 25, 10, CONTENT, MOVES},
    {"FARCONST", 4, V8, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 26, 11, CONTENT, MOVES},
    {"FARCONST", 4, V8, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 27, 12, CONTENT, MOVES},
    {"FARCONST", 4, V8, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 28, 13, CONTENT, MOVES},
    {"FARCONST", 4, V8, ROM_D, DOWN, ANY, 0, TOP_24, 0x8000, 15, 29, 14, CONTENT, MOVES},
    {"ODATA", 2, V8, RAM, UP, NEAR, 0, LOW_64K, 0x0002, 1, 30, 18, NO, MOVES},
    {"OFARDATA", 4, V8, RAM, DOWN, ANY, 0, TOP_24, 0x0200, 9, 31, 19, NO, MOVES},
};

uint8_t With_Type(uint8_t seg_id, uint8_t type) { return static_cast<uint8_t>((seg_id & SEG_ID_FLAGS) | type); }
}  // namespace

const O96_Seg_Type_Info* O96_Seg_Type(uint8_t seg_id) { return &seg_types[seg_id & SEG_TYPE_MASK]; }
const char* O96_Seg_Type_Name(uint8_t seg_id) { return O96_Seg_Type(seg_id)->name; }
bool                     O96_On_Code_Side(uint8_t seg_id) { return O96_Seg_Type(seg_id)->kind == O96_KIND_ROM_C; }
int  O96_Offset_Width(uint8_t seg_id) { return O96_Seg_Type(seg_id)->offset_width; }
bool O96_Is_Far(uint8_t seg_id) { return O96_Offset_Width(seg_id) == 4; }

// Versions below 4 are written with the rules of version 4.
bool O96_Writable(uint8_t seg_id, uint8_t version) {
    if (version < 4) version = 4;
    return version <= 8 && (O96_Seg_Type(seg_id)->versions & (1u << version)) != 0;
}

bool O96_Holds_Content(uint8_t seg_id, uint8_t version) {
    return O96_Seg_Type(seg_id)->content && O96_Writable(seg_id, version);
}

uint8_t O96_Out_Seg_Id(uint8_t seg_id) { return With_Type(seg_id, O96_Seg_Type(seg_id)->out_type); }
uint8_t O96_Pass2_Seg_Id(uint8_t seg_id) { return With_Type(seg_id, O96_Seg_Type(seg_id)->pass2_type); }

uint8_t O96_Written_Seg_Id(uint8_t seg_id, uint8_t version) {
    if (version <= 4 && (seg_id & SEG_TYPE_MASK) == SEG_CONST) return With_Type(seg_id, SEG_CODE);
    return seg_id;
}

uint8_t O96_Code_To_Top_Page(uint8_t seg_id, uint32_t* address) {
    if ((seg_id & SEG_TYPE_MASK) != SEG_CODE) return seg_id;
    if (address != nullptr && (seg_id & SEG_RELOCATABLE) == 0) *address |= O96_TOP_PAGE;
    return With_Type(seg_id, SEG_CODE_FAR);
}
