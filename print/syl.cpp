// syl.cpp: the symbol table listing. The section and the name column run through the whole
// listing, from the publics printed after the segment map to the module parts printed by pass 2;
// every open block and every run of line numbers moves names 2 columns to the right.
#include "print/syl.h"

#include <cstring>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/sym.h"
#include "locate/mdl.h"
#include "omf96/o96in.h"
#include "omf96/o96seg.h"
#include "print/lst.h"
#include "print/prt.h"
#include "resolve/ps2.h"
#include "support/sys.h"
#include "types/br.h"

namespace {
enum Section : int { NOTHING_YET = 0, HEADING = 1, IN_PUBLICS = 2, IN_LINES = 3, IN_MODULE = 4 };

// Where the fields of an entry line begin.
enum : int { COL_SEG_TYPE = 0, COL_TYPE = 9, COL_BASED = 19, COL_VALUE = 25, COL_NAMES = 38, COL_MODULE_NAMES = 40 };
constexpr int INDENT = 2;

struct SYL_State {
    int section = NOTHING_YET;
    int name_column = 0;
    int last_file = -1;  // source file of the last FILE line; kept across modules
};
SYL_State syl;

struct Title {
    int         column;
    const char* text;
    int         offset;  // of the text within its column
};
const Title titles[] = {
    {COL_SEG_TYPE, "ATTRIBUTES", 0}, {COL_TYPE, "", 0}, {COL_BASED, "", 0}, {COL_VALUE, "VALUE", 4}, {COL_NAMES, "NAME", 0},
};

const char* const predefined_names[13] = {
    "NULL", "BYTE", "WORD", "LONG", "ENTRY", "SHORTINT", "INTEGER", "LONGINT", "REAL", "BYTE", "WORD", "LONG", "ENTRY",
};

// The listing's own names of the leaf codes that name a type.
struct Leaf_Name {
    uint8_t     code;
    const char* name;
};
const Leaf_Name leaf_names[] = {
    {LEAF_WSR_POINTER, "WSR_PTR"}, {LEAF_VPL_PROCEDURE, "VPL_PROC"}, {LEAF_FPL_PROCEDURE, "FPL_PROC"},
    {LEAF_WHOLE, "WHOLE"},         {LEAF_LABEL, "LABEL"},            {LEAF_PROCEDURE, "PROCEDURE"},
    {LEAF_LIST, "LIST"},           {LEAF_STRUCTURE, "STRUCTURE"},    {LEAF_ARRAY, "ARRAY"},
    {LEAF_SGNINT, "SGN_INT"},      {LEAF_UNSINT, "UNSGN_INT"},       {LEAF_ENTRY, "ENTRY"},
    {LEAF_REAL, "REAL"},           {LEAF_SCALAR, "SCALAR"},          {LEAF_UNION, "UNION"},
    {LEAF_ENUM, "ENUM"},           {LEAF_BIT, "BIT"},
};

// The name column never goes left of the line's start, whatever block ends a module brings.
void Move_Name_Column(int delta) {
    syl.name_column += delta;
    if (syl.name_column < 0) syl.name_column = 0;
}

int Code_Of(const BR_Leaf_Nd* leaf) { return leaf != nullptr ? BR_Leaf_Code(leaf) : -1; }

const BR_Leaf_Nd* Next_Of(const BR_Leaf_Nd* leaf) { return leaf != nullptr ? leaf->next : nullptr; }

// A pointer's size leaf tells a near pointer from a far one; no other size exists.
const char* Pointer_Name(const BR_Leaf_Nd* size_leaf) {
    int size = Code_Of(size_leaf);
    if (size == 2) return "PTR";
    if (size == 4) return "FARPTR";
    SYS_Fatal(MSG_INTERNAL_ERROR, "lst", __LINE__, "Invalid pointer size");
}

const char* Entry_Name(const BR_Leaf_Nd* second) {
    const BR_Leaf_Nd* third = Next_Of(second);
    if (Code_Of(second) != LEAF_NIL || third == nullptr) return "ENTRY";
    if (Code_Of(third) == LEAF_PROCEDURE) return "PROCEDURE";
    if (Code_Of(third) == LEAF_FPL_PROCEDURE) return "FPL_PROC";
    if (Code_Of(third) == LEAF_VPL_PROCEDURE) return "VPL_PROC";
    return "ENTRY";
}

// The name by the first leaf of the type's definition; null when the leaf has no name.
const char* Leaf_Type_Name(const BR_Leaf_Nd* first) {
    const BR_Leaf_Nd* second = Next_Of(first);
    const BR_Leaf_Nd* third = Next_Of(second);
    int               code = Code_Of(first);
    if (code == LEAF_ENTRY) return Entry_Name(second);
    if (code == LEAF_POINTER) return Pointer_Name(second);
    if (code == LEAF_SCALAR && third != nullptr && (Code_Of(third) == LEAF_POINTER || Code_Of(third) == LEAF_INDEX))
        return Pointer_Name(second);
    for (const Leaf_Name& row : leaf_names)
        if (row.code == code) return row.name;
    return nullptr;
}

void Put_Value_Field(uint8_t seg_id, uint32_t value) {
    PRT_Tab(COL_VALUE);
    SYL_Value(seg_id, value);
}

void Put_Name(const char* name) {
    PRT_Tab(syl.name_column);
    PRT_Put_String(name);
}

void Put_Entry(uint8_t seg_id, uint16_t type_index, uint32_t value, const char* name, bool based) {
    PRT_Tab(COL_SEG_TYPE);
    PRT_Put_String(O96_Seg_Type_Name(seg_id));
    PRT_Tab(COL_TYPE);
    SYL_Type_Name(type_index);
    if (based) {
        PRT_Tab(COL_BASED);
        PRT_Put_String("BASED");
    }
    Put_Value_Field(seg_id, value);
    Put_Name(name);
    PRT_New_Line();
}

void Start_Line_Run() {
    if (syl.section == IN_LINES) return;
    Put_Name("LINE#:");
    PRT_New_Line();
    Move_Name_Column(INDENT);
}

void Put_Line_Number(uint8_t seg_id, uint32_t address, uint16_t line) {
    Put_Value_Field(seg_id, address);
    PRT_Tab(syl.name_column);
    PRT_printf("%5d", line);
    PRT_New_Line();
    syl.section = IN_LINES;
}

// A public with a defining expression has the value of the expression's root.
void Put_Current_Public() {
    EXP_Node* tree = SYM_Get_Node();
    uint32_t  value = tree != nullptr ? EXP_Val(tree)->value : SYM_Get_Base();
    SYL_Public(SYM_Get_Seg_Id(), SYM_Get_Symbol_Type(), value, SYM_Get_Name());
}
}  // namespace

void SYL_Initialize() { syl = SYL_State{}; }

void SYL_Heading() {
    PRT_Page_Header();
    PRT_printf("SYMBOL TABLE FOR ");
    LST_Output_File_Module();
    PRT_printf(":");
    PRT_New_Line();
    syl.name_column = COL_NAMES;
    syl.section = HEADING;
}

void SYL_Titles() {
    PRT_New_Line();
    for (const Title& t : titles) {
        PRT_Tab(t.column + t.offset);
        PRT_Put_String(t.text);
    }
    PRT_New_Line();
    for (const Title& t : titles) {
        PRT_Tab(t.column + t.offset);
        PRT_Put_Repeat('-', static_cast<int>(strlen(t.text)));
    }
    PRT_New_Line();
    PRT_New_Line();
    PRT_Set_Wrap(true, COL_NAMES, '-');
}

void SYL_Publics() { LST_Walk_Symbols(SYM_LIST_PUB, Put_Current_Public); }

void SYL_Public(uint8_t seg_id, uint16_t type_index, uint32_t value, const char* name) {
    if (syl.section == HEADING) SYL_Titles();
    if (syl.section != IN_PUBLICS) {
        PRT_Tab(COL_NAMES);
        PRT_Put_String("PUBLICS:");
        PRT_New_Line();
        syl.name_column = COL_MODULE_NAMES;
    }
    Put_Entry(seg_id, type_index, value, name, false);
    syl.section = IN_PUBLICS;
}

void SYL_Module(const char* name) {
    if (syl.section == HEADING) SYL_Titles();
    else PRT_New_Line();
    PRT_Tab(COL_NAMES);
    PRT_printf("MODULE: %s", name);
    PRT_New_Line();
    syl.name_column = COL_MODULE_NAMES;
    syl.section = IN_MODULE;
}

void SYL_Local(uint8_t seg_id, uint16_t type_index, uint32_t value, const char* name) {
    if (syl.section != IN_MODULE) Move_Name_Column(-INDENT);
    int based = seg_id & 0x60;
    Put_Entry(seg_id, type_index, value, name, based == 0x40 || based == 0x60);
    syl.section = IN_MODULE;
}

void SYL_Line(uint8_t seg_id, uint32_t address, uint16_t line) {
    Start_Line_Run();
    Put_Line_Number(seg_id, address, line);
}

void SYL_Line_File(uint8_t seg_id, int file_number, uint32_t address, uint16_t line) {
    Start_Line_Run();
    if (file_number != syl.last_file) {
        PRT_Tab(syl.name_column);
        PRT_printf("FILE: %s", PS2_Src_File_Name(file_number));
        PRT_New_Line();
        syl.last_file = file_number;
    }
    Put_Line_Number(seg_id, address, line);
}

void SYL_Block(uint8_t seg_id, uint32_t start, const char* name, bool procedure) {
    if (syl.section != IN_MODULE) Move_Name_Column(-INDENT);
    Put_Value_Field(seg_id, start);
    PRT_Tab(syl.name_column);
    PRT_printf("%s: %s", procedure ? "PROC" : "BLOCK", name);
    PRT_New_Line();
    syl.section = IN_MODULE;
    Move_Name_Column(INDENT);
}

void SYL_Block_End() {
    if (syl.section != IN_MODULE) Move_Name_Column(-INDENT);
    Move_Name_Column(-INDENT);
    syl.section = IN_MODULE;
}

void SYL_Conclude() {
    if (syl.section == HEADING) PRT_printf("   <none>\n");
}

namespace {
// The blanks, then the value in that many upper-case hexadecimal digits (the value fits them), then
// "H": what "%0<digits>XH" gives. Written directly: the listing prints one value per symbol.
void Put_Hex(int blanks, uint32_t value, int digits) {
    char text[16];
    int  n = 0;
    for (; n < blanks; ++n) text[n] = ' ';
    for (int k = digits - 1; k >= 0; --k) text[n++] = "0123456789ABCDEF"[(value >> (4 * k)) & 0xF];
    text[n++] = 'H';
    PRT_Put_Text(text, n);
}
}  // namespace

// A value still relative to an unplaced segment has no address to show. Far addresses of the
// 16 MB models need six digits.
void SYL_Value(uint8_t seg_id, uint32_t value) {
    int seg_type = seg_id & SEG_TYPE_MASK;
    if ((seg_id & SEG_RELOCATABLE) != 0 && seg_type != SEG_DYNAMIC) {
        PRT_printf("      REL");
        return;
    }
    if (seg_type == SEG_NULL_FAR) return Put_Hex(0, value, 8);
    bool far = seg_type == SEG_FARCODE || seg_type == SEG_FARDATA || seg_type == SEG_FARCONST ||
               (seg_type == SEG_CODE_FAR && INV_Settings().PAGEPRINT);
    if (MDL_Is_24_Bit() && far) Put_Hex(2, value & 0xFFFFFFu, 6);
    else Put_Hex(4, value & 0xFFFFu, 4);
}

void SYL_Type_Name(uint16_t global_type_index) {
    uint16_t output_index = BR2_Output_Index(global_type_index);
    if (output_index <= 12) {
        PRT_Put_String(predefined_names[output_index]);
        return;
    }
    const char* name = Leaf_Type_Name(BR2_Get_Branch_Ptr(global_type_index)->first);
    if (name != nullptr) PRT_Put_String(name);
    else PRT_printf("'%u'", output_index);
}
