// m96.cpp: the memory map. Free blocks of one kind stay in ascending address order and never
// overlap; whatever is taken from one kind is also taken from its related kinds, because the
// kinds are overlapping views of the same target memory.
#include "locate/m96.h"

#include <algorithm>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "locate/mdl.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// Keeps a list of free blocks for each memory kind and hands addresses out of it. Ranges come in
// first, together with their demands; absolute segments are then carved out, and other segments
// are placed by first fit in what remains. A committed placement or a reservation that finds its
// block also carves the kinds listed as related. Everything works on one static state, whose
// cursor and direction are shared by the public walks and the carving code, and M96_Initialize
// empties it for the next link.
constexpr uint32_t LOW_64K = 0xFFFF;

// Only the first count entries of kinds are valid. The rest are filler zeros that could be
// mistaken for a kind, so a loop must stop at count.
struct Related {
    int count;
    int kinds[3];
};
// Indexed by kind, so the rows must follow the values of M96_Mem_Kind. The relation is applied one
// step deep: carving ROM_C also carves ROM, but does not go on to the kinds in ROM's own row.
constexpr Related related_kinds[M96_KINDS] = {
    {2, {M96_ROM_C, M96_ROM_D, 0}},               // ROM
    {1, {M96_REGISTER, 0, 0}},                    // RAM
    {1, {M96_RAM, 0, 0}},                         // REGISTER
    {1, {M96_ROM, 0, 0}},                         // ROM_C
    {3, {M96_ROM, M96_REGISTER, M96_RAM}},        // ROM_D
};

// Without INST, an absolute segment that no single block holds is taken out of everything.
constexpr int all_kinds_in_order[M96_KINDS] = {M96_ROM, M96_ROM_C, M96_ROM_D, M96_RAM, M96_REGISTER};

// Indexed by kind, in the same order as related_kinds.
const char* const kind_names[M96_KINDS] = {"ROM", "RAM", "REGISTER", "ROM_C", "ROM_D"};

// Both ends are null when the list is empty. Blocks are linked both ways because placement may
// walk from either end.
struct Free_List {
    M96_Free_Nd* first = nullptr;
    M96_Free_Nd* last = nullptr;
};
struct Demand_List {
    M96_Demand_Nd* first = nullptr;
    M96_Demand_Nd* last = nullptr;
};

// One cursor serves all kinds, and carving moves it too, possibly into the list of a related kind.
// After a committed placement, start a walk again with M96_First_Free or M96_Last_Free. last_start
// and last_end hand the newest range over to M96_Add_Demand.
struct M96_State {
    Free_List      free[M96_KINDS];
    Demand_List    demands[M96_KINDS];
    M96_Free_Nd*   cursor = nullptr;
    M96_Demand_Nd* demand = nullptr;
    bool           up = true;  // direction of the placement under way
    uint32_t       last_start = 0, last_end = 0;
    bool           overlap = false, low_rom = false, low_ram = false;
};
M96_State m96;

[[noreturn]] void Internal(int line, const char* operation) {
    SYS_Fatal(MSG_INTERNAL_ERROR, "m96", line, operation);
}

// Guards the array indexing by kind: a value outside 0 to M96_KINDS - 1 ends the link as an
// internal error.
void Check_Kind(int kind, const char* operation) {
    if (kind < 0 || kind >= M96_KINDS) Internal(__LINE__, operation);
}

// The NULL types have no memory kind: for them every list is empty.
bool Has_List(int kind, const char* operation) {
    if (kind == M96_NO_KIND) return false;
    Check_Kind(kind, operation);
    return true;
}


// The addresses a segment occupies; a segment of size 0 occupies none.
struct Span {
    uint32_t first, last;
    bool     empty;
};
// The last address is clamped so that it cannot wrap: base 0xFFFFFFF0 with size 0x20 leaves room
// 0xF, so last becomes 0xFFFFFFFF. For size 0 the fields first and last mean nothing, and callers
// must test empty before using them.
Span Span_Of(const MOD_Seg_Rec* segment) {
    if (segment->size == 0) return Span{segment->base, segment->base, true};
    uint32_t room = 0xFFFFFFFF - segment->base;
    uint32_t last = segment->size - 1 > room ? 0xFFFFFFFF : segment->base + segment->size - 1;
    return Span{segment->base, last, false};
}

// Must follow every change of start or end, since size is stored and not computed on reading.
void Resize(M96_Free_Nd* block) { block->size = block->end - block->start + 1; }

M96_Free_Nd* New_Block(uint32_t start, uint32_t end) {
    M96_Free_Nd* block = MEM_New<M96_Free_Nd>();
    block->start = start;
    block->end = end;
    Resize(block);
    return block;
}

// Neither sorts nor merges: the caller must pass a block that lies above the present last one.
void Append_Block(Free_List* list, M96_Free_Nd* block) {
    block->prev = list->last;
    block->next = nullptr;
    if (list->last != nullptr) list->last->next = block;
    else list->first = block;
    list->last = block;
}

void Insert_After(Free_List* list, M96_Free_Nd* at, M96_Free_Nd* block) {
    block->prev = at;
    block->next = at->next;
    if (at->next != nullptr) at->next->prev = block;
    else list->last = block;
    at->next = block;
}

// Frees the block as well, so a caller that walks on must have read its neighbours beforehand.
void Remove_Block(Free_List* list, M96_Free_Nd* block) {
    if (block->prev != nullptr) block->prev->next = block->next;
    else list->first = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    else list->last = block->prev;
    MEM_Free(block);
}

void Free_All(Free_List* list) {
    for (M96_Free_Nd *b = list->first, *next; b != nullptr; b = next) {
        next = b->next;
        MEM_Free(b);
    }
    *list = Free_List{};
}

// A 16-bit model has no address that a type could not reach. Of the types' lower bounds only the
// top-page code's is above 0.
uint32_t Eff_Start(const M96_Free_Nd* block, int seg_type) {
    // In a 24-bit model the type's lower bound can raise the start above the block's end; Fit then
    // finds the usable part empty.
    if (MDL_Is_24_Bit()) return std::max(block->start, O96_Seg_Type(seg_type)->lower);
    return block->start;
}

uint32_t Eff_End(const M96_Free_Nd* block, int seg_type) {
    // Types marked near_24 stop at 0xFFFF in a 24-bit model. For a block that lies wholly higher,
    // the result is below its start, which again means that nothing is usable.
    if (MDL_Is_24_Bit() && O96_Seg_Type(seg_type)->near_24) return std::min(block->end, LOW_64K);
    return block->end;
}

// Clips the block to the type's reach and to low..high, then rounds the start up to the alignment.
// For block 0x1A..0x1FFF, size 6 and align code 2 (mask 3), s is 0x1C and e is 0x1FFF. Searching
// up gives base 0x1C; searching down gives 0x1FFA rounded down to 0x1FF8. That rounding cannot
// fall below s, because s is itself aligned and the size was checked against it. On failure *base
// is left alone.
bool Fit(const M96_Free_Nd* block, const MOD_Seg_Rec* segment, uint32_t low, uint32_t high, bool up, uint32_t* base) {
    int      t = segment->seg_id & 0x1F;
    uint32_t mask = M96_Align_Mask(segment->align);
    uint32_t s = (std::max(Eff_Start(block, t), low) + mask) & ~mask;
    uint32_t e = std::min(Eff_End(block, t), high);
    if (s > e || e - s + 1 < segment->size) return false;
    *base = up ? s : (e - segment->size + 1) & ~mask;
    return true;
}

// Takes first..last out of one block that it overlaps; the cursor moves as a walk in the
// current direction expects.
void Carve_Block(int kind, M96_Free_Nd* block, uint32_t first, uint32_t last) {
    if (last < block->start || first > block->end) Internal(__LINE__, "M96_Carve_Current");
    Free_List* list = &m96.free[kind];
    m96.cursor = block;
    // The block is used up. The cursor must leave it before Remove_Block frees it.
    if (first <= block->start && last >= block->end) {
        m96.cursor = m96.up ? block->next : block->prev;
        Remove_Block(list, block);
        return;
    }
    // Here last lies below the block's end, so last + 1 stays inside the block.
    if (first <= block->start) {
        block->start = last + 1;
    } else if (last < block->end) {
        // The upper remainder is created before the block is trimmed, because it needs the old
        // end. Taking 0x3000..0x30FF out of 0x2000..0xFFFF leaves 0x2000..0x2FFF and a new block
        // 0x3100..0xFFFF.
        Insert_After(list, block, New_Block(last + 1, block->end));
        block->end = first - 1;
        if (!m96.up) m96.cursor = block->prev;
    } else {
        block->end = first - 1;
    }
    Resize(block);
}

// Every block that overlaps first..last, in ascending order, each carved once.
void Carve_Kind(int kind, uint32_t first, uint32_t last) {
    M96_Free_Nd* block = m96.free[kind].first;
    while (block != nullptr && block->end < first) block = block->next;
    while (block != nullptr && block->start <= last) {
        // Read before carving, which may free the block. A remainder split off behind it starts
        // above last, so skipping it loses nothing.
        M96_Free_Nd* next = block->next;
        Carve_Block(kind, block, first, last);
        block = next;
    }
}

// Leaves the list of kind itself untouched; the caller carves that one separately.
void Carve_Related_Span(int kind, uint32_t first, uint32_t last) {
    const Related& r = related_kinds[kind];
    for (int k = 0; k < r.count; ++k) Carve_Kind(r.kinds[k], first, last);
}

// Since blocks ascend without overlap, this is the one block that can contain address. It may also
// start above address, so callers still have to check its start.
M96_Free_Nd* First_Ending_At_Or_After(int kind, uint32_t address) {
    M96_Free_Nd* block = m96.free[kind].first;
    while (block != nullptr && block->end < address) block = block->next;
    return block;
}

// REGISTER is left out of the comparison. Two inclusive ranges overlap when each starts no later
// than the other ends.
bool Overlaps_Other_Kinds(int kind, uint32_t start, uint32_t end) {
    for (int other : {M96_ROM, M96_RAM, M96_ROM_C, M96_ROM_D}) {
        if (other == kind) continue;
        for (const M96_Free_Nd* b = m96.free[other].first; b != nullptr; b = b->next)
            if (start <= b->end && b->start <= end) return true;
    }
    return false;
}

// Records findings as flags that stay set until M96_Initialize; only a malformed register range is
// fatal.
void Check_New_Range(int kind, uint32_t start, uint32_t end) {
    switch (kind) {
        case M96_ROM:
        case M96_ROM_C:
            if (start < 0x1A) m96.low_rom = true;
            break;
        case M96_RAM:
        case M96_ROM_D:
            if (start < 0x1A) m96.low_ram = true;
            break;
        default:  // REGISTER: whole register pages, the first one may begin above the SFRs
            // 0x1A..0xFF and 0x100..0x17F both pass: each begins at 0x1A or on a multiple of 0x80,
            // and each end has its low seven bits set.
            if ((start != 0x1A && start % 0x80 != 0) || (end & 0x7F) != 0x7F) SYS_Fatal(MSG_F242, start, end);
            if (start < 0x1A) m96.low_ram = true;
            return;
    }
    if (Overlaps_Other_Kinds(kind, start, end)) m96.overlap = true;
}

M96_Free_Nd* Cursor(const char* operation) {
    if (m96.cursor == nullptr) Internal(__LINE__, operation);
    return m96.cursor;
}

M96_Demand_Nd* Demand(const char* operation) {
    if (m96.demand == nullptr) Internal(__LINE__, operation);
    return m96.demand;
}
}  // namespace

// Also frees the old map: the tests run many links in one process.
void M96_Initialize() {
    for (Free_List& list : m96.free) Free_All(&list);
    for (Demand_List& list : m96.demands) {
        for (M96_Demand_Nd *d = list.first, *next; d != nullptr; d = next) {
            next = d->next;
            MEM_Free(d);
        }
    }
    // Comes last, because it overwrites the list heads through which the nodes above are freed. It
    // also clears the cursors and the flags.
    m96 = M96_State{};
}

// Ranges of one kind must arrive in ascending order; a reversed or overlapping one is fatal. The
// range is remembered as given, so a demand added next covers just that range even when the block
// is merged with its neighbour.
void M96_Add_Free_Mem_Block(int kind, uint32_t start, uint32_t end) {
    Check_Kind(kind, "M96_Add_Free_Mem_Block");
    m96.last_start = start;
    m96.last_end = end;
    if (end < start) SYS_Fatal(MSG_F221, start, end);
    Free_List* list = &m96.free[kind];
    if (list->last != nullptr && list->last->end >= start) SYS_Fatal(MSG_F221, list->last->end, start);
    Check_New_Range(kind, start, end);
    // Adjoining ranges become one block, so that a segment may lie across the seam: 0x2000..0x2FFF
    // and 0x3000..0x3FFF end as 0x2000..0x3FFF. start - 1 cannot wrap here, since start 0 with a
    // block already listed has failed the check above.
    if (list->last != nullptr && list->last->end == start - 1) {
        list->last->end = end;
        Resize(list->last);
    } else {
        Append_Block(list, New_Block(start, end));
    }
}

// Call it right after adding the range it belongs to, as the next M96_Add_Free_Mem_Block replaces
// the remembered range.
void M96_Add_Demand(int kind, IDN_Nd* module, uint16_t mask) {
    Check_Kind(kind, "M96_Add_Demand");
    M96_Demand_Nd* d = MEM_New<M96_Demand_Nd>();
    d->module = module;
    d->start = m96.last_start;
    d->end = m96.last_end;
    d->mask = mask;
    Demand_List* list = &m96.demands[kind];
    if (list->last != nullptr) list->last->next = d;
    else list->first = d;
    list->last = d;
}

// The model must have been selected before, because the second ROM range depends on it. The stack
// demand has to follow the RAM block directly to pick up 0x1A..0x1FFF, and not the register range
// added later.
void M96_Install_Default_Map(bool rom_given, bool ram_given, bool registers_given, IDN_Nd* stack_module) {
    if (!rom_given) {
        M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0xFFFF);
        if (MDL_Is_24_Bit()) M96_Add_Free_Mem_Block(M96_ROM, 0xFF2000, 0xFFFFFF);
    }
    if (!ram_given) {
        M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
        M96_Add_Demand(M96_RAM, stack_module, 0x0002);
    }
    if (!registers_given) M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0xFF);
}

// Codes 1, 2 and 3 mean alignment to 2, 4 and 8 bytes; other codes give mask 0, which leaves an
// address unchanged.
uint32_t M96_Align_Mask(int align_code) {
    switch (align_code) {
        case 1: return 1;
        case 2: return 3;
        case 3: return 7;
        default: return 0;
    }
}

const char* M96_Kind_Name(int kind) { return kind >= 0 && kind < M96_KINDS ? kind_names[kind] : "UNKNOWN"; }

void M96_First_Free(int kind) {
    Check_Kind(kind, "M96_First_Free");
    m96.cursor = m96.free[kind].first;
}
void M96_Last_Free(int kind) {
    Check_Kind(kind, "M96_Last_Free");
    m96.cursor = m96.free[kind].last;
}
// Stepping off the last block leaves the cursor null, which M96_Free_At_End reports. A further
// step or read is an internal error, so test for the end first.
void     M96_Set_Next_Free() { m96.cursor = Cursor("M96_Set_Next_Free")->next; }
void     M96_Set_Prev_Free() { m96.cursor = Cursor("M96_Set_Prev_Free")->prev; }
bool     M96_Free_At_End() { return m96.cursor == nullptr; }
uint32_t M96_Get_Free_Start_Addr() { return Cursor("M96_Get_Free_Start_Addr")->start; }
uint32_t M96_Get_Free_End_Addr() { return Cursor("M96_Get_Free_End_Addr")->end; }
uint32_t M96_Get_Free_Size() { return Cursor("M96_Get_Free_Size")->size; }

void M96_First_Demand(int kind) {
    Check_Kind(kind, "M96_First_Demand");
    m96.demand = m96.demands[kind].first;
}
// Demands have a cursor of their own, so walking them does not disturb a walk over free blocks.
void     M96_Next_Demand() { m96.demand = Demand("M96_Next_Demand")->next; }
bool     M96_Demand_At_End() { return m96.demand == nullptr; }
IDN_Nd*  M96_Get_Demand_Module() { return Demand("M96_Get_Demand_Module")->module; }
uint32_t M96_Get_Demand_Start_Addr() { return Demand("M96_Get_Demand_Start_Addr")->start; }
uint32_t M96_Get_Demand_End_Addr() { return Demand("M96_Get_Demand_End_Addr")->end; }
uint16_t M96_Get_Demand_Mask() { return Demand("M96_Get_Demand_Mask")->mask; }

uint32_t M96_Eff_Start(int seg_type) { return Eff_Start(Cursor("M96_Eff_Start"), seg_type); }
uint32_t M96_Eff_End(int seg_type) { return Eff_End(Cursor("M96_Eff_End"), seg_type); }

bool M96_Fit_In_Block(const MOD_Seg_Rec* segment, uint32_t low, uint32_t high, bool up, uint32_t* base) {
    return Fit(Cursor("M96_Fit_In_Block"), segment, low, high, up, base);
}

// False with a changed size means the type's bounds were broken; false with the same size means no
// free block holds the segment. A base outside the bounds sets size to 0. A segment that runs past
// them is cut: with upper bound 0xFFFF, base 0xFF00 and size 0x200 the size becomes 0x100. The map
// itself is not changed.
bool M96_Check_Abs_Fit(int kind, int seg_type, uint32_t base, uint32_t* size) {
    const O96_Seg_Type_Info* a = O96_Seg_Type(seg_type);
    if (base < a->lower || base > a->upper) {
        *size = 0;
        return false;
    }
    uint32_t end = base + *size - 1;
    if (end > a->upper || end < base) {
        *size = a->upper - base + 1;
        return false;
    }
    if (Has_List(kind, "M96_Check_Abs_Fit")) {
        const M96_Free_Nd* block = First_Ending_At_Or_After(kind, base);
        // The segment must lie inside a single block, counting only the part its type can reach.
        if (block != nullptr && Eff_Start(block, seg_type) <= base && Eff_End(block, seg_type) >= end) return true;
    }
    // IGNOREABS accepts non-overlay segments in RAM or registers below 0x2000 although the map has
    // no free block for them.
    return INV_Settings().IGNOREABS && (seg_type & SEG_TYPE_MASK) != SEG_OVRLY && (kind == M96_RAM || kind == M96_REGISTER) &&
           end < 0x2000;
}

// Takes the first block that fits, from the bottom or the top of the list according to BOTTOMUP
// and the segment type. The base is stored in the segment even when commit is false; commit
// decides only whether the map gives up the addresses. When nothing fits, the segment keeps its
// old base.
bool M96_Place(int kind, MOD_Seg_Rec* segment, uint32_t low, uint32_t high, bool commit) {
    m96.up = INV_Settings().BOTTOMUP || O96_Seg_Type(segment->seg_id)->up;
    if (!Has_List(kind, "M96_Place")) return false;
    const Free_List& list = m96.free[kind];
    for (M96_Free_Nd* b = m96.up ? list.first : list.last; b != nullptr; b = m96.up ? b->next : b->prev) {
        uint32_t base = 0;
        if (b->end < low || high < b->start || !Fit(b, segment, low, high, m96.up, &base)) continue;
        segment->base = base;
        if (commit) {
            Span span = Span_Of(segment);
            if (!span.empty) {
                // Carving may free b, so the loop must not go on after this; the return below sees
                // to that.
                Carve_Block(kind, b, span.first, span.last);
                Carve_Related_Span(kind, span.first, span.last);
            }
        }
        return true;
    }
    return false;
}

// Tries the strictest case first: a segment inside one usable block is taken from its own kind and
// the related ones. Otherwise INST limits the carving to those same kinds, wherever they overlap
// the segment, and without INST every kind is carved.
void M96_Reserve_Abs(int kind, const MOD_Seg_Rec* segment) {
    m96.up = true;
    Span span = Span_Of(segment);
    if (span.empty) return;
    if (Has_List(kind, "M96_Reserve_Abs")) {
        M96_Free_Nd* block = First_Ending_At_Or_After(kind, span.first);
        if (block != nullptr && span.first >= Eff_Start(block, segment->seg_id) &&
            Eff_End(block, segment->seg_id) >= span.last) {
            Carve_Block(kind, block, span.first, span.last);
            Carve_Related_Span(kind, span.first, span.last);
            return;
        }
        if (INV_Settings().INST) {
            Carve_Kind(kind, span.first, span.last);
            Carve_Related_Span(kind, span.first, span.last);
            return;
        }
    } else if (INV_Settings().INST) {
        return;  // no kind of its own, and nothing related
    }
    for (int k : all_kinds_in_order) Carve_Kind(k, span.first, span.last);
}

// Takes the segment from its own kind alone; M96_Carve_Related is the counterpart for the related
// kinds.
void M96_Carve_Range(int kind, const MOD_Seg_Rec* segment) {
    Span span = Span_Of(segment);
    if (span.empty || !Has_List(kind, "M96_Carve_Range")) return;
    Carve_Kind(kind, span.first, span.last);
}

void M96_Carve_Related(int kind, const MOD_Seg_Rec* segment) {
    Span span = Span_Of(segment);
    if (span.empty || !Has_List(kind, "M96_Carve_Related")) return;
    Carve_Related_Span(kind, span.first, span.last);
}

// An empty range (low above high) takes nothing: it arises when the global registers end
// right at a window boundary.
void M96_Remove_Reg_Range(uint32_t low, uint32_t high, bool register_only) {
    if (low > high) return;
    Carve_Kind(M96_REGISTER, low, high);
    // With register_only the addresses stay available as ordinary RAM.
    if (!register_only) Carve_Kind(M96_RAM, low, high);
}

bool M96_Has_Upper_Regs() {
    for (const M96_Free_Nd* b = m96.free[M96_REGISTER].first; b != nullptr; b = b->next)
        if (b->end > 0xFF) return true;
    return false;
}

namespace {
// Cuts one block above 0xFF into aligned windows of w bytes at the end of the register list;
// what the rounding leaves over is dropped.
void Cut_Windows(Free_List* list, const M96_Free_Nd* block, uint32_t w) {
    // Rounds the start up and the end down, which works by masking because w is a power of two.
    // For 0x105..0x17F and w 32, start is 0x120 and past is 0x180, giving windows at 0x120, 0x140
    // and 0x160. They stay separate blocks, so no segment placed later can cross a window
    // boundary.
    uint32_t start = (block->start + w - 1) & ~(w - 1);
    uint32_t past = (block->end + 1) & ~(w - 1);
    if (start >= past) return;
    uint32_t size = past - start;
    // Stops with one window left, which is appended after the loop; size remains a multiple of w
    // throughout.
    for (; size > w; start += w) {
        Append_Block(list, New_Block(start, start + w - 1));
        size -= w;
        if (size < w) Internal(__LINE__, "Window_Free_List->Size");
    }
    Append_Block(list, New_Block(start, start + w - 1));
}
}  // namespace

// Leaves registers up to 0xFF as they are and replaces the upper blocks by windows.
void M96_Make_Windows(int window_size) {
    if (window_size != 32 && window_size != 64 && window_size != 128) Internal(__LINE__, "M96_Make_Windows");
    Free_List*   list = &m96.free[M96_REGISTER];
    M96_Free_Nd* block = First_Ending_At_Or_After(M96_REGISTER, 0xFF);
    if (block == nullptr) return;
    // A block that starts above 0xFF is windowed like the rest of the upper space.
    M96_Free_Nd* low_last = block->start >= 0x100 ? block->prev : block;
    // A block across the boundary is split first: 0x80..0x17F becomes 0x80..0xFF and 0x100..0x17F,
    // and only the second part is windowed.
    if (low_last == block && block->end >= 0x100) {
        Insert_After(list, block, New_Block(0x100, block->end));
        block->end = 0xFF;
        Resize(block);
    }
    // The upper blocks are unhooked before any cutting, so that Cut_Windows can append to a list
    // ending at low_last. They are handled in ascending order, which keeps the rebuilt list
    // ascending.
    M96_Free_Nd* detached = low_last != nullptr ? low_last->next : list->first;
    if (low_last != nullptr) low_last->next = nullptr;
    else list->first = nullptr;
    list->last = low_last;
    for (M96_Free_Nd *d = detached, *next; d != nullptr; d = next) {
        next = d->next;
        Cut_Windows(list, d, static_cast<uint32_t>(window_size));
        MEM_Free(d);
    }
    m96.cursor = nullptr;  // it may have pointed at a detached block
}

// Free memory ends within the 16 MB address space, so no block reaches past this range.
void M96_Largest_Ram(uint32_t* start, uint32_t* size) { M96_Largest_Ram_In(0, 0xFFFFFF, start, size); }

// Considers only the part of each block inside low..high. Among equal sizes the lowest address
// wins, and a size of 0 means that no RAM lies in the range.
void M96_Largest_Ram_In(uint32_t low, uint32_t high, uint32_t* start, uint32_t* size) {
    *start = 0;
    *size = 0;
    for (const M96_Free_Nd* b = m96.free[M96_RAM].first; b != nullptr; b = b->next) {
        if (b->end < low || high < b->start) continue;
        uint32_t s = std::max(b->start, low), e = std::min(b->end, high);
        if (e - s + 1 <= *size) continue;
        *start = s;
        *size = e - s + 1;
    }
}

bool M96_Overlap_Flag() { return m96.overlap; }
bool M96_Low_Rom_Flag() { return m96.low_rom; }
bool M96_Low_Ram_Flag() { return m96.low_ram; }
