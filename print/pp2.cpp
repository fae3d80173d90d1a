// pp2.cpp: the intermodule cross-reference listing. The records of the work file are read into
// one array with a spare slot for the sort; each gets its symbol's and its module's names, since
// the order is by name, then definitions first, then module name.
#include "print/pp2.h"

#include <cstring>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/sym.h"
#include "omf96/o96seg.h"
#include "print/lst.h"
#include "print/prt.h"
#include "print/syl.h"
#include "resolve/ps2.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct PP2_Rec {
    uint32_t    symbol_number;
    uint32_t    module_number;
    IDN_Nd*     symbol;
    IDN_Nd*     module;
    const char* name;         // the symbol's
    const char* module_name;
    bool        defining;
};

struct PP2_State {
    PP2_Rec* records = nullptr;  // count + 1 positions: the last is the sort's temporary slot
    uint32_t count = 0;
};
PP2_State pp2;

enum : int { COL_NAME = 0, COL_SEG_TYPE = 41, COL_TYPE = 49, COL_SEMICOLON = 59, COL_MODULES = 61 };
constexpr int NAME_WIDTH = 40;

struct Column {
    int         column;
    const char* title;
    int         rule;
};
const Column columns[] = {
    {COL_NAME, "NAME", 4}, {COL_SEG_TYPE, "ATTRIBUTES", 10}, {COL_TYPE, "", 0}, {COL_SEMICOLON, "", 0},
    {COL_MODULES, "MODULES", 7},
};

IDN_Nd* Numbered(uint32_t number) {
    IDN_Nd* node = IDN_Numbered(number);
    if (node == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "pp2", __LINE__, "IDN_Numbered");
    return node;
}

void Open_and_Read_Ixref(uint32_t count) {
    MEM_Free(pp2.records);
    pp2.records = MEM_New_Array<PP2_Rec>(static_cast<int32_t>(count) + 1);
    pp2.count = count;
    FILE* work = IOM_Open_Read_Bin(":WORK:");
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t  raw[PS2_IXREF_REC_SIZE];
        uint32_t symbol, module;
        bool     defining;
        IOM_Read_Block(work, raw, sizeof raw);
        PS2_Unpack_Ixref(raw, &symbol, &module, &defining);
        pp2.records[k].symbol_number = symbol;
        pp2.records[k].module_number = module;
        pp2.records[k].defining = defining;
    }
    IOM_Close(work);
    IOM_Delete(":WORK:");
}

// Only after the work file is gone: a broken record ends the run here.
void Name_Records() {
    for (uint32_t k = 0; k < pp2.count; ++k) {
        PP2_Rec& record = pp2.records[k];
        record.symbol = Numbered(record.symbol_number);
        record.module = Numbered(record.module_number);
        record.name = record.symbol->name;
        record.module_name = record.module->name;
    }
}

// Negative when a sorts before b: "_" lowest, a prefix before its extensions, and otherwise the
// characters as signed bytes.
int Compare_Names(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b) return 0;
    if (*a == '\0') return -1;
    if (*b == '\0') return 1;
    if (*a == '_') return -1;
    if (*b == '_') return 1;
    return static_cast<signed char>(*a) < static_cast<signed char>(*b) ? -1 : 1;
}

void Move_Record(int from, int to) { pp2.records[to] = pp2.records[from]; }

bool Put_Header() {
    PRT_Page_Header();
    PRT_printf("INTERMODULE CROSS-REFERENCE LISTING:\n");
    if (pp2.count == 0) {
        PRT_printf("   <none>\n");
        return false;
    }
    PRT_New_Line();
    for (const Column& c : columns) {
        PRT_Tab(c.column);
        PRT_Put_String(c.title);
    }
    PRT_New_Line();
    for (const Column& c : columns) {
        PRT_Tab(c.column);
        PRT_Put_Repeat('-', c.rule);
    }
    PRT_New_Line();
    PRT_Set_Wrap(true, COL_MODULES, '-');
    return true;
}

// Definitions sort first, so a symbol whose first record refers to it is defined nowhere. ?WSR is
// never marked: pass 2 supplies its value.
void Put_Symbol_Line(const PP2_Rec& record) {
    PRT_New_Line();
    MOD_Set_Current(record.module);
    SYM_Set_Current(record.symbol);
    PRT_Tab(COL_NAME);
    PRT_Put_Padded(SYM_Get_Name(), NAME_WIDTH, '.');
    PRT_Tab(COL_SEG_TYPE);
    PRT_Put_String(O96_Seg_Type_Name(SYM_Get_Segment_Type()));
    PRT_Tab(COL_TYPE);
    SYL_Type_Name(SYM_Get_Symbol_Type());
    PRT_Tab(COL_SEMICOLON);
    PRT_Put_String(";");
    PRT_Tab(COL_MODULES);
    if (!record.defining && strcmp(record.name, "?WSR") != 0) PRT_Put_String("** UNRESOLVED ** ");
    PRT_Put_String(MOD_Get_Name());
}

void Put_Records() {
    const IDN_Nd* last_symbol = nullptr;
    for (uint32_t k = 0; k < pp2.count; ++k) {
        const PP2_Rec& record = pp2.records[k];
        if (record.symbol == last_symbol) {
            PRT_Skip(1);
            PRT_Put_String(record.module_name);
            continue;
        }
        Put_Symbol_Line(record);
        last_symbol = record.symbol;
    }
    PRT_New_Line();
}
}  // namespace

void PP2_Initialize() {
    MEM_Free(pp2.records);
    pp2 = PP2_State{};
}

void PP2_Ixref_Listing() {
    if (!INV_Settings().IXREF) return;
    PP2_List_Work_File(PS2_Ixref_Count());
}

void PP2_List_Work_File(uint32_t record_count) {
    Open_and_Read_Ixref(record_count);
    Name_Records();
    UTL_Heap_Sort(static_cast<int>(pp2.count), PP2_Ixref_Before, Move_Record);
    if (Put_Header()) Put_Records();
}

bool PP2_Ixref_Before(int i, int j) {
    const PP2_Rec& a = pp2.records[i];
    const PP2_Rec& b = pp2.records[j];
    int            order = Compare_Names(a.name, b.name);
    if (order != 0) return order < 0;
    if (a.defining != b.defining) return a.defining;
    return Compare_Names(a.module_name, b.module_name) < 0;
}
