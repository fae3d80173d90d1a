// br.cpp: the type descriptor store. Every branch with a global index is in the index table and,
// except the placeholders 13 to 31, in exactly one hash chain: the chain of the hash of its
// present leaves (a branch whose leaves change must move with BR1_New_Hash). A map entry of
// 0xFFFF is a local index that is not (yet) defined.
#include "types/br.h"

#include <cstring>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "omf96/o96out.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
constexpr int     HASH_SIZE = 521;
constexpr int32_t TABLE_START = 256, TABLE_STEP = 256;
constexpr int32_t MAP_START = 256, MAP_FIRST_STEP = 512, MAP_STEP_LIMIT = 0x4000;

enum : uint8_t { OUT_IN_PROGRESS = 0x01, OUT_NUMBERED = 0x02, OUT_WRITTEN = 0x04 };
enum class Phase { NUMBERING, WRITING };

struct BR2_Entry {
    BR_Branch_Nd* branch;
    uint16_t      output_index;  // 0xFFFF until set
    uint8_t       flags;         // OUT_ bits
};

struct BR_State {
    BR_Branch_Nd* chains[HASH_SIZE] = {};
    BR_Leaf_Nd*   free_leaves = nullptr;
    BR_Branch_Nd* free_branches = nullptr;
    BR2_Entry*    table = nullptr;
    int32_t       table_count = 0, table_room = 0;
    uint16_t*     map = nullptr;
    int32_t       map_count = 0, map_room = 0, map_step = MAP_FIRST_STEP;
    int32_t       module_first = 0;  // first global index made for the current module
    int32_t       running = 0;       // output index of the last definition numbered
};
BR_State br;

[[noreturn]] void Internal(int line, const char* operation) {
    SYS_Fatal(MSG_INTERNAL_ERROR, "br", line, operation);
}

// The predefined types 0-12, leaves before EOB; numbers are leaves whose code is the number.
struct Predefined_Row {
    int     count;
    uint8_t leaves[4];
};
const Predefined_Row predefined[] = {
    {1, {LEAF_NIL}},
    {2, {LEAF_SCALAR, 1}},
    {2, {LEAF_SCALAR, 2}},
    {4, {LEAF_SCALAR, 4, LEAF_NIL, LEAF_WHOLE}},
    {1, {LEAF_ENTRY}},
    {3, {LEAF_SCALAR, 1, LEAF_SGNINT}},
    {3, {LEAF_SCALAR, 2, LEAF_SGNINT}},
    {4, {LEAF_SCALAR, 4, LEAF_SGNINT, LEAF_WHOLE}},
    {4, {LEAF_SCALAR, 4, LEAF_NIL, LEAF_REAL}},
    {3, {LEAF_SCALAR, 1, LEAF_UNSINT}},
    {3, {LEAF_SCALAR, 2, LEAF_UNSINT}},
    {4, {LEAF_SCALAR, 4, LEAF_UNSINT, LEAF_WHOLE}},
    {3, {LEAF_ENTRY, LEAF_NIL, LEAF_LABEL}},
};

uint32_t Kept_Value(uint8_t code, uint32_t value) {
    switch (code) {
        case LEAF_TWO_BYTE_SGNINT:
        case LEAF_INDEX:
        case LEAF_SBIT:
        case LEAF_UBIT: return value & 0xFFFF;
        case LEAF_FOUR_BYTE_SGNINT: return value;
        default: return 0;
    }
}

BR_Leaf_Nd* New_Leaf() {
    BR_Leaf_Nd* leaf = br.free_leaves;
    if (leaf != nullptr) br.free_leaves = leaf->next;
    else leaf = MEM_New<BR_Leaf_Nd>();
    *leaf = BR_Leaf_Nd{};
    return leaf;
}

void Release_Leaves(BR_Leaf_Nd* leaf) {
    for (BR_Leaf_Nd* next; leaf != nullptr; leaf = next) {
        next = leaf->next;
        MEM_Free(leaf->text);
        MEM_Free(leaf);
    }
}

// The tests build many stores in one process, so a new store gives back all of the old one.
void Release_Store() {
    for (int32_t g = 0; g < br.table_count; ++g) {
        Release_Leaves(br.table[g].branch->first);
        MEM_Free(br.table[g].branch);
    }
    Release_Leaves(br.free_leaves);
    for (BR_Branch_Nd *b = br.free_branches, *next; b != nullptr; b = next) {
        next = b->next;
        MEM_Free(b);
    }
    MEM_Free(br.table);
    MEM_Free(br.map);
}

// Leaves with equal codes: do their values agree?
bool Same_Value(const BR_Leaf_Nd* a, const BR_Leaf_Nd* b) {
    if (BR_Leaf_Code(a) == LEAF_STRING) return strcmp(a->text, b->text) == 0;
    return a->value == b->value;
}

// A leaf still marked as a forward reference holds a module-local index, not a global one, so
// it equals only another such leaf.
bool Same_Leaf(const BR_Leaf_Nd* a, const BR_Leaf_Nd* b) {
    if (a->leaf_byte != b->leaf_byte) return false;
    if ((a->marks & BR_MARK_FORWARD) != (b->marks & BR_MARK_FORWARD)) return false;
    return Same_Value(a, b);
}

void Push_Head(int hash, BR_Branch_Nd* branch) {
    branch->next = br.chains[hash];
    br.chains[hash] = branch;
}

void Grow_Map() {
    int32_t room = br.map_room + br.map_step;
    br.map = static_cast<uint16_t*>(MEM_Realloc(br.map, room * static_cast<int32_t>(sizeof(uint16_t))));
    for (int32_t i = br.map_room; i < room; ++i) br.map[i] = BR_NO_INDEX;
    br.map_room = room;
    if (br.map_step < MAP_STEP_LIMIT) br.map_step *= 2;
}

void Make_Empty_Map() {
    br.map = static_cast<uint16_t*>(MEM_Alloc(MAP_START * static_cast<int32_t>(sizeof(uint16_t))));
    br.map_room = MAP_START;
    br.map_count = 0;
    br.map_step = MAP_FIRST_STEP;
    BR3_Set_Expected();
}

BR2_Entry& Output_Entry(uint16_t g) {
    if (g >= br.table_count) Internal(__LINE__, "BR2_Output_Branch");
    return br.table[g];
}

uint16_t Referenced_Output_Index(uint16_t g) {
    const BR2_Entry& e = Output_Entry(g);
    if (!(e.flags & (OUT_WRITTEN | OUT_IN_PROGRESS))) Internal(__LINE__, "BP_Index not output");
    // versions up to 6 let a definition refer only to definitions written before it
    if (O96_Output_Version() <= 6 && e.output_index > O96_Type_Count()) SYS_Error(MSG_E117);
    return e.output_index;
}

bool Is_Kind_Leaf(uint8_t code) {
    return (code >= LEAF_WSR_POINTER && code <= LEAF_SCALAR) ||
           (code >= LEAF_UNION && code <= LEAF_POINTER);
}

// The writer decides which kinds the output version has as leaves of their own.
void Write_Leaf(const BR_Leaf_Nd* leaf) {
    uint8_t code = BR_Leaf_Code(leaf), flag = leaf->leaf_byte & LEAF_FLAG;
    uint16_t value = static_cast<uint16_t>(leaf->value);
    bool     bits = (code == LEAF_SBIT || code == LEAF_UBIT) && O96_Output_Version() == 8;
    if (code == LEAF_NIL) O96_Put_Nil_Leaf(flag);
    else if (code == LEAF_TWO_BYTE_SGNINT) O96_Put_Number_Leaf(leaf->value, flag, 2);
    else if (code == LEAF_FOUR_BYTE_SGNINT) O96_Put_Number_Leaf(leaf->value, flag, 4);
    else if (code == LEAF_STRING) O96_Put_String_Leaf(leaf->text, flag);
    else if (code == LEAF_INDEX) O96_Put_Index_Leaf(Referenced_Output_Index(value), flag);
    else if (code == LEAF_REPEAT) O96_Put_Repeat_Leaf(flag);
    else if (bits) O96_Put_Bit_Leaf(code, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), flag);
    else if (Is_Kind_Leaf(code)) O96_Put_Leaf(code, flag);
    else O96_Put_Number_Leaf(code, flag, 1);
}

// Marks g in progress and answers true when its definition is still to be walked in this phase.
bool Enter_Output(uint16_t g, Phase phase) {
    BR2_Entry& e = Output_Entry(g);
    if (phase == Phase::NUMBERING) {
        if (e.flags & OUT_IN_PROGRESS) {
            e.output_index = BR_NO_INDEX;  // a cycle: g is numbered when its own walk ends
            return false;
        }
        if (e.flags & OUT_NUMBERED) return false;
    } else if (e.flags & (OUT_IN_PROGRESS | OUT_WRITTEN)) {
        return false;
    }
    e.flags |= OUT_IN_PROGRESS;
    return true;
}

uint16_t Finish_Output(uint16_t g, Phase phase) {
    BR2_Entry& e = Output_Entry(g);
    if (phase == Phase::NUMBERING) {
        e.output_index = static_cast<uint16_t>(++br.running);
        e.flags |= OUT_NUMBERED;
    } else {
        // references inside a cycle went out with the predicted index, so it must come true
        if (O96_Put_End_Leaf() != e.output_index) Internal(__LINE__, "BR2_Output_Branch");
        e.flags |= OUT_WRITTEN;
    }
    e.flags &= static_cast<uint8_t>(~OUT_IN_PROGRESS);
    return e.output_index;
}

uint16_t Output_Branch(uint16_t g, Phase phase) {
    BR2_Entry& e = Output_Entry(g);
    if (g < BR_FIRST_MODULE_INDEX) {
        e.output_index = g;
        e.flags |= OUT_NUMBERED | OUT_WRITTEN;
        return g;
    }
    if (!Enter_Output(g, phase)) return e.output_index;
    const BR_Branch_Nd* branch = e.branch;  // the table does not grow while types are written
    for (const BR_Leaf_Nd* leaf = branch->first; leaf != nullptr; leaf = leaf->next)
        if (BR_Leaf_Code(leaf) == LEAF_INDEX) Output_Branch(static_cast<uint16_t>(leaf->value), phase);
    if (phase == Phase::WRITING)
        for (const BR_Leaf_Nd* leaf = branch->first; leaf != nullptr && BR_Leaf_Code(leaf) != LEAF_EOB;
             leaf = leaf->next)
            Write_Leaf(leaf);
    return Finish_Output(g, phase);
}
}  // namespace

void BR_Init() {
    Release_Store();
    br = BR_State{};
}

void BR_Make_Predefined() {
    for (const Predefined_Row& row : predefined) {
        BR_Branch_Nd* branch = BR1_New_Branch();
        for (int k = 0; k < row.count; ++k) BR0_Add_Leaf(branch, row.leaves[k], 0, nullptr);
        BR0_Add_Leaf(branch, LEAF_EOB, 0, nullptr);
        BR1_Add(branch);
    }
    // placeholders keep the predefined numbering; an identical module type must not map to them
    while (br.table_count < BR_FIRST_MODULE_INDEX) {
        BR_Branch_Nd* branch = BR1_New_Branch();
        BR0_Add_Leaf(branch, LEAF_NIL, 0, nullptr);
        BR0_Add_Leaf(branch, LEAF_EOB, 0, nullptr);
        BR2_Add_Branch_Ptr(branch);
    }
    Make_Empty_Map();
}

BR_Branch_Nd* BR1_New_Branch() {
    BR_Branch_Nd* branch = br.free_branches;
    if (branch != nullptr) br.free_branches = branch->next;
    else branch = MEM_New<BR_Branch_Nd>();
    *branch = BR_Branch_Nd{};
    branch->global_index = BR_NO_INDEX;
    return branch;
}

void BR1_Free_Branch(BR_Branch_Nd* branch) {
    if (branch == nullptr) return;
    for (BR_Leaf_Nd *leaf = branch->first, *next; leaf != nullptr; leaf = next) {
        next = leaf->next;
        MEM_Free(leaf->text);
        leaf->text = nullptr;
        leaf->next = br.free_leaves;
        br.free_leaves = leaf;
    }
    branch->first = branch->last = nullptr;
    branch->next = br.free_branches;
    br.free_branches = branch;
}

void BR0_Add_Leaf(BR_Branch_Nd* branch, uint8_t leaf_byte, uint32_t value, const char* text) {
    uint8_t code = leaf_byte & 0x7F;
    if (branch == nullptr || (code == LEAF_STRING && text == nullptr))
        Internal(__LINE__, "BR0_Add_Leaf");
    BR_Leaf_Nd* leaf = New_Leaf();
    leaf->leaf_byte = leaf_byte;
    leaf->value = Kept_Value(code, value);
    if (code == LEAF_STRING) leaf->text = MEM_Strdup(text);
    if (branch->last == nullptr) branch->first = leaf;
    else branch->last->next = leaf;
    branch->last = leaf;
}

int BR1_Hash(const BR_Branch_Nd* branch) {
    uint16_t x = 0, h = 0;
    auto mix = [&x, &h](uint16_t v) {
        x = static_cast<uint16_t>(x ^ v);
        h = static_cast<uint16_t>(2 * h + x);
    };
    for (const BR_Leaf_Nd* leaf = branch->first; leaf != nullptr; leaf = leaf->next) {
        uint8_t code = BR_Leaf_Code(leaf);
        // the procedure kinds compare as equal, so they must hash alike
        bool procedure_kind = code == LEAF_VPL_PROCEDURE || code == LEAF_FPL_PROCEDURE;
        mix(procedure_kind ? uint8_t{LEAF_PROCEDURE} : code);
        if (code == LEAF_TWO_BYTE_SGNINT || code == LEAF_INDEX || code == LEAF_FOUR_BYTE_SGNINT)
            mix(static_cast<uint16_t>(leaf->value & 0xFFFF));
        else if (code == LEAF_STRING)
            for (const char* c = leaf->text; *c != '\0'; ++c)
                mix(static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(*c))));
    }
    return h % HASH_SIZE;
}

bool BR1_Branch_Match(const BR_Branch_Nd* a, const BR_Branch_Nd* b) {
    if (a == nullptr || b == nullptr) Internal(__LINE__, "BR1_Branch_Match");
    const BR_Leaf_Nd *la = a->first, *lb = b->first;
    for (; la != nullptr && lb != nullptr; la = la->next, lb = lb->next)
        if (!Same_Leaf(la, lb)) return false;
    return la == nullptr && lb == nullptr;
}

uint16_t BR1_Lookup_Add(BR_Branch_Nd* branch, bool* found) {
    if (branch == nullptr || found == nullptr) Internal(__LINE__, "BR1_Lookup_Add");
    BR_Branch_Nd** link = &br.chains[BR1_Hash(branch)];
    for (; *link != nullptr; link = &(*link)->next) {
        if (!BR1_Branch_Match(*link, branch)) continue;
        if ((*link)->global_index == BR_NO_INDEX) Internal(__LINE__, "BR1_Lookup_Add");
        *found = true;
        return (*link)->global_index;
    }
    *found = false;
    uint16_t g = BR2_Add_Branch_Ptr(branch);
    branch->next = nullptr;
    *link = branch;
    return g;
}

uint16_t BR1_Add(BR_Branch_Nd* branch) {
    if (branch == nullptr) Internal(__LINE__, "BR1_Add");
    uint16_t g = BR2_Add_Branch_Ptr(branch);
    Push_Head(BR1_Hash(branch), branch);
    return g;
}

void BR1_New_Hash(int old_hash, BR_Branch_Nd* branch) {
    if (branch == nullptr || old_hash < 0 || old_hash >= HASH_SIZE) Internal(__LINE__, "BR1_New_Hash");
    BR_Branch_Nd** link = &br.chains[old_hash];
    while (*link != nullptr && *link != branch) link = &(*link)->next;
    if (*link == nullptr) Internal(__LINE__, "BR1_New_Hash");
    *link = branch->next;
    Push_Head(BR1_Hash(branch), branch);
}

uint16_t BR2_Add_Branch_Ptr(BR_Branch_Nd* branch) {
    if (branch == nullptr || br.table_count >= BR_NO_INDEX) Internal(__LINE__, "BR2_Add_Branch_Ptr");
    if (br.table_count == br.table_room) {
        int32_t room = br.table_room == 0 ? TABLE_START : br.table_room + TABLE_STEP;
        br.table = static_cast<BR2_Entry*>(MEM_Realloc(br.table, room * static_cast<int32_t>(sizeof(BR2_Entry))));
        br.table_room = room;
    }
    uint16_t g = static_cast<uint16_t>(br.table_count++);
    br.table[g] = BR2_Entry{branch, BR_NO_INDEX, 0};
    branch->global_index = g;
    return g;
}

BR_Branch_Nd* BR2_Get_Branch_Ptr(uint16_t global_index) {
    if (global_index >= br.table_count) Internal(__LINE__, "BR2_Get_Branch_Ptr");
    return br.table[global_index].branch;
}

int32_t BR2_Count() { return br.table_count; }

// The numbering walk predicts every output index of the closure first, so that a reference
// inside a cycle of types can be written before the type it refers to is finished.
uint16_t BR2_Output_Index(uint16_t global_index) {
    br.running = O96_Type_Count();
    Output_Branch(global_index, Phase::NUMBERING);
    return Output_Branch(global_index, Phase::WRITING);
}

void BR3_Set_Expected() {
    if (br.map == nullptr) Internal(__LINE__, "BR3_Set_Expected");
    for (int32_t i = br.map_count; i < br.map_room; ++i) br.map[i] = BR_NO_INDEX;
}

void BR3_Add_BP_Index(uint16_t global_index) {
    if (br.map == nullptr || global_index >= br.table_count) Internal(__LINE__, "BR3_Add_BP_Index");
    if (br.map_count == br.map_room) Grow_Map();
    br.map[br.map_count++] = global_index;
}

uint16_t BR3_Get_BP_Index(int32_t type_index_offset, uint16_t local_index) {
    if (local_index < BR_FIRST_MODULE_INDEX) return local_index;
    int64_t i = static_cast<int64_t>(type_index_offset) + local_index - BR_FIRST_MODULE_INDEX;
    if (i < 0 || i >= br.map_count || br.map[i] == BR_NO_INDEX) SYS_Fatal(MSG_F218, FIL_Get_Name());
    return br.map[i];
}

int32_t BR3_Map_Count() { return br.map_count; }
int32_t BR3_Map_Room() { return br.map_room; }
void    BR3_Start_Module() { br.module_first = br.table_count; }

// A reference to a later definition of the module can be kept only by a version that allows
// forward references in its output; older versions drop it to the NIL type.
void BR3_Update_Branch(BR_Branch_Nd* branch, int32_t type_index_offset) {
    int32_t defined = br.map_count - type_index_offset;
    if (branch == nullptr || type_index_offset < 0 || defined < 0) Internal(__LINE__, "BR3_Update_Branch");
    for (BR_Leaf_Nd* leaf = branch->first; leaf != nullptr; leaf = leaf->next) {
        if (BR_Leaf_Code(leaf) != LEAF_INDEX || leaf->value < BR_FIRST_MODULE_INDEX) continue;
        if (leaf->value < static_cast<uint32_t>(defined) + BR_FIRST_MODULE_INDEX)
            leaf->value = BR3_Get_BP_Index(type_index_offset, static_cast<uint16_t>(leaf->value));
        else if (INV_Settings().output_version == 8)
            leaf->marks |= BR_MARK_FORWARD;
        else
            leaf->value = 0;
    }
}

void BR3_Resolve_Forward(int32_t type_index_offset) {
    for (int32_t g = br.module_first; g < br.table_count; ++g) {
        BR_Branch_Nd* branch = br.table[g].branch;
        int           old_hash = 0;
        bool          changed = false;
        for (BR_Leaf_Nd* leaf = branch->first; leaf != nullptr; leaf = leaf->next) {
            if (!(leaf->marks & BR_MARK_FORWARD) || leaf->value < BR_FIRST_MODULE_INDEX) continue;
            uint16_t resolved = BR3_Get_BP_Index(type_index_offset, static_cast<uint16_t>(leaf->value));
            if (resolved != leaf->value && !changed) {
                old_hash = BR1_Hash(branch);
                changed = true;
            }
            leaf->value = resolved;
            leaf->marks &= static_cast<uint8_t>(~BR_MARK_FORWARD);
        }
        if (changed) BR1_New_Hash(old_hash, branch);
    }
}
