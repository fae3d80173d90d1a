// o96in.h: the item readers of OMF-96 records. Each reads one entry of the current record,
// checks it, and returns a result record that it owns and overwrites on its next call; callers
// copy what they keep. `ended` is the record-ended flag of O96_End_Of_Record: when it is set the
// next record is already current. A record with several entries is read until `ended` is set.
#pragma once
#include <cstdint>

constexpr int O96_NAME_MAX = 40;        // identifiers
constexpr int O96_DATE_MAX = 64;        // the module header's date text
constexpr int O96_SRC_NAME_MAX = 1024;  // a source file name, all pieces together
constexpr int O96_CONTENT_MAX = 1028;   // data bytes of one Content record
constexpr int O96_ITEMS_MAX = 256;      // expression items of one record
constexpr int O96_ANCESTOR_MAX = 26;    // segment entries of one version-8 ModAnc record: a linked
                                        // module names each of its 26 segment types once
constexpr int O96_ANCESTOR_OLD_MAX = 7; // the same below version 8: the seven types of version 6
constexpr int O96_ANCESTOR_V4_MAX = 4;  // the same in version 4, which writes no more
// The segment entries a ModAnc record of that version holds.
constexpr int O96_Ancestor_Room(uint8_t version) {
    return version >= 8 ? O96_ANCESTOR_MAX : version <= 4 ? O96_ANCESTOR_V4_MAX : O96_ANCESTOR_OLD_MAX;
}

struct O96_Mod_Hdr_Rec {
    char    name[O96_NAME_MAX + 1];
    uint8_t translator;  // the whole byte; O96_Version() is its bits 1-4
    char    date[O96_DATE_MAX + 1];
    bool    ended;
};
struct O96_Mod_End_Rec {
    uint8_t main_flag;   // 1: a main module (only 1 counts as set)
    uint8_t error_flag;  // 1: translated with errors
    bool    ended;
};
// Also the content buffer that O96_Get_Fixup and pass 1's location items read.
struct O96_Content_Rec {
    uint8_t  seg_id;
    uint32_t offset;
    uint32_t length;       // data bytes
    uint32_t fixup_floor;  // in-place fixups of versions up to 6 stand at or above it
    uint8_t  data[O96_CONTENT_MAX];
    bool     ended;
};
struct O96_Seg_Def_Rec {
    uint8_t  seg_id;
    uint32_t align_or_base;  // relocatable: alignment code 0-3; absolute: base
    uint32_t size;
    bool     ended;
};
// Pub_Def, Loc_Def and Ext_Def entries.
struct O96_Symbol_Rec {
    uint8_t  seg_id;  // the record's shared segment id
    uint32_t offset;  // sign-extended for segment types 5 and 6; 0 for externals
    char     name[O96_NAME_MAX + 1];
    uint16_t type_index;
    bool     ended;
};
struct O96_Expr_Item {
    uint8_t  code;
    uint32_t value;  // the item's data, 0 when it has none (codes 0-127 are the number itself)
};
struct O96_Expr_Item_Rec {
    O96_Expr_Item item;
    bool          ended;
};
struct O96_Pub2_Def_Rec {
    uint8_t       seg_id;
    char          name[O96_NAME_MAX + 1];
    uint16_t      type_index;
    int           count;
    O96_Expr_Item items[O96_ITEMS_MAX];
    bool          ended;
};
struct O96_Fixup_Rec {
    uint8_t  fixup_byte;      // bit 7 external target, bit 6 in-place addend, bits 2-5 kind
    uint16_t location;        // 13 bits: offset within the content data
    uint16_t location_flags;  // bits 13-15 of the location word
    uint16_t target;          // external id, or a segment id
    int32_t  addend;
    bool     ended;
};
struct O96_Fixup2_Rec {
    uint16_t      location;
    uint8_t       kind;  // the kind byte: bits 2-7 the kind, bits 0-1 the alignment class
    int           count;
    O96_Expr_Item items[O96_ITEMS_MAX];
    bool          ended;
};
enum : uint8_t { O96_INIT_COPY = 1, O96_INIT_CLEAR = 2 };
struct O96_Init_Def_Rec {
    uint8_t  kind;
    uint8_t  dest_seg_id;
    uint32_t dest_offset;
    uint8_t  src_seg_id;   // 0 for a clear entry
    uint32_t src_offset;   // 0 for a clear entry
    uint32_t length;
    bool     ended;
};

// Leaves of type definitions.
enum : uint8_t {
    LEAF_WSR_POINTER = 86,
    LEAF_VPL_PROCEDURE = 87,
    LEAF_FPL_PROCEDURE = 88,
    LEAF_WHOLE = 89,
    LEAF_LABEL = 90,
    LEAF_PROCEDURE = 91,
    LEAF_LIST = 92,
    LEAF_STRUCTURE = 93,
    LEAF_ARRAY = 94,
    LEAF_SGNINT = 95,
    LEAF_UNSINT = 96,
    LEAF_ENTRY = 97,
    LEAF_REAL = 98,
    LEAF_SCALAR = 99,
    LEAF_NIL = 100,
    LEAF_TWO_BYTE_SGNINT = 101,
    LEAF_FOUR_BYTE_SGNINT = 102,
    LEAF_STRING = 103,
    LEAF_INDEX = 104,
    LEAF_REPEAT = 105,
    LEAF_EOB = 106,
    LEAF_UNION = 107,
    LEAF_ENUM = 108,
    LEAF_BIT = 109,
    LEAF_POINTER = 110,
    LEAF_SBIT = 111,
    LEAF_UBIT = 112,
    LEAF_CODE_MASK = 0x7F,
    LEAF_FLAG = 0x80,
};
struct O96_Leaf_Rec {
    uint8_t  leaf_byte;  // bit 7 the flag kept with the leaf, bits 0-6 the code
    uint32_t value;      // number, index, or the two bytes of SBIT/UBIT (first in bits 0-7)
    char*    text;       // STRING: a fresh 41-byte block the caller owns; else null
    bool     ended;
};
struct O96_Line_Num_Rec {
    uint8_t  seg_id;
    uint16_t file;  // Line_Num2 only
    uint32_t offset;
    uint16_t line;
    bool     ended;
};
struct O96_Src_File_Rec {
    char name[O96_SRC_NAME_MAX + 1];
    bool ended;
};
enum : uint8_t { O96_BLK_PROCEDURE = 0x40, O96_BLK_EXTERNAL_REF = 0x80 };
struct O96_Blk_Def_Rec {
    char     name[O96_NAME_MAX + 1];
    uint8_t  seg_id;
    uint32_t start;
    uint32_t size;
    uint8_t  flags;
    uint16_t type_index;  // 0 when the name is empty
    // procedures only
    uint16_t ref_target;  // external id (flag bit 7) or segment id
    uint32_t ref_offset;
    uint16_t proc_word;
    uint8_t  proc_byte;
    bool     ended;
};
struct O96_Ancestor_Entry {
    uint8_t  seg_id;
    uint32_t start;
    uint32_t size;
};
struct O96_ModAnc_Rec {
    char               name[O96_NAME_MAX + 1];
    int                count;
    O96_Ancestor_Entry entries[O96_ANCESTOR_MAX];
    bool               ended;
};
struct O96_Lib_Hdr_Rec {
    uint16_t module_count;
    uint32_t names_pos;  // file offset of the Lib_Nam record
    bool     ended;
};
// Lib_Nam, Lib_Loc and Lib_Dic entries; `empty`: the record holds no entry at all.
struct O96_Lib_Entry_Rec {
    char     name[O96_NAME_MAX + 1];  // Lib_Nam, Lib_Dic (empty at the end of a module's list)
    uint32_t pos;                     // Lib_Loc: the module's Mod_Hdr offset
    bool     empty;
    bool     ended;
};

void O96_Reset_Reader_Items();  // forgets the content buffer (part of O96_Init)

const O96_Mod_Hdr_Rec*   O96_Get_Mod_Hdr();
const O96_Mod_End_Rec*   O96_Get_Mod_End();
const O96_Content_Rec*   O96_Get_Content();
const O96_Content_Rec*   O96_Content();  // the last Content record read
const O96_Seg_Def_Rec*   O96_Get_Seg_Def();
const O96_Symbol_Rec*    O96_Get_Symbol();  // Pub_Def, Loc_Def, Ext_Def
// The name of the entry that many entries after the one just read (1: the next), as it stands in
// the record; false when there is none or it does not read plainly. For looking ahead only:
// nothing is checked, consumed or reported.
bool                     O96_Peek_Symbol_Name(int ahead, char name[O96_NAME_MAX + 1]);
const O96_Pub2_Def_Rec*  O96_Get_Pub2_Def();
const O96_Fixup_Rec*     O96_Get_Fixup();
const O96_Fixup2_Rec*    O96_Get_Fixup2();
const O96_Init_Def_Rec*  O96_Get_Init_Def();
const O96_Expr_Item_Rec* O96_Get_Expr_Item();
const O96_Leaf_Rec*      O96_Get_Leaf();
const O96_Line_Num_Rec*  O96_Get_Line_Num();
const O96_Line_Num_Rec*  O96_Get_Line_Num2();
const O96_Src_File_Rec*  O96_Get_Src_File();
const O96_Blk_Def_Rec*   O96_Get_Blk_Def();
const O96_ModAnc_Rec*    O96_Get_ModAnc();
const O96_Lib_Hdr_Rec*   O96_Get_Lib_Hdr();
const O96_Lib_Entry_Rec* O96_Get_Lib_Nam();
const O96_Lib_Entry_Rec* O96_Get_Lib_Loc();
const O96_Lib_Entry_Rec* O96_Get_Lib_Dic();
