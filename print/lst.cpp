// lst.cpp: the segment map and the link summaries. The map walks
// the segments in address order keeping marks of the highest address occupied so far: one for the
// list being printed, one for each side (code and data). Overlay segments (types 3, 30 and 31)
// share addresses by design, so they never raise the data mark.
#include "print/lst.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "locate/usg.h"
#include "omf96/o96seg.h"
#include "print/prt.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
const char* const align_names[4] = {"BYTE", "WORD", "DOUBLE WORD", "QUAD WORD"};

// Where the fields of a map line begin.
enum : int { COL_TYPE = 12, COL_BASE = 23, COL_LENGTH = 33, COL_ALIGN = 43, COL_MODULE = 56 };
constexpr uint32_t RESERVED_LENGTH = 0x1A;  // the low register area the core itself uses
constexpr uint32_t RESERVED_MARK = 25;      // its last address

enum Side { SIDE_ALL, SIDE_DATA, SIDE_CODE };

// The marks of one list. 'occupied' tells whether the current mark stands for occupied memory:
// a segment that ends at address 0 leaves the mark at 0, which must not read as "nothing yet".
struct Marks {
    uint32_t data;
    uint32_t code;
    uint32_t current;
    bool     occupied;
};

bool Is_Overlay_Type(int seg_type) { return seg_type == SEG_OVRLY || seg_type == SEG_ODATA || seg_type == SEG_OFARDATA; }

bool On_Side(const MOD_Seg_Rec* segment, Side side) {
    if (side == SIDE_ALL) return true;
    return O96_On_Code_Side(segment->seg_id) == (side == SIDE_CODE);
}

uint32_t Top_Of_Memory() { return MDL_Is_24_Bit() ? 0xFFFFFFu : 0xFFFFu; }

// A base or a length: six digits for the 16 MB models, four (right-aligned alike) otherwise.
void Put_Address(uint32_t value) {
    if (MDL_Is_24_Bit()) PRT_printf("%06lXH", value & 0xFFFFFFu);
    else PRT_printf("  %04lXH", value & 0xFFFFu);
}

const char* Alignment_Name(uint8_t type_byte, uint8_t align) {
    return (type_byte & 0x80) == 0 ? "ABSOLUTE" : align_names[align & 3];
}

// The stack's line names the module that defined a stack segment of its own, else nobody: the
// STACK pseudo-module that owns the segment is the linker's.
const char* Module_Name(const MOD_Seg_Rec* segment) {
    if ((segment->seg_id & SEG_TYPE_MASK) == SEG_STACK) {
        const PS1_User_Stack_Rec& user = PS1_User_Stack();
        return user.present && user.module != nullptr ? user.module->name : "";
    }
    return segment->owner != nullptr ? segment->owner->name : "";
}

void Put_Range_Line(const char* marker, uint32_t base, uint32_t length) {
    PRT_Tab(0);
    PRT_Put_String(marker);
    PRT_Tab(COL_BASE);
    Put_Address(base);
    PRT_Tab(COL_LENGTH);
    Put_Address(length);
    PRT_New_Line();
}

void Put_Segment_Line(const MOD_Seg_Rec* segment, bool overlap) {
    PRT_Tab(0);
    if (overlap) PRT_Put_String("**OVERLAP**");
    PRT_Tab(COL_TYPE);
    PRT_Put_String(O96_Seg_Type_Name(segment->seg_id));
    PRT_Tab(COL_BASE);
    Put_Address(segment->base);
    PRT_Tab(COL_LENGTH);
    Put_Address(segment->size);
    PRT_Tab(COL_ALIGN);
    PRT_Put_String(Alignment_Name(segment->seg_id, segment->align));
    const char* name = Module_Name(segment);
    if (name[0] != '\0') {
        PRT_Tab(COL_MODULE);
        PRT_Put_String(name);
    }
    PRT_New_Line();
}

// The overlap test of one segment against the marks; true when it overlaps. Code overlaps are
// errors; data overlaps are warnings, except for overlay segments that only meet one another.
bool Check_Overlap(const MOD_Seg_Rec* segment, const Marks& marks) {
    uint32_t base = segment->base;
    if (!marks.occupied || marks.current < base) return false;
    uint32_t last = base + segment->size - 1;
    if (marks.current < last) last = marks.current;
    int seg_type = segment->seg_id & 0x1F;
    if (O96_On_Code_Side(static_cast<uint8_t>(seg_type)) || (marks.code != 0 && marks.code >= base))
        SYS_Error(MSG_E101, base, last);
    else if (!(Is_Overlay_Type(seg_type) && (marks.data < base || marks.data == 0)))
        SYS_Warning(MSG_W10, base, last);
    return true;
}

void Put_Gap_Before(const MOD_Seg_Rec* segment, const Marks& marks) {
    uint32_t base = segment->base;
    if (marks.occupied) {
        if (marks.current + 1 < base) Put_Range_Line("*** GAP ***", marks.current + 1, base - marks.current - 1);
    } else if (base != 0) {
        Put_Range_Line("*** GAP ***", 0, base);
    }
}

void Raise(uint32_t* mark, uint32_t last) {
    if (*mark < last) *mark = last;
}

void Raise_Marks(const MOD_Seg_Rec* segment, Marks* marks) {
    uint64_t end = static_cast<uint64_t>(segment->base) + segment->size;
    if (end == 0) return;  // nothing at all: an empty segment at address 0
    uint32_t last = static_cast<uint32_t>(end - 1);
    int      seg_type = segment->seg_id & 0x1F;
    Raise(&marks->current, last);
    marks->occupied = true;
    if (O96_On_Code_Side(static_cast<uint8_t>(seg_type))) Raise(&marks->code, last);
    else if (!Is_Overlay_Type(seg_type)) Raise(&marks->data, last);
}

void Put_Reserved_Line() { Put_Range_Line("**RESERVED*", 0, RESERVED_LENGTH); }

// What comes before the segments of a list: the reserved area, and the heading of the code side.
void Put_List_Start(bool first_list) {
    if (first_list) {
        if (!M96_Low_Ram_Flag() && (!M96_Low_Rom_Flag() || INV_Settings().INST)) Put_Reserved_Line();
        return;
    }
    PRT_New_Line();
    PRT_Tab(0);
    PRT_Put_String("  INST Segments:");
    PRT_New_Line();
    PRT_New_Line();
    if (!M96_Low_Rom_Flag()) Put_Reserved_Line();
}

void Walk_List(Side side, bool first_list, bool print) {
    Marks marks;
    marks.data = M96_Low_Ram_Flag() ? 0 : RESERVED_MARK;
    marks.code = M96_Low_Rom_Flag() ? 0 : RESERVED_MARK;
    if (print) Put_List_Start(first_list);
    marks.current = first_list ? marks.data : marks.code;
    marks.occupied = marks.current != 0;
    for (int k = 0; k < ALC_Seg_Count(); ++k) {
        const MOD_Seg_Rec* segment = ALC_Seg(k);
        if (segment->state != 1 || !On_Side(segment, side)) continue;
        bool overlap = Check_Overlap(segment, marks);
        if (print && !overlap) Put_Gap_Before(segment, marks);
        if (print) Put_Segment_Line(segment, overlap);
        Raise_Marks(segment, &marks);
    }
    uint32_t top = Top_Of_Memory();
    if (print && marks.current < top) Put_Range_Line("*** GAP ***", marks.current + 1, top - marks.current);
}

void Walk_Lists(bool print) {
    if (!INV_Settings().INST) {
        Walk_List(SIDE_ALL, true, print);
        return;
    }
    Walk_List(SIDE_DATA, true, print);
    Walk_List(SIDE_CODE, false, print);
}

void Put_Map_Heading() {
    PRT_Tab(0);
    PRT_printf("SEGMENT MAP FOR ");
    LST_Output_File_Module();
    PRT_printf(":");
    PRT_New_Line();
    PRT_New_Line();
    const int         columns[5] = {COL_TYPE, COL_BASE, COL_LENGTH, COL_ALIGN, COL_MODULE};
    const char* const titles[5] = {"TYPE", "   BASE", " LENGTH", "ALIGNMENT", "MODULE NAME"};
    const char* const rules[5] = {"----", "   ----", " ------", "---------", "-----------"};
    for (int k = 0; k < 5; ++k) {
        PRT_Tab(columns[k]);
        PRT_Put_String(titles[k]);
    }
    PRT_New_Line();
    for (int k = 0; k < 5; ++k) {
        PRT_Tab(columns[k]);
        PRT_Put_String(rules[k]);
    }
    PRT_New_Line();
    PRT_New_Line();
}

// A stack that allocation left relocatable has no base to show, only its size and alignment.
void Put_Rel_Stack_Line() {
    const PS1_Stack_Rec& stack = PS1_Stack();
    if (!ALC_Stack_Relocatable()) return;
    PRT_Tab(0);
    PRT_Put_String("*** REL ***");
    PRT_Tab(COL_TYPE);
    PRT_Put_String(O96_Seg_Type_Name(SEG_STACK));
    PRT_Tab(COL_LENGTH);
    Put_Address(stack.size);
    PRT_Tab(COL_ALIGN);
    PRT_Put_String(Alignment_Name(stack.type_byte, stack.align));
}

// All mutable state of this module: the walk of the unresolved externals counts what it listed;
// a walk of symbols keeps which list it walks and what it does with each symbol.
struct LST_State {
    int unresolved_listed = 0;
    int walk_kind = SYM_LIST_EXT;
    void (*walk_visit)() = nullptr;
};
LST_State lst;

// The symbols lie all over memory in a big link: the next one is asked for early.
void Visit_Module_Symbols(IDN_Nd* module) {
    IDN_Nd* first = lst.walk_kind == SYM_LIST_EXT ? MOD_Record(module)->ext_list : MOD_Record(module)->pub_list;
    for (SYM_Initialize_Control_S(first, lst.walk_kind); !SYM_End_Of_List(); SYM_Set_Next()) {
        UTL_Prefetch(SYM_Record(SYM_Get_Current())->next, IDN_NODE_SPAN);
        lst.walk_visit();
    }
}

void Put_Unresolved() {
    const char* name = SYM_Get_Name();
    if (strcmp(name, "?WSR") == 0) return;  // pass 2 supplies it
    if (lst.unresolved_listed++ == 0) {
        PRT_Set_Wrap(true, 6, '-');
        PRT_printf("UNRESOLVED EXTERNAL SYMBOLS:");
        PRT_New_Line();
    }
    PRT_printf("   %s", name);
    PRT_New_Line();
}

// A size as build tools print it: in MB or KB when it is a whole number of them, else in bytes
// (0 is "0 B").
void Size_Text(uint64_t bytes, uint32_t* value, const char** unit) {
    *value = static_cast<uint32_t>(bytes);
    *unit = "B";
    if (bytes == 0) return;
    if (bytes % (1024 * 1024) == 0) {
        *value = static_cast<uint32_t>(bytes / (1024 * 1024));
        *unit = "MB";
    } else if (bytes % 1024 == 0) {
        *value = static_cast<uint32_t>(bytes / 1024);
        *unit = "KB";
    }
}

// One range's line, its numbers under the heading's columns: the name right-aligned before a ':',
// each size's number before its unit, the share with two decimals.
void Put_Usage_Line(const std::string& name, const USG_Usage& u) {
    uint32_t    used, size;
    const char *used_unit, *size_unit;
    Size_Text(u.used, &used, &used_unit);
    Size_Text(u.size, &size, &size_unit);
    uint64_t hundredths = USG_Hundredths(u.used, u.size);
    SYS_Print(stdout, "%16s: %10u %-2s%10u %-2s%7u.%02u%%\n", name, used, used_unit, size, size_unit,
              static_cast<uint32_t>(hundredths / 100), static_cast<uint32_t>(hundredths % 100));
}
}  // namespace

void LST_Initialize() { lst = LST_State{}; }

void LST_File_Module(const char* file, const char* module) { PRT_printf("%s(%s)", file, module); }

// The output module's name hangs off the output file's node once pass 1 has named it.
void LST_Output_File_Module() {
    IDN_Nd* file = FIL_Output_File();
    IDN_Nd* module = file != nullptr ? MOD_First_Of(file) : nullptr;
    LST_File_Module(FIL_Output_Name(), module != nullptr ? module->name : "");
}

void LST_Segment_Map() {
    if (!INV_Settings().list_segments) {
        LST_Overlap_Check();
        return;
    }
    Put_Map_Heading();
    PRT_Set_Wrap(true, COL_MODULE, '-');
    Walk_Lists(true);
    Put_Rel_Stack_Line();
    PRT_New_Line();
    PRT_New_Line();
}

void LST_Overlap_Check() { Walk_Lists(false); }

void LST_Unallocated() {
    if (!INV_Settings().PRINT) return;
    int listed = 0;
    for (int k = 0; k < ALC_Seg_Count(); ++k) {
        const MOD_Seg_Rec* segment = ALC_Seg(k);
        if (segment->state != 2) continue;
        if (listed++ == 0) {
            PRT_Set_Wrap(true, 6, '-');
            PRT_printf("UNALLOCATED SEGMENTS:");
            PRT_New_Line();
        }
        PRT_Tab(3);
        LST_File_Module(MOD_File_Of(segment->owner)->name, segment->owner->name);
        PRT_Skip(1);
        PRT_Put_String(O96_Seg_Type_Name(segment->seg_id));
        PRT_New_Line();
    }
    if (listed > 0) {
        PRT_New_Line();
        PRT_New_Line();
    }
}

void LST_Memory_Usage() {
    if (!INV_Settings().print_memory_usage) return;
    SYS_Print(stdout, "%s\n", "Memory region         Used Size  Region Size  %age Used");
    int kind = -1, number = 0;
    for (const USG_Usage& u : USG_Link_Usage()) {
        number = u.range.kind == kind ? number + 1 : 1;
        kind = u.range.kind;
        const char* control = USG_Control_Name(kind);
        Put_Usage_Line(number == 1 ? std::string(control) : UTL_Sprintf("%s#%d", control, number), u);
    }
}

void LST_Unresolved() {
    if (!INV_Settings().PRINT) return;
    lst.unresolved_listed = 0;
    LST_Walk_Symbols(SYM_LIST_EXT, Put_Unresolved);
}

void LST_Walk_Symbols(int list_kind, void (*visit)()) {
    lst.walk_kind = list_kind;
    lst.walk_visit = visit;
    MOD_Walk_Linked(Visit_Module_Symbols);
}
