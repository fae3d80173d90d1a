// o96seg.h: the segment type table: everything one of the 32 segment types means, to the records
// (name, offset width, the output versions that carry it, whether it holds contents, its place in
// an ancestor record), to the memory map (memory kind, search direction, bounds, class bit) and to
// the output (the type its definitions and a module's own records are written with). Nothing else
// in the linker keeps a fact about a segment type of its own.
#pragma once
#include <cstdint>

// Segment types (bits 0-4 of a segment id); bit 7 of a segment id marks it relocatable. Types
// 11-13 and 16-31 exist in version 8 only; each of 16-31 refines a basic type (the one its
// definitions in the output name), and allocation places it in a step of its own.
enum : uint8_t {
    SEG_CODE = 0,
    SEG_DATA = 1,
    SEG_REG = 2,
    SEG_OVRLY = 3,
    SEG_DYNAMIC = 4,
    SEG_STACK = 5,
    SEG_NULL = 6,
    SEG_CONST = 7,
    SEG_FARCODE = 8,
    SEG_FARDATA = 9,
    SEG_CODE_FAR = 10,   // code with 4-byte offsets in the top 64K page (CODE2HIGH)
    SEG_STACK_OWN = 11,  // a stack defined by a module itself
    SEG_HEAP = 12,
    SEG_FARHEAP = 13,
    SEG_NULL_FAR = 14,
    SEG_FARCONST = 15,
    SEG_REG_V8 = 16,       // "REG"
    SEG_OVERLAY = 17,      // "OVERLAY": overlaid registers
    SEG_DATA_V8 = 18,      // "DATA"
    SEG_FARDATA_V8 = 19,   // "FARDATA"
    SEG_CONST_V8 = 20,     // "CONST", the first of five: 20 to 24
    SEG_FARCONST_V8 = 25,  // "FARCONST", the first of five: 25 to 29
    SEG_ODATA = 30,        // overlaid data
    SEG_OFARDATA = 31,     // overlaid far data
    SEG_LAST = 31,
};
constexpr int     SEG_V8_KINDS = 5;  // types SEG_CONST_V8 and SEG_FARCONST_V8 are the first of
constexpr uint8_t SEG_RELOCATABLE = 0x80;
constexpr uint8_t SEG_TYPE_MASK = 0x1F;
constexpr uint8_t SEG_ID_FLAGS = 0xE0;         // the bits of a segment id beside its type
constexpr uint32_t O96_TOP_PAGE = 0xFF0000;    // where type 10 code lies

// The memory a segment type is placed in: the kinds of the memory map (locate/m96.h).
enum : int8_t {
    O96_KIND_NONE = -1,  // a plain number, in no memory (the NULL types)
    O96_KIND_ROM = 0,
    O96_KIND_RAM = 1,
    O96_KIND_REGISTER = 2,
    O96_KIND_ROM_C = 3,
    O96_KIND_ROM_D = 4,
};

// Ancestor marks: below version 8 a module ancestor record names no two segments of one mark,
// and no record names two code segments (types 0, 8 and 10 share the code mark).
constexpr int8_t O96_CODE_MARK = 0;
constexpr int8_t O96_NO_ANCESTOR = -1;  // the type never stands in an ancestor record

struct O96_Seg_Type_Info {
    const char* name;           // the text the print file and messages show
    uint8_t     offset_width;   // 2, or 4 for a far type
    uint16_t    versions;       // output versions that may carry it: bit v for version v (4, 6, 8)
    int8_t      kind;           // the memory it is placed in
    bool        up;             // searched from the lowest free block upwards (unless BOTTOMUP)
    bool        near_24;        // a 24-bit model too places it below 0x10000
    uint32_t    lower, upper;   // the addresses an absolute segment of the type may occupy
    uint16_t    class_bit;      // its bit in the class mask of a range control
    uint8_t     out_type;       // the type the output's segment and public definitions give it
    uint8_t     pass2_type;     // the type pass 2 gives it in a module's contents, locals, ancestors
    int8_t      ancestor_mark;  // see O96_CODE_MARK
    bool        content;        // may hold contents (in the versions that carry the type)
    bool        relocates;      // an offset in it counts from its segment (else it is a number)
};
const O96_Seg_Type_Info* O96_Seg_Type(uint8_t seg_id);  // by bits 0-4
const char* O96_Seg_Type_Name(uint8_t seg_id);
int         O96_Offset_Width(uint8_t seg_id);         // 2 or 4
bool        O96_Is_Far(uint8_t seg_id);
bool        O96_Writable(uint8_t seg_id, uint8_t version);        // version 4, 6 or 8
bool        O96_Holds_Content(uint8_t seg_id, uint8_t version);   // a Content record may name it
bool                     O96_On_Code_Side(uint8_t seg_id);  // placed in code memory, when code and data are apart

// Segment ids as the output writes them; bits 5-7 are kept.
uint8_t O96_Out_Seg_Id(uint8_t seg_id);    // in segment and public definitions
uint8_t O96_Pass2_Seg_Id(uint8_t seg_id);  // in a module's contents, local symbols and ancestors
uint8_t O96_Written_Seg_Id(uint8_t seg_id, uint8_t version);  // up to version 4 a CONST is CODE
// The move that CODE2HIGH asks for: near code (type 0) becomes type 10 code in the top 64K page,
// and an absolute address that comes with it (address not null) moves into that page. Any other
// segment id comes back as it is.
uint8_t O96_Code_To_Top_Page(uint8_t seg_id, uint32_t* address);
