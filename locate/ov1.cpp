// ov1.cpp: overlay analysis. The control's tree becomes a call matrix over the modules it names;
// cycles are condensed into chains, so that offsets can follow the calls: a module's overlay
// segment lies after those of all its callers, and modules on different paths share addresses.
// Whole blocks of such segments are placed at once, pass after pass, until no block is placed.
#include "locate/ov1.h"

#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "omf96/o96seg.h"
#include "support/mem.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct OV1_Chain {
    OVL_Tree_Nd* head;
    OVL_Tree_Nd* tail;
};

struct OV1_State {
    int                              n = 0;
    int                              seg_type = 3;
    int                              kind = M96_REGISTER;
    std::vector<IDN_Nd*>             modules;  // index to module
    std::unordered_map<IDN_Nd*, int> index_of;
    std::vector<uint8_t>             calls;  // OV1_Call_Matrix: (x, y) set when x calls y
    std::vector<uint8_t>             visited;
    std::vector<int>                 finish;
    std::vector<int>                 component;
    std::vector<int>                 in_degree;
    std::vector<int>                 reached;
    std::vector<uint16_t>            carried;  // the callers' end a placed or empty segment passes on
    std::vector<MOD_Seg_Rec*>        seg;
    std::vector<MOD_Seg_Rec*>        empty_records;
    std::vector<int>                 first, last, prev;  // per component
    std::vector<int>                 queue;
    std::vector<int>                 order;  // module indexes being sorted, plus the spare slot
    int                              finish_count = 0;
    uint8_t                          align = 0;  // the largest alignment code of a pass
};
OV1_State ov1;

[[noreturn]] void Internal(int line, const char* what) { SYS_Fatal(MSG_INTERNAL_ERROR, "ov1", line, what); }

uint8_t& Call(int x, int y) {
    if (x < 0 || x >= ov1.n) Internal(__LINE__, "Unexpected X value");
    if (y < 0 || y >= ov1.n) Internal(__LINE__, "Unexpected Y value");
    return ov1.calls[static_cast<size_t>(x) * static_cast<size_t>(ov1.n) + static_cast<size_t>(y)];
}

// Indexes in order of first appearance, in the same post-order as the linking walk below, so
// that the matrix can be sized before any call is entered.
void Number_Modules(OVL_Tree_Nd* node) {
    if (node == nullptr) Internal(__LINE__, "Unexpected NULL pointer");
    if (node->kind == OVL_SEQUENCE || node->kind == OVL_ALTERNATIVE) {
        Number_Modules(node->left);
        Number_Modules(node->right);
        return;
    }
    if (node->kind != OVL_MODULE) Internal(__LINE__, "Unknown OV1 Node type");
    if (node->module == nullptr) Internal(__LINE__, "Unexpected NULL pointer");
    auto found = ov1.index_of.find(node->module);
    if (found != ov1.index_of.end()) {
        node->index = found->second;
        return;
    }
    node->index = static_cast<int>(ov1.modules.size());
    ov1.index_of.emplace(node->module, node->index);
    ov1.modules.push_back(node->module);
}

void Enter_Calls(const OV1_Chain& callers, const OV1_Chain& callees) {
    for (OVL_Tree_Nd* x = callers.head; x != nullptr; x = x->chain) {
        if (x->kind != OVL_MODULE) Internal(__LINE__, "Not a module node");
        for (OVL_Tree_Nd* y = callees.head; y != nullptr; y = y->chain) {
            if (y->kind != OVL_MODULE) Internal(__LINE__, "Not a module node");
            Call(x->index, y->index) = 1;
        }
    }
}

// A sequence says that every module of its left side calls every module of its right side.
OV1_Chain Index_Tree(OVL_Tree_Nd* node) {
    if (node->kind == OVL_MODULE) {
        node->chain = nullptr;
        return OV1_Chain{node, node};
    }
    OV1_Chain left = Index_Tree(node->left);
    OV1_Chain right = Index_Tree(node->right);
    if (node->kind == OVL_SEQUENCE) Enter_Calls(left, right);
    left.tail->chain = right.head;
    return OV1_Chain{left.head, right.tail};
}

void Search_Callees(int v) {
    ov1.visited[v] = 1;
    for (int w = 0; w < ov1.n; ++w)
        if (Call(v, w) != 0 && ov1.visited[w] == 0) Search_Callees(w);
    ov1.finish[v] = ov1.finish_count++;
}

void Search_Callers(int v, int comp) {
    ov1.visited[v] = 1;
    ov1.component[v] = comp;
    for (int u = 0; u < ov1.n; ++u)
        if (Call(u, v) != 0 && ov1.visited[u] == 0) Search_Callers(u, comp);
}

bool Later_Finish(int i, int j) { return ov1.finish[ov1.order[i]] > ov1.finish[ov1.order[j]]; }
bool Lower_Base(int i, int j) { return ov1.seg[ov1.order[i]]->base < ov1.seg[ov1.order[j]]->base; }
void Order_Move(int from, int to) { ov1.order[to] = ov1.order[from]; }

void Sort_Order(UTL_Before before) {
    ov1.order.clear();
    for (int i = 0; i < ov1.n; ++i) ov1.order.push_back(i);
    ov1.order.push_back(0);
    UTL_Heap_Sort(ov1.n, before, Order_Move);
    ov1.order.pop_back();
}

int Find_Components() {
    ov1.visited.assign(ov1.n, 0);
    for (int v = 0; v < ov1.n; ++v)
        if (ov1.visited[v] == 0) Search_Callees(v);
    Sort_Order(Later_Finish);
    ov1.visited.assign(ov1.n, 0);
    int count = 0;
    for (int v : ov1.order)
        if (ov1.visited[v] == 0) Search_Callers(v, count++);
    return count;
}

// Calls between components go from the last member of one to the first of the other; inside
// a component the members call one another in index order. No cycle is left.
void Condense(int components) {
    ov1.first.assign(components, -1);
    ov1.last.assign(components, -1);
    for (int i = 0; i < ov1.n; ++i) {
        int c = ov1.component[i];
        if (ov1.first[c] < 0) ov1.first[c] = i;
        ov1.last[c] = i;
    }
    ov1.prev = ov1.first;
    for (int i = 0; i < ov1.n; ++i) {
        int c = ov1.component[i];
        for (int j = 0; j < ov1.n; ++j) {
            if (Call(i, j) == 0) continue;
            Call(i, j) = 0;
            if (c != ov1.component[j]) Call(ov1.last[c], ov1.first[ov1.component[j]]) = 1;
        }
        if (i == ov1.first[c]) continue;
        Call(ov1.prev[c], i) = 1;
        ov1.prev[c] = i;
    }
}

// A module without a segment still to place stands in with an empty placed record, which passes
// its callers' end on to its callees.
void Take_Segments() {
    ov1.seg.clear();
    for (int i = 0; i < ov1.n; ++i) {
        MOD_Seg_Rec* seg = MOD_Get_Segment(ov1.modules[i], ov1.seg_type);
        if (seg->size == 0 || seg->state != 0) {
            seg = MEM_New<MOD_Seg_Rec>();
            *seg = MOD_Seg_Rec{static_cast<uint8_t>(ov1.seg_type), 0, 0, 1, 0, ov1.modules[i]};
            ov1.empty_records.push_back(seg);
        }
        ov1.seg.push_back(seg);
    }
    ov1.in_degree.assign(ov1.n, 0);
    for (int x = 0; x < ov1.n; ++x)
        for (int y = 0; y < ov1.n; ++y) ov1.in_degree[y] += Call(x, y);
}

void Start_Pass() {
    ov1.reached.assign(ov1.n, 0);
    ov1.carried.assign(ov1.n, 0);
    ov1.queue.clear();
    ov1.align = 0;
    for (int i = 0; i < ov1.n; ++i) {
        if (ov1.in_degree[i] == 0) ov1.queue.push_back(i);
        MOD_Seg_Rec* seg = ov1.seg[i];
        if (seg->state != 0) continue;
        seg->base = 0;
        if (seg->align > ov1.align) ov1.align = seg->align;
    }
}

void Pass_End_To(int k, uint16_t end, bool failed) {
    MOD_Seg_Rec* callee = ov1.seg[k];
    if (failed) callee->state = 2;
    if (callee->state == 0) {
        uint32_t mask = M96_Align_Mask(callee->align);
        uint32_t base = (end + mask) & ~mask;
        if (base > 0xFFFF) callee->state = 2;
        else if (base > callee->base) callee->base = base;
    } else if (end > ov1.carried[k]) {
        ov1.carried[k] = end;
    }
    if (++ov1.reached[k] == ov1.in_degree[k]) ov1.queue.push_back(k);
}

// Relative bases in call order: a module is visited once all its callers have been.
void Relative_Bases() {
    for (size_t q = 0; q < ov1.queue.size(); ++q) {
        int          m = ov1.queue[q];
        MOD_Seg_Rec* seg = ov1.seg[m];
        uint16_t     end = ov1.carried[m];
        if (seg->state == 0) {
            uint32_t full = seg->base + seg->size;
            end = static_cast<uint16_t>(full);
            if (full > 0xFFFF) seg->state = 2;
        }
        for (int k = 0; k < ov1.n; ++k)
            if (Call(m, k) != 0) Pass_End_To(k, end, seg->state == 2);
    }
}

bool Find_Window_Base(MOD_Seg_Rec* seg) {
    uint8_t align = seg->align;
    seg->align = ov1.align;  // the block as a whole needs the strictest alignment of its members
    bool found = M96_Place(ov1.kind, seg, 0, 0xFFFF, false);
    seg->align = align;
    return found;
}

// Places the block that starts with the lowest unplaced offset: each following segment keeps its
// offset from the block's base while it still fits; the block is then taken out of memory.
bool OV1_Place_Window() {
    Sort_Order(Lower_Base);
    int k = 0;
    while (k < ov1.n && ov1.seg[ov1.order[k]]->state != 0) ++k;
    if (k == ov1.n) return false;
    MOD_Seg_Rec* lead = ov1.seg[ov1.order[k]];
    if (!Find_Window_Base(lead)) return false;
    uint32_t base = lead->base;
    uint32_t end = base + lead->size - 1;
    lead->state = 1;
    for (++k; k < ov1.n; ++k) {
        MOD_Seg_Rec* seg = ov1.seg[ov1.order[k]];
        if (seg->state != 0) continue;
        uint32_t candidate = seg->base + base;
        uint32_t size = seg->size;  // the check may shorten what it is given
        if (candidate > 0xFFFF || !M96_Check_Abs_Fit(ov1.kind, 3, candidate, &size)) break;
        seg->base = candidate;
        seg->state = 1;
        if (candidate + seg->size - 1 > end) end = candidate + seg->size - 1;
    }
    MOD_Seg_Rec block{3, base, end - base + 1, 1, ov1.align, nullptr};
    M96_Reserve_Abs(ov1.kind, &block);
    ALC_Raise_Max_Overlay_Reg(static_cast<uint16_t>(end));
    return true;
}

void Release() {
    for (MOD_Seg_Rec* seg : ov1.empty_records) MEM_Free(seg);
    ov1 = OV1_State{};
}
}  // namespace

void OV1_Analyse(bool data) {
    ov1 = OV1_State{};
    ov1.seg_type = !data ? SEG_OVRLY : (MDL_Far_Data() ? SEG_OFARDATA : SEG_ODATA);
    ov1.kind = data ? M96_RAM : M96_REGISTER;
    OVL_Tree_Nd* tree = INV_Overlay_Tree(data ? INV_OVERLAY_DATA : INV_OVERLAY_REG);
    if (tree != nullptr) Number_Modules(tree);
    ov1.n = static_cast<int>(ov1.modules.size());
    if (ov1.n == 0) return;
    ov1.calls.assign(static_cast<size_t>(ov1.n) * static_cast<size_t>(ov1.n), 0);
    ov1.finish.assign(ov1.n, 0);
    ov1.component.assign(ov1.n, 0);
    Index_Tree(tree);
    Condense(Find_Components());
    Take_Segments();
    for (bool placed = true; placed; placed = OV1_Place_Window()) {
        Start_Pass();
        Relative_Bases();
    }
    // Segments still unplaced, those whose offsets wrapped past 16 bits too, are left to the
    // ordinary allocation of their type, which places them elsewhere or reports them; a wrapped
    // offset is no address.
    for (MOD_Seg_Rec* seg : ov1.seg) {
        if (seg->size == 0) continue;
        if (seg->state == 2) {
            seg->state = 0;
            seg->base = 0;
        }
        if (seg->state != 0) ALC_Append_Seg(seg);
    }
    Release();
}
