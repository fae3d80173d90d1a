// alc.cpp: segment allocation. Every relocatable segment gets its base in a fixed order of
// segment types; ALC_Seg_Order receives each segment exactly once, in the order it was handled,
// whether it was placed or not. A segment's state only goes from 0 to 1 or 2, so a step never
// takes a segment that an earlier step has handled.
#include "locate/alc.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "locate/asg.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "locate/ov1.h"
#include "omf96/o96out.h"
#include "omf96/o96seg.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
// A namesake group of the work list (UNIQUEMODS off): modules of one name are placed together.
struct ALC_Group {
    std::vector<MOD_Seg_Rec*> members;  // largest first; among equal sizes the later one first
    uint32_t                  total;    // the members' aligned running sum
};

struct ALC_State {
    MOD_Seg_Rec**             order = nullptr;  // ALC_Seg_Order, with one spare slot past the end for the sort
    int           order_count = 0;
    int                       order_room = 0;
    int           window_size = 0;
    uint16_t      max_global_reg = 0;
    uint16_t      max_overlay_reg = 0;
    bool          upper_regs = false;
    std::vector<MOD_Seg_Rec*> work;  // the segments of one step; one spare slot while sorting
    std::vector<ALC_Group>    groups;
    std::vector<int>          group_order;  // indexes into groups, one spare slot while sorting
    bool          sort_largest_first = true;
    bool          heap_demanded = false;
    uint32_t      heap_low = 0;
    uint32_t      heap_high = 0;
    bool          modules_known = false;
    std::vector<IDN_Nd*> modules;  // every module of the input files, in file and module order
    std::unordered_map<std::string, std::vector<IDN_Nd*>> by_name;
};
ALC_State alc;

constexpr int CODE_TYPE = -1;  // the model's code type
constexpr int C8 = SEG_CONST_V8, F8 = SEG_FARCONST_V8;
const int rom_types[] = {CODE_TYPE, C8, C8 + 1, C8 + 2, C8 + 3, C8 + 4, F8, F8 + 1, F8 + 2, F8 + 3, F8 + 4,
                         SEG_CONST, SEG_FARCONST};
const int rom_c_types[] = {CODE_TYPE};
const int rom_d_types[] = {C8, C8 + 1, C8 + 2, C8 + 3, C8 + 4, F8, F8 + 1, F8 + 2, F8 + 3, F8 + 4, SEG_CONST, SEG_FARCONST};
const int ram_types[] = {SEG_DATA_V8, SEG_FARDATA_V8, SEG_STACK_OWN, SEG_DATA, SEG_FARDATA, SEG_HEAP, SEG_FARHEAP,
                         SEG_ODATA, SEG_OFARDATA};

uint32_t Align_Bytes(uint8_t align_code) { return M96_Align_Mask(align_code) + 1; }
uint32_t Round_Up(uint32_t value, uint32_t align) { return (value + align - 1) / align * align; }
uint32_t High_Address() { return MDL_Is_24_Bit() ? 0xFFFFFF : 0xFFFF; }

// The modules in file and module order, and an index by name for the namesake rules. Built once
// per allocation: no module is added while segments are placed. The index also holds the modules
// that only controls named (the STACK pseudo-module above all), after the input files' modules,
// so that a demand for such a module finds its own segment.
void Know_Modules() {
    if (alc.modules_known) return;
    alc.modules_known = true;
    IDN_Nd* saved = FIL_Get_Current();
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next()) {
        for (IDN_Nd* m = MOD_First_Of(FIL_Get_Current()); m != nullptr; m = MOD_Next_Of(m)) {
            alc.modules.push_back(m);
            alc.by_name[m->name].push_back(m);
        }
    }
    FIL_Set_Current(saved);
    IDN_Nd* dummy = FIL_Dummy_File();
    if (dummy == nullptr) return;
    for (IDN_Nd* m = MOD_First_Of(dummy); m != nullptr; m = MOD_Next_Of(m)) alc.by_name[m->name].push_back(m);
}

void Forget_Modules() {
    alc.modules_known = false;
    alc.modules.clear();
    alc.by_name.clear();
}

bool Work_Before(int i, int j) {
    uint32_t a = alc.work[i]->size, b = alc.work[j]->size;
    return alc.sort_largest_first ? a > b : a < b;
}
void Work_Move(int from, int to) { alc.work[to] = alc.work[from]; }

void Sort_Work(bool largest_first) {
    int n = static_cast<int>(alc.work.size());
    alc.sort_largest_first = largest_first;
    alc.work.push_back(nullptr);  // the sort's temporary slot
    UTL_Heap_Sort(n, Work_Before, Work_Move);
    alc.work.pop_back();
}

bool Before_By_Base(int i, int j) { return alc.order[i]->base < alc.order[j]->base; }
void Move_Segment(int from, int to) { alc.order[to] = alc.order[from]; }

bool Group_Before(int i, int j) { return alc.groups[alc.group_order[i]].total > alc.groups[alc.group_order[j]].total; }
void Group_Move(int from, int to) { alc.group_order[to] = alc.group_order[from]; }

void Raise_Max_Regs(int seg_type, uint32_t base, uint32_t size) {
    uint16_t end = static_cast<uint16_t>(base + size - 1);
    if (seg_type == SEG_REG && end > alc.max_global_reg) alc.max_global_reg = end;
    if (seg_type == SEG_OVRLY && end > alc.max_overlay_reg) alc.max_overlay_reg = end;
}

// Code and constants that find no room in their dedicated ROMCODE or ROMDATA ranges may go to
// plain ROM.
bool Place_With_Fallback(int kind, MOD_Seg_Rec* seg, uint32_t low, uint32_t high) {
    if (M96_Place(kind, seg, low, high, true)) return true;
    if (kind != M96_ROM_C && kind != M96_ROM_D) return false;
    return M96_Place(M96_ROM, seg, low, high, true);
}

// The segment of type t of a module, when it is not yet handled, into its namesake group.
void Add_To_Group(std::unordered_map<std::string, int>& group_of, IDN_Nd* module, MOD_Seg_Rec* seg) {
    auto found = group_of.find(module->name);
    if (found == group_of.end()) {
        group_of.emplace(module->name, static_cast<int>(alc.groups.size()));
        alc.groups.push_back(ALC_Group{{seg}, 0});
        return;
    }
    std::vector<MOD_Seg_Rec*>& members = alc.groups[found->second].members;
    auto at = members.begin();
    while (at != members.end() && (*at)->size > seg->size) ++at;
    members.insert(at, seg);
}

// Groups follow one another by their totals, largest first; members keep their order.
void Order_Groups() {
    alc.group_order.clear();
    for (size_t g = 0; g < alc.groups.size(); ++g) {
        uint32_t total = 0;
        for (MOD_Seg_Rec* seg : alc.groups[g].members) {
            uint32_t a = Align_Bytes(seg->align);
            total = Round_Up(total, a) + seg->size;
        }
        alc.groups[g].total = total;
        alc.group_order.push_back(static_cast<int>(g));
    }
    int n = static_cast<int>(alc.group_order.size());
    alc.group_order.push_back(0);
    UTL_Heap_Sort(n, Group_Before, Group_Move);
    alc.group_order.pop_back();
    alc.work.clear();
    for (int g : alc.group_order)
        for (MOD_Seg_Rec* seg : alc.groups[g].members) alc.work.push_back(seg);
}

void Collect_Type(int seg_type, IDN_Nd* module, std::unordered_map<std::string, int>& group_of) {
    MOD_Seg_Rec* seg = MOD_Get_Segment(module, seg_type);
    if (seg->size == 0 || seg->state != 0) return;
    if (INV_Settings().UNIQUEMODS) alc.work.push_back(seg);
    else Add_To_Group(group_of, module, seg);
}

// The namesakes of an absolute segment follow it at once, each aligned after the one before;
// the reservation made for them covers exactly these addresses.
uint32_t Extended_Size(uint32_t base, uint32_t size) {
    for (MOD_Seg_Rec* seg : alc.work) size = Round_Up(base + size, Align_Bytes(seg->align)) + seg->size - base;
    return size;
}

void Follow_Absolute(const MOD_Seg_Rec* abs_seg) {
    uint32_t end = abs_seg->base + abs_seg->size;
    for (MOD_Seg_Rec* seg : alc.work) {
        seg->base = Round_Up(end, Align_Bytes(seg->align));
        seg->state = 1;
        ALC_Append_Seg(seg);
        end = seg->base + seg->size;
    }
}

void Place_Absolute(MOD_Seg_Rec* seg) {
    int  type = seg->seg_id & SEG_TYPE_MASK;
    int  kind = O96_Seg_Type(type)->kind;
    bool namesakes = !INV_Settings().UNIQUEMODS;
    ALC_Append_Seg(seg);
    uint32_t size = seg->size;
    if (namesakes && ALC_Collect_Namesakes(type, seg->owner->name) > 0) {
        seg->size = Extended_Size(seg->base, seg->size);
        if (kind != M96_NO_KIND) M96_Check_Abs_Fit(kind, type, seg->base, &seg->size);  // shortens only
    }
    if (kind != M96_NO_KIND) M96_Reserve_Abs(kind, seg);
    seg->state = 1;
    Raise_Max_Regs(type, seg->base, seg->size);
    seg->size = size;
    if (namesakes) Follow_Absolute(seg);
}

void Place_In_Range(int seg_type, MOD_Seg_Rec* seg, uint32_t low, uint32_t high) {
    ALC_Append_Seg(seg);
    if (Place_With_Fallback(O96_Seg_Type(seg_type)->kind, seg, low, high)) {
        seg->state = 1;
        return;
    }
    SYS_Error(MSG_E110, MOD_File_Of(seg->owner)->name, seg->owner->name, O96_Seg_Type_Name(seg->seg_id), low, high);
    seg->state = 2;
    seg->base = 0;
}

// The segment types a demand of each memory kind serves, in the order they are placed.
struct ALC_Demand_Types {
    int        kind;
    const int* types;
    int        count;
};
const ALC_Demand_Types demand_types[] = {
    {M96_ROM, rom_types, static_cast<int>(std::size(rom_types))},
    {M96_ROM_C, rom_c_types, static_cast<int>(std::size(rom_c_types))},
    {M96_ROM_D, rom_d_types, static_cast<int>(std::size(rom_d_types))},
    {M96_RAM, ram_types, static_cast<int>(std::size(ram_types))},
};

const ALC_Demand_Types& Types_Of(int kind) {
    for (const ALC_Demand_Types& d : demand_types)
        if (d.kind == kind) return d;
    SYS_Fatal(MSG_INTERNAL_ERROR, "alc", __LINE__, "ALC_Place_Demands");
}

int Listed_Type(const int* list, int k) { return list[k] == CODE_TYPE ? MDL_Code_Seg_Type() : list[k]; }

// Serves one demand for one type. With UNIQUEMODS a module has one segment per type: one that an
// earlier demand already handled is not placed twice, but it still counts as present.
void Serve_Type(int seg_type, IDN_Nd* module, uint32_t low, uint32_t high, bool* handled, bool* present) {
    if (INV_Settings().UNIQUEMODS) {
        MOD_Seg_Rec* seg = MOD_Get_Segment(module, seg_type);
        if (seg->size == 0) return;
        *present = true;
        if (seg->state != 0) return;
        Place_In_Range(seg_type, seg, low, high);
        *handled = true;
        return;
    }
    int n = ALC_Collect_Namesakes(seg_type, module->name);
    std::vector<MOD_Seg_Rec*> collected(alc.work.begin(), alc.work.begin() + n);
    for (MOD_Seg_Rec* seg : collected) Place_In_Range(seg_type, seg, low, high);
    if (n > 0) *handled = *present = true;
}

bool Basic_Type(int seg_type) {
    return seg_type == SEG_CODE || seg_type == SEG_DATA || seg_type == SEG_CONST || seg_type == SEG_FARCODE ||
           seg_type == SEG_FARDATA || seg_type == SEG_CODE_FAR || seg_type == SEG_FARCONST;
}

void Serve_Demand(const int* list, int count) {
    IDN_Nd*  module = M96_Get_Demand_Module();
    uint32_t low = M96_Get_Demand_Start_Addr(), high = M96_Get_Demand_End_Addr();
    uint16_t mask = M96_Get_Demand_Mask();
    bool     handled = false, present = false;
    for (int k = 0; k < count; ++k) {
        int t = Listed_Type(list, k);
        if ((O96_Seg_Type(t)->class_bit & mask) != 0) Serve_Type(t, module, low, high, &handled, &present);
    }
    if (strcmp(module->name, "HEAP") == 0) {
        alc.heap_demanded = true;
        alc.heap_low = low;
        alc.heap_high = high;
        return;
    }
    if (handled || present || module == FIL_Stack_Module()) return;
    for (int k = 0; k < count; ++k) {
        int t = Listed_Type(list, k);
        if (Basic_Type(t) && (O96_Seg_Type(t)->class_bit & mask) != 0) SYS_Warning(MSG_W24, module->name, O96_Seg_Type_Name(t));
    }
}

// Windows are possible only while the global registers leave room below 0x100 for one: the
// largest window that fits above them (0: none fits).
int Window_Size_From(uint16_t max_reg) { return max_reg < 0x80 ? 128 : max_reg < 0xC0 ? 64 : max_reg < 0xE0 ? 32 : 0; }

// The rule itself is ALC_Window_Size_Rule; here are its messages and what it does to the ranges.
void Settle_Windows() {
    const INV_Settings_Rec& s = INV_Settings();
    uint16_t                m = alc.max_global_reg;
    int                     fits = Window_Size_From(m);
    int                     given = INV_Given(INV_ID_WINDOWSIZE) ? s.window_size : 0;
    if (fits == 0) {
        if (m > 0xFF || (alc.max_overlay_reg != 0 && alc.max_overlay_reg < m)) SYS_Error(MSG_E116);
        else SYS_Warning(MSG_W22);
        M96_Remove_Reg_Range(0x100, 0x1FFF, true);
    }
    if (fits < given) SYS_Warning(MSG_W23);
    int w = ALC_Window_Size_Rule(m, given, s.ABSSTACK);
    // Without an absolute stack only the global registers and the window area (the top w
    // bytes below 0x100) stay available; the registers between them are withdrawn.
    if (!s.ABSSTACK && w != 0 && m + 1u <= 0xFFu - static_cast<uint32_t>(w))
        M96_Remove_Reg_Range(m + 1u, 0xFFu - w, false);
    if (w != 0) M96_Make_Windows(w);
    alc.window_size = w;
}

void Global_Registers() {
    ALC_Allocate_Type(SEG_REG_V8, true);
    ALC_Allocate_Type(SEG_REG, true);
}

void Overlay_Registers() {
    if (INV_Settings().REGOVERLAY) OV1_Analyse(false);
    ALC_Allocate_Type(SEG_OVERLAY, true);
    ALC_Allocate_Type(SEG_OVRLY, true);
}

void Register_Phase() {
    if (alc.upper_regs) {
        Global_Registers();
        Settle_Windows();
        Overlay_Registers();
    } else if (INV_Settings().REGFIRST) {
        Global_Registers();
        Overlay_Registers();
    } else {
        Overlay_Registers();
        Global_Registers();
    }
}

void Carve(int kind, uint32_t base, uint32_t size) {
    MOD_Seg_Rec area{};
    area.base = base;
    area.size = size;
    M96_Carve_Range(kind, &area);
}

void Constants_And_Code() {
    // type 0 takes each module's code slot, whatever code type it holds
    const int near_types[] = {C8 + 4, C8, C8 + 1, C8 + 2, C8 + 3, SEG_CONST, SEG_CODE};
    for (int t : near_types) ALC_Allocate_Type(t, true);
    if (!MDL_Is_24_Bit()) return;
    bool bottom_up = INV_Settings().BOTTOMUP;
    const int far_types[] = {F8 + 4, F8, F8 + 1, F8 + 2};
    for (int t : far_types) ALC_Allocate_Type(t, bottom_up);
    ALC_Allocate_Type(F8 + 3, true);
    ALC_Allocate_Type(SEG_FARCONST, bottom_up);
}

void Data() {
    const int near_types[] = {SEG_ODATA, SEG_DATA_V8, SEG_DATA};
    for (int t : near_types) ALC_Allocate_Type(t, true);
    if (!MDL_Is_24_Bit()) return;
    const int far_types[] = {SEG_OFARDATA, SEG_FARDATA_V8, SEG_FARDATA};
    for (int t : far_types) ALC_Allocate_Type(t, true);
}

void Open_Order() {
    MEM_Free(alc.order);
    alc.order_room = PS1_Seg_Count() + 1;
    alc.order = MEM_New_Array<MOD_Seg_Rec*>(alc.order_room);
    alc.order_count = 0;
}
}  // namespace

void ALC_Initialize() {
    MEM_Free(alc.order);
    alc = ALC_State{};
    ASG_Initialize();
    ALC_Initialize_Linker();
}

// The output module is opened here, so that its header comes before everything resolution
// writes. Its name is the one module of the output file's list, which the end of pass 1 enters;
// without it (no module was read) there is no module to write.
void ALC_Allocate() {
    IDN_Nd* out = FIL_Output_File();
    IDN_Nd* module = out != nullptr ? MOD_First_Of(out) : nullptr;
    if (module != nullptr) {
        O96_Open_Staged_Output(FIL_Output_Name());
        char date[21];
        IOM_Date_Text(date);
        uint8_t translator = static_cast<uint8_t>(INV_Settings().output_version | 0xE1);
        O96_Put_Mod_Hdr(module->name, translator, date);
    }
    ALC_Allocate_Segments();
}

void ALC_Allocate_Segments() {
    const INV_Settings_Rec& s = INV_Settings();
    alc.upper_regs = M96_Has_Upper_Regs();  // before anything is taken out of register space
    Forget_Modules();
    Open_Order();
    ALC_Place_Absolutes();
    ALC_Reserve_Sfr_Area();
    Register_Phase();
    ALC_Reserve_Areas();
    ALC_Place_Demands(M96_ROM_C);
    ALC_Place_Demands(M96_ROM_D);
    ALC_Place_Demands(M96_ROM);
    ALC_Place_Demands(M96_RAM);
    if (s.HEAP && alc.heap_demanded && alc.heap_low != 0) ALC_Place_Heap();
    Constants_And_Code();
    if (s.DATAOVERLAY) OV1_Analyse(true);
    Data();
    ALC_Resolve_Init_Entries();
    ALC_Size_Init_Table();
    if (s.HEAP) ALC_Place_Heap();
    // without an absolute stack only the stack waits for a later link: what was placed has its address
    ALC_Set_Linker_Publics();
}

void ALC_Place_Absolutes() {
    for (ASG_First(); !ASG_At_End(); ASG_Set_Next()) Place_Absolute(ASG_Get_Segment());
}

// The special function registers at 0 to 0x19 are never free, whatever the ranges say.
void ALC_Reserve_Sfr_Area() {
    const int kinds[] = {M96_ROM, M96_ROM_C, M96_ROM_D, M96_RAM, M96_REGISTER};
    for (int kind : kinds) Carve(kind, 0, 0x1A);
}

// The 0x80 bytes at the start of code memory hold the chip configuration and interrupt vectors;
// NP_RSVUP6 also keeps the last six bytes of every page free.
void ALC_Reserve_Areas() {
    uint32_t base = MDL_Is_24_Bit() ? 0xFF2000 : 0x2000;
    const int rom_kinds[] = {M96_ROM, M96_ROM_C, M96_ROM_D};
    for (int kind : rom_kinds) Carve(kind, base, 0x80);
    if (!INV_Settings().NP_RSVUP6) return;
    for (uint32_t page = 0; page < 256; ++page) {
        Carve(M96_ROM, page * 0x10000 + 0xFFFA, 6);
        Carve(M96_ROM_C, page * 0x10000 + 0xFFFA, 6);
    }
}

void ALC_Allocate_Type(int seg_type, bool largest_first) {
    Know_Modules();
    alc.work.clear();
    alc.groups.clear();
    std::unordered_map<std::string, int> group_of;
    for (IDN_Nd* module : alc.modules) Collect_Type(seg_type, module, group_of);
    if (seg_type == SEG_DATA && FIL_Stack_Module() != nullptr) Collect_Type(SEG_DATA, FIL_Stack_Module(), group_of);
    if (INV_Settings().UNIQUEMODS) Sort_Work(largest_first);
    else Order_Groups();
    if (alc.work.empty()) return;
    ALC_Place_List(seg_type);
    for (MOD_Seg_Rec* seg : alc.work) ALC_Append_Seg(seg);
}

void ALC_Place_List(int seg_type) {
    int      kind = O96_Seg_Type(seg_type)->kind;
    uint32_t high = High_Address();
    if (kind == M96_NO_KIND) SYS_Fatal(MSG_INTERNAL_ERROR, "alc", __LINE__, "ALC_Place_List");
    for (MOD_Seg_Rec* seg : alc.work) {
        if (Place_With_Fallback(kind, seg, 0, high)) {
            seg->state = 1;
            Raise_Max_Regs(seg_type, seg->base, seg->size);
            continue;
        }
        SYS_Error(MSG_E103, O96_Seg_Type_Name(seg->seg_id), MOD_File_Of(seg->owner)->name, seg->owner->name);
        seg->state = 2;
        seg->base = 0;
    }
}

void ALC_Place_Demands(int mem_kind) {
    const ALC_Demand_Types& types = Types_Of(mem_kind);
    Know_Modules();
    for (M96_First_Demand(mem_kind); !M96_Demand_At_End(); M96_Next_Demand()) Serve_Demand(types.types, types.count);
}

int ALC_Collect_Namesakes(int seg_type, const char* module_name) {
    Know_Modules();
    alc.work.clear();
    auto found = alc.by_name.find(module_name);
    if (found == alc.by_name.end()) return 0;
    for (IDN_Nd* module : found->second) {
        MOD_Seg_Rec* seg = MOD_Get_Segment(module, seg_type);
        if (seg->size == 0 || seg->state != 0) continue;
        if ((seg->seg_id & SEG_RELOCATABLE) != 0) alc.work.push_back(seg);
        else SYS_Error(MSG_E125, module->name, O96_Seg_Type_Name(seg_type));
    }
    Sort_Work(true);
    return static_cast<int>(alc.work.size());
}

void         ALC_Work_Clear() { alc.work.clear(); }
void         ALC_Work_Add(MOD_Seg_Rec* segment) { alc.work.push_back(segment); }
MOD_Seg_Rec* ALC_Work(int index) { return alc.work[static_cast<size_t>(index)]; }

bool ALC_Heap_Range(uint32_t* low, uint32_t* high) {
    *low = alc.heap_low;
    *high = alc.heap_high;
    return alc.heap_demanded;
}

int          ALC_Seg_Count() { return alc.order_count; }
MOD_Seg_Rec* ALC_Seg(int index) { return alc.order[index]; }

// Room was made for every segment pass 1 counted and the sort's spare slot; it grows if a caller
// appends more.
void ALC_Append_Seg(MOD_Seg_Rec* segment) {
    if (alc.order_count + 1 >= alc.order_room) {
        alc.order_room = alc.order_room * 2 + 16;
        alc.order = static_cast<MOD_Seg_Rec**>(
            MEM_Realloc(alc.order, alc.order_room * static_cast<int32_t>(sizeof(MOD_Seg_Rec*))));
    }
    alc.order[alc.order_count++] = segment;
}

int      ALC_Window_Size() { return alc.window_size; }
uint16_t ALC_Max_Global_Reg() { return alc.max_global_reg; }
uint16_t ALC_Max_Overlay_Reg() { return alc.max_overlay_reg; }
void     ALC_Raise_Max_Overlay_Reg(uint16_t end) {
    if (end > alc.max_overlay_reg) alc.max_overlay_reg = end;
}

int ALC_Window_Size_Rule(uint16_t max_global_reg, int given, bool absstack) {
    int w = Window_Size_From(max_global_reg);
    if (given != 0 && w >= given) w = given;  // a given size only ever makes the window smaller
    if (!absstack && given == 0) w = std::min(w, 32);
    return w;
}

void ALC_Sort_Seg_Order() { UTL_Heap_Sort(alc.order_count, Before_By_Base, Move_Segment); }
