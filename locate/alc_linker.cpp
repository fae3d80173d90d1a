// alc_linker.cpp: what the linker makes itself: the pseudo input file "<Dummy>" with its modules
// for the stack symbols, the initialisation table and the heap, their public symbols, the
// placement of the heap and the table, and the table's bytes. A linker public that a module
// already defines stays the module's; only the publics of the pseudo file get values here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "omf96/o96in.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct ALC_Linker_State {
    IDN_Nd*  pseudo_file = nullptr;
    IDN_Nd*  dummy_module = nullptr;
    IDN_Nd*  startup_module = nullptr;
    IDN_Nd*  heap_module = nullptr;
    IDN_Nd*  current = nullptr;        // the pseudo-module that new linker publics go to
    IDN_Nd*  top_symbol = nullptr;     // "_TOP_OF_STACK_", when it is the linker's
    IDN_Nd*  bottom_symbol = nullptr;  // "_BOTTOM_OF_STACK_", when it is the linker's
    uint32_t stack_base = 0;
    uint16_t top_of_stack = 0;
    uint8_t  stack_placed = 0;         // the stack segment's state, 0 without one
    int32_t  empty_segments = 0;       // the table and the heap, when they stayed empty
    // the table's entries: pass 1's, resolved, sorted and merged (an emptied slot has kind 0)
    std::vector<ALC_Init_Entry> entries;
    int32_t                     copies = 0;
    int32_t                     clears = 0;
};
ALC_Linker_State lnk;

int Table_Type() { return MDL_Far_Const() ? SEG_FARCONST : SEG_CONST; }
// the heap's, and the free RAM that MEMORY names
int Data_Type() { return MDL_Far_Data() ? SEG_FARDATA : SEG_DATA; }
int Heap_Type() { return Data_Type(); }
int Dst_Width() { return MDL_Far_Data() ? 3 : 2; }
int Src_Width() { return MDL_Far_Const() ? 3 : 2; }
int Len_Width() { return MDL_Far_Data() && MDL_Far_Const() ? 3 : 2; }

IDN_Nd* Pseudo_File(const char* operation) {
    if (lnk.pseudo_file == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "alc", __LINE__, operation);
    return lnk.pseudo_file;
}

// New publics are appended to this module's lists from now on; they are still empty.
void Use_Module(IDN_Nd* module) {
    MOD_Set_Current(module);
    SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
    lnk.current = module;
}

// Always a module of its own: an input module of the same name keeps its segments.
IDN_Nd* Make_Pseudo_Module(const char* name, const char* operation) {
    MOD_Initialize_Control_L(Pseudo_File(operation));
    IDN_Force_New(true);
    MOD_Add(name, MOD_TYPE_MODULE);
    IDN_Force_New(false);
    MOD_Set_Status(MOD_STATUS_CONTROL);
    IDN_Nd* module = MOD_Get_Current();
    Use_Module(module);
    return module;
}

// The table and the heap are relocatable segments of size 0 until allocation sizes them.
void Make_Segment(int seg_type) {
    if (!MDL_Segment_Type_Allowed(seg_type))
        SYS_Fatal(MSG_F253, lnk.pseudo_file->name, lnk.current->name, O96_Seg_Type_Name(seg_type));
    MOD_Set_Rel(static_cast<uint8_t>(seg_type | SEG_RELOCATABLE), 1, 0);
    PS1_Add_Seg_Count(1);
}

bool Is_Absolute(const ALC_Init_Entry& e) { return (e.dst_seg_byte & 0x80) == 0 && (e.src_seg_byte & 0x80) == 0; }

void Locate(uint8_t* seg_byte, const MOD_Seg_Rec* seg, uint32_t* address) {
    if ((*seg_byte & 0x80) == 0 || seg == nullptr || seg->state != 1) return;
    *address += seg->base;
    *seg_byte &= 0x7F;
}

bool Entry_Before(int i, int j) {
    const ALC_Init_Entry& a = lnk.entries[i];
    const ALC_Init_Entry& b = lnk.entries[j];
    bool a_abs = Is_Absolute(a), b_abs = Is_Absolute(b);
    if (!a_abs || !b_abs) SYS_Error(MSG_E126);
    if (a_abs && b_abs) return a.dst_addr < b.dst_addr;
    return a_abs;
}
void Entry_Move(int from, int to) { lnk.entries[to] = lnk.entries[from]; }

// Only located entries merge: the addresses of an unlocated one are offsets in some segment.
bool Mergeable(const ALC_Init_Entry& a, const ALC_Init_Entry& b) {
    if (a.kind != b.kind || !Is_Absolute(a) || !Is_Absolute(b)) return false;
    if (a.dst_addr + a.length != b.dst_addr) return false;
    return a.kind == O96_INIT_CLEAR || a.src_addr + a.length == b.src_addr;
}

void Drop_Entry(ALC_Init_Entry& e) {
    if (e.kind == O96_INIT_COPY) --lnk.copies;
    if (e.kind == O96_INIT_CLEAR) --lnk.clears;
    e = ALC_Init_Entry{};
}

void Merge_Entries() {
    size_t n = lnk.entries.size();
    for (size_t i = 0, j; i < n; i = j) {
        ALC_Init_Entry& first = lnk.entries[i];
        for (j = i + 1; j < n && Mergeable(first, lnk.entries[j]); ++j) {
            first.length += lnk.entries[j].length;
            Drop_Entry(lnk.entries[j]);
        }
    }
}

// The value a linker public gets at the end of allocation; false for a name left alone.
bool Linker_Value(const char* name, uint32_t ram_start, uint32_t ram_size, uint32_t* value) {
    MOD_Seg_Rec* table = ALC_Init_Table_Segment();
    MOD_Seg_Rec* heap = INV_Settings().HEAP ? ALC_Heap_Segment() : nullptr;
    if (strcmp(name, "MEMORY") == 0) *value = ram_start;
    else if (strcmp(name, "?MEMORY_SIZE") == 0) *value = ram_size;
    else if (strcmp(name, "_INIT_TABLE_START_") == 0 && table != nullptr) *value = table->base;
    else if (strcmp(name, "_HEAP_START_") == 0 && heap != nullptr) *value = heap->base;
    else if (strcmp(name, "_HEAP_END_") == 0 && heap != nullptr) *value = heap->base + heap->size - 1;
    else return false;
    return true;
}

// The largest free RAM that a segment of the type can address, within the heap's demanded range
// when one was given and it is asked for: a near type cannot reach what lies above 64 KB.
void Largest_Ram_For(int seg_type, bool heap_range, uint32_t* start, uint32_t* size) {
    uint32_t low = O96_Seg_Type(seg_type)->lower, high = O96_Seg_Type(seg_type)->upper, range_low = 0, range_high = 0;
    if (heap_range && ALC_Heap_Range(&range_low, &range_high)) {
        low = std::max(low, range_low);
        high = std::min(high, range_high);
    }
    *start = 0;
    *size = 0;
    if (low <= high) M96_Largest_Ram_In(low, high, start, size);
}

void Put_Item(int width, uint32_t value) {
    if (width == 3) O96_Put_Data_Triple(value);
    else O96_Put_Data_Word(static_cast<uint16_t>(value));
}
}  // namespace

void ALC_Initialize_Linker() { lnk = ALC_Linker_State{}; }

void ALC_Make_Dummy_Module() {
    IDN_Nd* saved = FIL_Get_Current();
    FIL_Add_Input("<Dummy>", FIL_SUB_PLAIN);  // a new file identifier, whatever names exist
    lnk.pseudo_file = FIL_Get_Current();
    FIL_Set_Current(saved);
    lnk.dummy_module = Make_Pseudo_Module("<Dummy>", "ALC_Make_Dummy_Module");
}

void ALC_Make_Startup_Module() {
    lnk.startup_module = Make_Pseudo_Module("_STARTUP_DATA_", "ALC_Make_Startup_Module");
    Make_Segment(Table_Type());
    ALC_Make_Linker_Public("_INIT_TABLE_START_", Table_Type());
}

void ALC_Make_Heap_Module() {
    lnk.heap_module = Make_Pseudo_Module("_HEAP_", "ALC_Make_Heap_Module");
    Make_Segment(Heap_Type());
    ALC_Make_Linker_Public("_HEAP_START_", Heap_Type());
    ALC_Make_Linker_Public("_HEAP_END_", Heap_Type());
}

void ALC_Make_Stack_Publics() {
    if (lnk.dummy_module == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "alc", __LINE__, "ALC_Make_Stack_Publics");
    Use_Module(lnk.dummy_module);
    ALC_Make_Linker_Public("MEMORY", Data_Type());
    ALC_Make_Linker_Public("?MEMORY_SIZE", Data_Type());
    lnk.top_symbol = ALC_Make_Linker_Public("_TOP_OF_STACK_", SEG_STACK);
    lnk.bottom_symbol = ALC_Make_Linker_Public("_BOTTOM_OF_STACK_", SEG_STACK);
}

// An external of that name is resolved here, merged as an untyped NULL definition would be. An
// address in a far segment is a far NULL public, and a near declaration of the external does not
// narrow it: a 2-byte offset would lose the address's top byte.
IDN_Nd* ALC_Make_Linker_Public(const char* name, int addressed_type) {
    if (lnk.current == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "alc", __LINE__, "ALC_Make_Linker_Public");
    bool    far = O96_Is_Far(static_cast<uint8_t>(addressed_type));
    uint8_t seg_type = addressed_type == SEG_STACK ? SEG_STACK : far ? SEG_NULL_FAR : SEG_NULL;
    if (!SYM_Add(name, SYM_LIST_PUB)) {
        SYM_Set_Pub_Info(seg_type, 0, 0);
        return SYM_Get_Current();
    }
    if (SYM_Is_Public(SYM_Get_Current())) {
        IDN_Nd* definer = SYM_Get_Module();
        SYS_Warning(MSG_W3, name, MOD_File_Of(definer)->name, definer->name, lnk.pseudo_file->name, lnk.current->name);
        return nullptr;
    }
    PS1_Add_Unresolved(-1);
    SYM_Merge_Attributes(true, SEG_NULL, 0);
    if (far && !O96_Is_Far(SYM_Get_Seg_Id())) SYM_Set_Seg_Id(SEG_NULL_FAR);
    SYM_Transfer_Node();
    SYM_Set_Public();
    SYM_Set_Base(0);
    return SYM_Get_Current();
}

IDN_Nd*      ALC_Pseudo_File() { return lnk.pseudo_file; }
MOD_Seg_Rec* ALC_Init_Table_Segment() {
    return lnk.startup_module == nullptr ? nullptr : MOD_Get_Segment(lnk.startup_module, Table_Type());
}
MOD_Seg_Rec* ALC_Heap_Segment() { return lnk.heap_module == nullptr ? nullptr : MOD_Get_Segment(lnk.heap_module, Heap_Type()); }

// The heap takes the largest free RAM that its segment type can address (inside its demanded
// range, if one was given), even-aligned and of even size, reserved like an absolute segment. A
// single free byte at an odd address leaves a heap of size 0 that starts above it: its publics
// name that start and the address below it, but like an empty table it is no segment of the
// output (it occupies nothing, so the map has nothing to show or to find overlapping).
void ALC_Place_Heap() {
    MOD_Seg_Rec* heap = ALC_Heap_Segment();
    if (heap == nullptr || heap->state != 0) return;
    uint32_t start = 0, size = 0;
    Largest_Ram_For(Heap_Type(), true, &start, &size);
    if (size == 0) return;
    if ((start & 1) != 0) {
        ++start;
        --size;
    }
    size &= ~1u;
    heap->base = start;
    heap->size = size;
    if (size == 0) {
        heap->state = 1;  // handled: nothing to reserve, and not placed again
        ++lnk.empty_segments;
        return;
    }
    uint8_t seg_id = heap->seg_id;
    heap->seg_id &= 0x7F;
    M96_Reserve_Abs(O96_Seg_Type(seg_id)->kind, heap);
    heap->seg_id = seg_id;
    heap->state = 1;
    ALC_Append_Seg(heap);
}

void ALC_Resolve_Init_Entries() {
    uint32_t n = PS1_Init_Count();
    lnk.entries.clear();
    lnk.copies = PS1_Init_Copy_Count();
    lnk.clears = PS1_Init_Clear_Count();
    if (n == 0) return;
    for (uint32_t i = 0; i < n; ++i) {
        ALC_Init_Entry e = PS1_Init_Entry(i);
        Locate(&e.dst_seg_byte, e.dst_seg, &e.dst_addr);
        Locate(&e.src_seg_byte, e.src_seg, &e.src_addr);
        lnk.entries.push_back(e);
    }
    lnk.entries.push_back(ALC_Init_Entry{});  // the sort's temporary slot
    UTL_Heap_Sort(static_cast<int>(n), Entry_Before, Entry_Move);
    lnk.entries.pop_back();
    Merge_Entries();
}

void ALC_Size_Init_Table() {
    MOD_Seg_Rec* table = ALC_Init_Table_Segment();
    if (table == nullptr) return;
    int32_t  copies = lnk.copies, clears = lnk.clears;
    uint32_t size = 0;
    if (copies + clears > 0)
        size = static_cast<uint32_t>(copies * (1 + Dst_Width() + Src_Width() + Len_Width()) +
                                     clears * (1 + Dst_Width() + Len_Width()) + 1);
    table->size = size;
    if (size == 0) {
        ++lnk.empty_segments;  // an empty table is no segment of the output
        return;
    }
    ALC_Append_Seg(table);
    ALC_Work_Clear();
    ALC_Work_Add(table);
    ALC_Place_List(Table_Type());
}

void ALC_Set_Linker_Publics() {
    if (lnk.pseudo_file == nullptr) return;
    uint32_t start = 0, size = 0;
    Largest_Ram_For(Data_Type(), false, &start, &size);
    for (IDN_Nd* m = MOD_First_Of(lnk.pseudo_file); m != nullptr; m = MOD_Next_Of(m))
        for (IDN_Nd* p = MOD_Record(m)->pub_list; p->kind == IDN_SYMBOL; p = SYM_Record(p)->next)
            if (uint32_t value = 0; Linker_Value(p->name, start, size, &value)) {
                SYM_Set_Current(p);
                SYM_Set_Base(value);
            }
}

// The top of stack is where a 16-bit stack pointer starts; symbols in the stack count down from it.
void ALC_Stack_Symbols() {
    const MOD_Seg_Rec* stack = nullptr;
    for (int i = 0; i < ALC_Seg_Count() && stack == nullptr; ++i)
        if ((ALC_Seg(i)->seg_id & SEG_TYPE_MASK) == SEG_STACK) stack = ALC_Seg(i);
    lnk.stack_base = stack == nullptr ? 0 : stack->base;
    lnk.stack_placed = stack == nullptr ? 0 : stack->state;
    lnk.top_of_stack = stack == nullptr ? 0 : static_cast<uint16_t>(stack->base + PS1_Stack().size);
    if (lnk.top_symbol != nullptr) {
        SYM_Set_Current(lnk.top_symbol);
        SYM_Set_Base(lnk.top_of_stack);
    }
    if (lnk.bottom_symbol != nullptr) {
        SYM_Set_Current(lnk.bottom_symbol);
        SYM_Set_Base(lnk.stack_base);
    }
}

// Each entry: kind, destination, the source for copies, length; a 0 byte ends the table.
void ALC_Write_Init_Table() {
    MOD_Seg_Rec* table = ALC_Init_Table_Segment();
    if (table == nullptr || table->size == 0) return;
    O96_Put_Content(static_cast<uint8_t>(table->seg_id & SEG_TYPE_MASK), table->base);
    for (const ALC_Init_Entry& e : lnk.entries) {
        if (e.kind == 0 || !Is_Absolute(e)) continue;
        O96_Put_Data_Byte(e.kind);
        Put_Item(Dst_Width(), e.dst_addr);
        if (e.kind == O96_INIT_COPY) Put_Item(Src_Width(), e.src_addr);
        Put_Item(Len_Width(), e.length);
    }
    O96_Put_Data_Byte(0);
    O96_End_Record();
}

uint32_t ALC_Stack_Base() { return lnk.stack_base; }
uint16_t ALC_Top_Of_Stack() { return lnk.top_of_stack; }

// An empty stack has an address only with ABSSTACK; a stack segment that allocation handled has
// one even when placing it failed.
bool ALC_Stack_Located() {
    if (PS1_Stack().size != 0) return lnk.stack_placed != 0;
    return INV_Settings().ABSSTACK;
}

bool ALC_Stack_Relocatable() { return PS1_Stack().size != 0 && !ALC_Stack_Located(); }

int32_t               ALC_Seg_Total() { return PS1_Seg_Count() - lnk.empty_segments; }
const ALC_Init_Entry& ALC_Table_Entry(uint32_t index) { return lnk.entries[index]; }
int32_t               ALC_Table_Copies() { return lnk.copies; }
int32_t               ALC_Table_Clears() { return lnk.clears; }
