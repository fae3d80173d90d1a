// mod.cpp: the module table. Besides the next links that everyone reads, every record keeps its
// predecessor and its file node, and the table keeps each file's last module, so that appending,
// transferring and finding a module's file cost the same for the 10,000th module as for the first.
#include "link/mod.h"

#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// Each file's modules form a ring: the file record's mod_list leads to the first module, next to
// the following ones, and the last module's next back to the file node. An empty list is a
// mod_list pointing at its own file node. Two cursors work on these rings: current for walks and
// accessors, append for linking.
struct MOD_State {
    IDN_Nd* current = nullptr;  // a module, or a file node at the end of a walk
    IDN_Nd* first = nullptr;    // first module of the list last set up for a walk
    IDN_Nd* append = nullptr;   // last module of the list being appended to, or its file node
    // An entry can also name the file node itself, once Unlink has taken the file's only module
    // away.
    std::unordered_map<const IDN_Nd*, IDN_Nd*> tails;  // file node -> its last module
    std::vector<MOD_Nd*>                        records;
};
MOD_State mod;

// Segment type -> slot; several types share a slot.
constexpr int slot_of_type[32] = {
    0, 1, 2, 3, 1, 1, 0, 4, 0, 5, 0, 25, 23, 24, 0, 6,
    7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
};

// The line comes from the failing check, while operation names the public function, so a shared
// helper's check can still be traced to its caller. As this never returns, code after a check can
// rely on its condition.
[[noreturn]] void Misuse(int line, const char* operation) {
    SYS_Fatal(MSG_INTERNAL_ERROR, "mod", line, operation);
}

bool Is_Module(const IDN_Nd* node) {
    return node->kind == IDN_MODULE || node->kind == IDN_OUTPUT_MODULE;
}

FIL_Nd* File_Record(IDN_Nd* file, const char* operation) {
    if (file == nullptr || file->kind != IDN_FILE || file->data == nullptr) Misuse(__LINE__, operation);
    return FIL_Record(file);
}

// Refuses a file node too, so the accessors built on it cannot be used once a walk has reached its
// end.
IDN_Nd* Current_Module(const char* operation) {
    if (mod.current == nullptr || !Is_Module(mod.current)) Misuse(__LINE__, operation);
    return mod.current;
}

MOD_Nd* Current_Record(const char* operation) { return MOD_Record(Current_Module(operation)); }

// Types that share a slot see each other's values: types 1, 4 and 5 all give slot 1. The range
// check keeps the table access within its 32 entries.
MOD_Seg_Rec* Slot(MOD_Nd* rec, int seg_type, const char* operation) {
    if (seg_type < 0 || seg_type > 31) Misuse(__LINE__, operation);
    return &rec->seg[slot_of_type[seg_type]];
}

// Both neighbours of a module are told that it left: the list closes over the gap.
void Unlink(IDN_Nd* node) {
    MOD_Nd* rec = MOD_Record(node);
    // For a file's only module both neighbours are the file node: mod_list and the tail then both
    // become the file, which is the empty list again.
    if (rec->prev->kind == IDN_FILE) FIL_Record(rec->prev)->mod_list = rec->next;
    else MOD_Record(rec->prev)->next = rec->next;
    if (rec->next->kind == IDN_FILE) mod.tails[rec->father] = rec->prev;
    else MOD_Record(rec->next)->prev = rec->prev;
    // A null next marks the module as being in no list, which MOD_Link_Nd_List insists on. The
    // father is cleared only here because the tail update above still needs it.
    rec->next = nullptr;
    rec->prev = nullptr;
    rec->father = nullptr;
}

MOD_Nd* New_Record(IDN_Nd* node, uint8_t module_type) {
    MOD_Nd* rec = MEM_New<MOD_Nd>();
    rec->type = module_type;
    rec->pub_list = node;
    rec->ext_list = node;
    for (MOD_Seg_Rec& seg : rec->seg) seg.owner = node;
    rec->file_pos = -1;
    rec->type_index_offset = -1;
    mod.records.push_back(rec);
    node->data = rec;
    return rec;
}
}  // namespace

// Also frees the old records: the tests run many links in one process.
void MOD_Initialize() {
    // The module nodes keep their data pointers to these freed records, so nodes from before this
    // call must not be used as modules again.
    for (MOD_Nd* rec : mod.records) MEM_Free(rec);
    mod = MOD_State{};
}

int MOD_Slot_Of(int seg_type) {
    if (seg_type < 0 || seg_type > 31) Misuse(__LINE__, "MOD_Slot_Of");
    return slot_of_type[seg_type];
}

// Has to run before MOD_Add makes a module or MOD_Transfer_Node moves one, as it picks the list
// they append to. It also moves current to the file node.
void MOD_Initialize_Control_L(IDN_Nd* file) {
    FIL_Nd* rec = File_Record(file, "MOD_Initialize_Control_L");
    auto    tail = mod.tails.find(file);
    IDN_Nd* last = tail != mod.tails.end() ? tail->second : file;
    // the remembered last module must still end the list (else the list was built elsewhere)
    bool ends = last == file ? rec->mod_list == file : Is_Module(last) && MOD_Record(last)->next == file;
    if (!ends) Misuse(__LINE__, "MOD_Initialize_Control_L");
    mod.append = last;
    mod.current = file;
}

// Starts a walk at the file's first module. With an empty list current is the file node, so
// MOD_End_Of_List is true at once.
void MOD_Initialize_Control_S(IDN_Nd* file) {
    mod.first = File_Record(file, "MOD_Initialize_Control_S")->mod_list;
    mod.current = mod.first;
}

bool MOD_End_Of_List() {
    if (mod.current == nullptr) Misuse(__LINE__, "MOD_End_Of_List");
    return mod.current->kind == IDN_FILE;
}

void MOD_Set_Next() {
    if (mod.current == nullptr) Misuse(__LINE__, "MOD_Set_Next");
    // From the file node the walk wraps round to the first module.
    if (mod.current->kind == IDN_FILE) mod.current = File_Record(mod.current, "MOD_Set_Next")->mod_list;
    else mod.current = Current_Record("MOD_Set_Next")->next;
}

void    MOD_Set_Current(IDN_Nd* module) { mod.current = module; }
IDN_Nd* MOD_Get_Current() { return mod.current; }

IDN_Nd* MOD_Get_Father() {
    if (mod.current == nullptr) Misuse(__LINE__, "MOD_Get_Father");
    if (mod.current->kind == IDN_FILE) return mod.current;
    return MOD_File_Of(Current_Module("MOD_Get_Father"));
}

IDN_Nd* MOD_File_Of(const IDN_Nd* module) {
    if (module == nullptr || !Is_Module(module) || module->data == nullptr) Misuse(__LINE__, "MOD_File_Of");
    IDN_Nd* father = MOD_Record(module)->father;
    if (father == nullptr || father->kind != IDN_FILE) Misuse(__LINE__, "MOD_File_Of");
    return father;
}

// Turns the ring's end into null and leaves current alone, so such walks can run inside one
// another.
IDN_Nd* MOD_First_Of(const IDN_Nd* file) {
    IDN_Nd* first = FIL_Record(file)->mod_list;
    return first != nullptr && first->kind != IDN_FILE ? first : nullptr;
}

IDN_Nd* MOD_Next_Of(const IDN_Nd* module) {
    IDN_Nd* next = MOD_Record(module)->next;
    return next != nullptr && next->kind != IDN_FILE ? next : nullptr;
}

void MOD_Walk_Linked(void (*visit)(IDN_Nd* module)) {
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next()) {
        if (FIL_Get_Sub_Type() == FIL_SUB_PUBLICSONLY) continue;
        // The next module is read after visit returns, so visit must not move its module to
        // another list; it must also leave FIL's current file as it is.
        for (IDN_Nd* m = MOD_First_Of(FIL_Get_Current()); m != nullptr; m = MOD_Next_Of(m)) visit(m);
    }
}

const char* MOD_Get_Name() { return mod.current != nullptr ? mod.current->name : "UNKNOWN-mod"; }

// An existing name only becomes current: its record, type and place in the list stay as they are.
bool MOD_Add(const char* name, uint8_t module_type) {
    uint8_t kind = module_type == MOD_TYPE_MODULE ? IDN_MODULE : IDN_OUTPUT_MODULE;
    bool    existed = IDN_Add(name, kind);
    mod.current = IDN_Current();
    if (existed) return true;
    // The record has to exist before linking, which refuses a node without data.
    New_Record(mod.current, module_type);
    MOD_Link_Nd_List(mod.current);
    return false;
}

// Inserts behind append and then advances it, so successive modules keep their order. Linking A
// and B into empty file F gives F, A, B and back to F, with B as the tail.
void MOD_Link_Nd_List(IDN_Nd* module) {
    if (module == nullptr || !Is_Module(module) || module->data == nullptr || mod.append == nullptr)
        Misuse(__LINE__, "MOD_Link_Nd_List");
    MOD_Nd* rec = MOD_Record(module);
    if (rec->next != nullptr) Misuse(__LINE__, "MOD_Link_Nd_List");  // still in a list
    IDN_Nd* at = mod.append;
    if (at->kind == IDN_FILE) {
        FIL_Nd* file = File_Record(at, "MOD_Link_Nd_List");
        // Appending at the file node is only right for an empty list; otherwise the modules
        // already there would be cut off.
        if (file->mod_list != at) Misuse(__LINE__, "MOD_Link_Nd_List");
        file->mod_list = module;
        rec->next = at;
        rec->father = at;
    } else {
        if (!Is_Module(at)) Misuse(__LINE__, "MOD_Link_Nd_List");
        MOD_Nd* before = MOD_Record(at);
        rec->next = before->next;
        rec->father = before->father;
        before->next = module;
    }
    rec->prev = at;
    // If append was not the last module, the one after it gets a new predecessor and the tail
    // stays.
    if (rec->next->kind == IDN_FILE) mod.tails[rec->father] = module;
    else MOD_Record(rec->next)->prev = module;
    mod.append = module;
}

// Moves the current module behind append. MOD_Initialize_Control_L resets current, so the module
// must be made current after that call. MOD_Set_Next then continues in the new list.
void MOD_Transfer_Node() {
    IDN_Nd* module = Current_Module("MOD_Transfer_Node");
    // Unlinking the append module itself would leave nothing in the list to link behind.
    if (module == mod.append || MOD_Record(module)->next == nullptr) Misuse(__LINE__, "MOD_Transfer_Node");
    Unlink(module);
    MOD_Link_Nd_List(module);
}

void MOD_Set_Status(uint8_t status) {
    MOD_Nd* rec = Current_Record("MOD_Set_Status");
    // Replaces just the two status bits: flags 0x17 with status 0x08 become 0x1B. The other bits
    // hold the ROM, RAM and overlay marks.
    rec->flags = static_cast<uint8_t>((rec->flags & ~0x0C) | (status & 0x0C));
}

uint8_t MOD_Get_Status() { return Current_Record("MOD_Get_Status")->flags & 0x0C; }

// Calls accumulate: a module can carry both the ROM and the RAM mark, and class_mask gathers the
// masks of both.
void MOD_Set_Rom_or_Ram_Spec(int mem_kind, uint16_t mask) {
    MOD_Nd* rec = Current_Record("MOD_Set_Rom_or_Ram_Spec");
    if (mem_kind == M96_ROM || mem_kind == M96_ROM_C || mem_kind == M96_ROM_D) rec->flags |= 0x01;
    else if (mem_kind == M96_RAM || mem_kind == M96_REGISTER) rec->flags |= 0x02;
    else Misuse(__LINE__, "MOD_Set_Rom_or_Ram_Spec");
    rec->class_mask |= mask;
}

namespace {
uint8_t Overlay_Bit(int overlay_kind, const char* operation) {
    if (overlay_kind == MOD_OVERLAY_REG) return 0x10;
    if (overlay_kind == MOD_OVERLAY_DATA) return 0x20;
    Misuse(__LINE__, operation);
}
}  // namespace

void MOD_Set_Overlay_Spec(int overlay_kind) {
    MOD_Nd* rec = Current_Record("MOD_Set_Overlay_Spec");
    rec->flags |= Overlay_Bit(overlay_kind, "MOD_Set_Overlay_Spec");
}

bool MOD_Is_Overlay_Spec(int overlay_kind) {
    MOD_Nd* rec = Current_Record("MOD_Is_Overlay_Spec");
    return (rec->flags & Overlay_Bit(overlay_kind, "MOD_Is_Overlay_Spec")) != 0;
}

void    MOD_Set_File_Pos(int32_t pos) { Current_Record("MOD_Set_File_Pos")->file_pos = pos; }
int32_t MOD_Get_File_Pos() { return Current_Record("MOD_Get_File_Pos")->file_pos; }
void    MOD_Set_Type_Index_Offset(int32_t offset) {
    Current_Record("MOD_Set_Type_Index_Offset")->type_index_offset = offset;
}
int32_t MOD_Get_Type_Index_Offset() { return Current_Record("MOD_Get_Type_Index_Offset")->type_index_offset; }
IDN_Nd* MOD_Get_Pub_List() { return Current_Record("MOD_Get_Pub_List")->pub_list; }
IDN_Nd* MOD_Get_Ext_List() { return Current_Record("MOD_Get_Ext_List")->ext_list; }

// Base and state stay: allocation owns them.
void MOD_Set_Rel(uint8_t seg_id, uint8_t align, uint32_t size) {
    MOD_Nd* rec = Current_Record("MOD_Set_Rel");
    // The low five bits of seg_id are the type, but the whole byte is stored: 0x64 is type 4, so
    // slot 1 keeps seg_id 0x64. A later call for another type of that slot overwrites it.
    if (!MDL_Segment_Type_Allowed(seg_id & 0x1F)) Misuse(__LINE__, "MOD_Set_Rel");
    MOD_Seg_Rec* seg = Slot(rec, seg_id & 0x1F, "MOD_Set_Rel");
    seg->seg_id = seg_id;
    seg->align = align;
    seg->size = size;
}

// A segment of size 0 counts as absent.
bool MOD_Has_Segment(int seg_type) {
    return Slot(Current_Record("MOD_Has_Segment"), seg_type, "MOD_Has_Segment")->size != 0;
}
uint32_t MOD_Get_Seg_Base(int seg_type) {
    return Slot(Current_Record("MOD_Get_Seg_Base"), seg_type, "MOD_Get_Seg_Base")->base;
}
uint32_t MOD_Get_Seg_Size(int seg_type) {
    return Slot(Current_Record("MOD_Get_Seg_Size"), seg_type, "MOD_Get_Seg_Size")->size;
}
uint8_t MOD_Get_Seg_State(int seg_type) {
    return Slot(Current_Record("MOD_Get_Seg_State"), seg_type, "MOD_Get_Seg_State")->state;
}

// Works on the given module without touching current. The result points into the module's record,
// so changes through it are lasting, and it is valid until MOD_Initialize.
MOD_Seg_Rec* MOD_Get_Segment(IDN_Nd* module, int seg_type) {
    if (module == nullptr || !Is_Module(module)) Misuse(__LINE__, "MOD_Get_Segment");
    return Slot(MOD_Record(module), seg_type, "MOD_Get_Segment");
}
