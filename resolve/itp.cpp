// itp.cpp: symbol resolution after allocation. Offsets become addresses in one place
// (ITP_Offset_Address, which pass 2 uses too): a stack offset counts down from the top of the
// stack, a module's own stack (type 11) counts up from its base, and while the stack is not
// located nothing in it moves.
#include "resolve/itp.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "print/lst.h"
#include "print/syl.h"
#include "support/sys.h"
#include "support/utl.h"
#include "types/br.h"

namespace {
struct ITP_State {
    const char* owner = "";       // the symbol warning 16 names
    uint16_t    ext_counter = 0;  // output external numbers given so far
    std::vector<const EXP_Node*> expanding;  // the public definitions an output tree is inside
};
ITP_State itp;

// The symbols of a list lie all over memory in a big link: the next one is asked for while the
// current one is worked on.
IDN_Nd* Next_Symbol_Ahead(IDN_Nd* s) {
    IDN_Nd* next = SYM_Record(s)->next;
    UTL_Prefetch(next, IDN_NODE_SPAN);
    return next;
}

bool Is_Symbol(const IDN_Nd* node) { return node != nullptr && node->kind == IDN_SYMBOL; }

// Base and size that an offset of segment type t counts from; false while the stack is not located.
bool Segment_Frame(IDN_Nd* module, int t, uint32_t* base, uint32_t* size) {
    if (t == SEG_STACK) {
        if (!ALC_Stack_Located()) return false;
        *base = ALC_Top_Of_Stack();
        *size = PS1_Stack().size;
    } else if (t == SEG_STACK_OWN) {
        *base = ALC_Stack_Base();
        *size = PS1_Stack().size;
    } else {
        const MOD_Seg_Rec* seg = MOD_Get_Segment(module, t);
        *base = seg->base;
        *size = seg->size;
    }
    return true;
}

// Stack offsets are negative: they must not reach below the stack's bottom.
bool Out_Of_Segment(int t, uint32_t size, uint32_t offset) {
    if (size == 0) return true;
    return t == SEG_STACK ? size < 0U - offset : size < offset;
}

void Relocate_Leaf(EXP_Value* v, IDN_Nd* module) {
    int t = v->seg & SEG_TYPE_MASK;
    if (!ITP_Offset_Address(module, t, itp.owner, &v->value)) return;
    v->seg = static_cast<uint8_t>(t == SEG_STACK_OWN ? SEG_STACK : v->seg & ~SEG_RELOCATABLE);
}

void Relocate_Nodes(EXP_Node* node, IDN_Nd* module) {
    if (node == nullptr) return;
    EXP_Value* v = EXP_Val(node);
    if (v->kind == EXP_OPERATOR) {
        Relocate_Nodes(node->left, module);
        Relocate_Nodes(node->right, module);
    } else if (v->kind == EXP_ADDRESS && (v->seg & SEG_RELOCATABLE) != 0) {
        Relocate_Leaf(v, module);
    }
}

void Write_Module_Externals(IDN_Nd* module) {
    bool absstack = INV_Settings().ABSSTACK;
    for (IDN_Nd *s = MOD_Record(module)->ext_list, *next; Is_Symbol(s); s = next) {
        next = Next_Symbol_Ahead(s);
        SYM_Set_Current(s);
        if (SYM_Is_Public(s)) continue;
        bool wsr = strcmp(s->name, "?WSR") == 0;
        // pass 2 gives ?WSR its value wherever it is used
        if (wsr && absstack) continue;
        O96_Put_Ext_Def(SYM_Get_Seg_Id(), s->name, BR2_Output_Index(SYM_Get_Symbol_Type()));
        SYM_Set_Current(s);
        SYM_Set_Ext_Id(itp.ext_counter++);
        if (!wsr) SYS_Warning(MSG_W2, s->name, MOD_File_Of(module)->name, module->name);
    }
}

void Relocate_Public(IDN_Nd* module, IDN_Nd* s) {
    SYM_Nd* sym = SYM_Record(s);
    itp.owner = s->name;
    if (sym->expr != nullptr) Relocate_Nodes(sym->expr, module);
    if ((sym->seg_id & SEG_RELOCATABLE) == 0) return;
    if (!O96_Seg_Type(sym->seg_id)->relocates) {
        SYM_Set_Current(s);
        SYM_Set_Absolute();
    } else if (sym->expr == nullptr) {
        ITP_Public_Address(module, s);
    } else {
        Relocate_Nodes(sym->expr, module);
        if ((EXP_Val(sym->expr)->seg & SEG_RELOCATABLE) == 0) {
            SYM_Set_Current(s);
            SYM_Set_Absolute();
        }
    }
}

void Relocate_Module_Publics(IDN_Nd* module) {
    for (IDN_Nd *s = MOD_Record(module)->pub_list, *next; Is_Symbol(s); s = next) {
        next = Next_Symbol_Ahead(s);
        Relocate_Public(module, s);
    }
}

// True when the tree was unsolved and evaluation solved it.
bool Solve_One(EXP_Node* tree) {
    if (tree == nullptr || is_solved(tree)) return false;
    EXP_Evaluate(tree);
    return is_solved(tree);
}

bool Expanding(const EXP_Node* tree) {
    for (const EXP_Node* t : itp.expanding)
        if (t == tree) return true;
    return false;
}

// An address item holds a 24-bit offset; an offset that does not fit (a negative one in the
// stack, which counts down from its top) is written as the segment's start plus the offset.
EXP_Node* Output_Address(uint8_t seg, uint32_t offset) {
    if ((seg & SEG_RELOCATABLE) == 0 || offset <= 0xFFFFFF) return EXP_New_Address(offset, seg);
    return EXP_New_Operator(0xA5, EXP_New_Address(0, seg), EXP_New_Int(offset));
}

// The output form of a tree (a new one): references to externals carry their output numbers; a
// public has no external of the output to stand for it, so its own definition takes its place,
// or, without one, its value (an address still relative to its segment while that is not placed).
EXP_Node* Output_Tree(const EXP_Node* tree) {
    if (tree == nullptr) return nullptr;
    const EXP_Value* v = EXP_Val(tree);
    if (v->kind == EXP_OPERATOR) {
        EXP_Node* node = EXP_New_Operator(v->op, Output_Tree(tree->left), Output_Tree(tree->right));
        *EXP_Val(node) = *v;
        return node;
    }
    if (v->kind == EXP_ADDRESS) return Output_Address(v->seg, v->value);
    IDN_Nd* s = v->kind == EXP_SYMBOL ? PS1_Ext_Ref(v->sym_index) : nullptr;
    if (s == nullptr) return EXP_Copy(tree);
    const SYM_Nd* sym = SYM_Record(s);
    if (!SYM_Is_Public(s)) {
        EXP_Node* copy = EXP_Copy(tree);
        EXP_Val(copy)->sym_index = sym->value & 0xFFFF;
        return copy;
    }
    if (sym->expr != nullptr) {
        // resolution made every circular definition invalid: a public met again is a fault here
        if (Expanding(sym->expr)) SYS_Fatal(MSG_INTERNAL_ERROR, "itp", __LINE__, "Output_Tree");
        itp.expanding.push_back(sym->expr);
        EXP_Node* expanded = Output_Tree(sym->expr);
        itp.expanding.pop_back();
        return expanded;
    }
    if ((sym->seg_id & SEG_RELOCATABLE) != 0) return Output_Address(sym->seg_id, sym->value);
    return EXP_New_Int(sym->value);
}

void Solve_Passes() {
    bool progress;
    do {
        progress = false;
        for (uint32_t i = 0; i < PS1_Pub2_Count(); ++i)
            if (Solve_One(SYM_Record(PS1_Pub2_Sym(i))->expr)) progress = true;
        for (uint32_t i = 0; i < PS1_Fixup2_Count(); ++i)
            if (Solve_One(PS1_Fixup2(i).tree)) progress = true;
    } while (progress);
}

// The publics whose unsolved definitions reach themselves through references to other publics:
// the strongly connected components (Tarjan) of the graph of unsolved definitions.
struct Cycle_Search {
    std::unordered_map<const IDN_Nd*, int> number;  // the symbol's node in the graph
    std::vector<IDN_Nd*>                   symbols;
    std::vector<std::vector<int>>          edges;
    std::vector<int>                       index, low, stack;
    std::vector<bool>                      on_stack, circular;
    int                                    counter = 0;
};

bool Unsolved_Definition(const IDN_Nd* s) {
    const SYM_Nd* sym = SYM_Record(s);
    return SYM_Is_Public(s) && sym->expr != nullptr && !is_solved(sym->expr);
}

void Collect_Edges(Cycle_Search& cs, const EXP_Node* tree, std::vector<int>* out) {
    if (tree == nullptr) return;
    const EXP_Value* v = EXP_Val(tree);
    if (v->kind == EXP_SYMBOL) {
        IDN_Nd* s = PS1_Ext_Ref(v->sym_index);
        auto    found = s != nullptr ? cs.number.find(s) : cs.number.end();
        if (found != cs.number.end()) out->push_back(found->second);
        return;
    }
    Collect_Edges(cs, tree->left, out);
    Collect_Edges(cs, tree->right, out);
}

void Strong_Component(Cycle_Search& cs, int k) {
    cs.index[k] = cs.low[k] = cs.counter++;
    cs.stack.push_back(k);
    cs.on_stack[k] = true;
    for (int j : cs.edges[k]) {
        if (j == k) cs.circular[k] = true;
        if (cs.index[j] < 0) {
            Strong_Component(cs, j);
            cs.low[k] = std::min(cs.low[k], cs.low[j]);
        } else if (cs.on_stack[j]) {
            cs.low[k] = std::min(cs.low[k], cs.index[j]);
        }
    }
    if (cs.low[k] != cs.index[k]) return;
    size_t first = cs.stack.size();
    do --first;
    while (cs.stack[first] != k);
    bool cycle = cs.stack.size() - first > 1;
    for (size_t m = first; m < cs.stack.size(); ++m) {
        cs.on_stack[cs.stack[m]] = false;
        if (cycle) cs.circular[cs.stack[m]] = true;
    }
    cs.stack.resize(first);
}

// Error 128 for each public on a circle, in the order of the definitions; true when there was one.
bool Report_Circular() {
    Cycle_Search cs;
    for (uint32_t i = 0; i < PS1_Pub2_Count(); ++i) {
        IDN_Nd* s = PS1_Pub2_Sym(i);
        if (Unsolved_Definition(s) && cs.number.emplace(s, static_cast<int>(cs.symbols.size())).second) cs.symbols.push_back(s);
    }
    size_t n = cs.symbols.size();
    cs.edges.resize(n);
    for (size_t k = 0; k < n; ++k) Collect_Edges(cs, SYM_Record(cs.symbols[k])->expr, &cs.edges[k]);
    cs.index.assign(n, -1);
    cs.low.assign(n, 0);
    cs.on_stack.assign(n, false);
    cs.circular.assign(n, false);
    for (size_t k = 0; k < n; ++k)
        if (cs.index[k] < 0) Strong_Component(cs, static_cast<int>(k));
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
        if (!cs.circular[k]) continue;
        SYS_Error(MSG_E128, cs.symbols[k]->name);
        any = true;
    }
    for (size_t k = 0; k < n; ++k)
        if (cs.circular[k]) EXP_Set_Invalid(SYM_Record(cs.symbols[k])->expr);
    return any;
}

void Write_Public(IDN_Nd* s) {
    SYM_Nd*   sym = SYM_Record(s);
    uint16_t  type_index = BR2_Output_Index(sym->type_index);
    EXP_Node* tree = sym->expr;
    if (tree == nullptr || is_solved(tree)) {
        uint32_t value = tree == nullptr ? sym->value : EXP_Val(tree)->value;
        O96_Put_Pub_Def(O96_Out_Seg_Id(sym->seg_id), value, s->name, type_index);
        return;
    }
    if (INV_Settings().output_version <= 7) SYS_Fatal(MSG_F257);
    // the tree keeps the link's own numbering: only the copy written speaks of output externals
    EXP_Node* copy = ITP_Output_Tree(tree);
    O96_Put_Pub2_Def(sym->seg_id, s->name, type_index);
    O96_Put_Expr(copy);
    EXP_Free(copy);
}

void Write_Module_Publics(IDN_Nd* module) {
    for (IDN_Nd *s = MOD_Record(module)->pub_list, *next; Is_Symbol(s); s = next) {
        next = Next_Symbol_Ahead(s);
        Write_Public(s);
    }
}

// Without expressions to solve, nothing written of a public waits for the others' relocation:
// each is written as soon as it is relocated, and the lists are walked once instead of twice.
void Relocate_And_Write_Module_Publics(IDN_Nd* module) {
    bool write = !INV_Settings().purge_publics;
    for (IDN_Nd *s = MOD_Record(module)->pub_list, *next; Is_Symbol(s); s = next) {
        next = Next_Symbol_Ahead(s);
        Relocate_Public(module, s);
        if (write) Write_Public(s);
    }
}

void Write_Listings() {
    const INV_Settings_Rec& set = INV_Settings();
    LST_Segment_Map();
    if (!set.PRINT) return;
    LST_Unallocated();
    LST_Unresolved();
    if (set.list_publics || set.list_symbols || set.list_lines) SYL_Heading();
    if (set.list_publics) SYL_Publics();
}
}  // namespace

void ITP_Initialize() { itp = ITP_State{}; }

bool ITP_Offset_Address(IDN_Nd* module, int seg_type, const char* owner, uint32_t* offset) {
    uint32_t base = 0, size = 0;
    if (!Segment_Frame(module, seg_type, &base, &size)) return false;
    if (Out_Of_Segment(seg_type, size, *offset))
        SYS_Warning(MSG_W16, owner, MOD_File_Of(module)->name, module->name, O96_Seg_Type_Name(seg_type), *offset);
    *offset += base;
    return true;
}

void ITP_Write_Segment_Defs() {
    if (INV_Settings().purge_segments) return;
    for (int i = 0; i < ALC_Seg_Count(); ++i) {
        const MOD_Seg_Rec* seg = ALC_Seg(i);
        O96_Put_Seg_Def_Abs(O96_Out_Seg_Id(seg->seg_id), seg->base, seg->size);
    }
    const PS1_Stack_Rec& st = PS1_Stack();
    if (ALC_Stack_Relocatable()) O96_Put_Seg_Def_Rel(st.type_byte, st.align, st.size);
}

void ITP_Write_Externals() {
    itp.ext_counter = 0;
    MOD_Walk_Linked(Write_Module_Externals);
}

void ITP_Public_Address(IDN_Nd* module, IDN_Nd* symbol) {
    SYM_Nd*  sym = SYM_Record(symbol);
    int      t = sym->seg_id & SEG_TYPE_MASK;
    uint32_t address = sym->value;
    if (!ITP_Offset_Address(module, t, symbol->name, &address)) return;
    SYM_Set_Current(symbol);
    SYM_Set_Absolute();
    SYM_Set_Base(address);
    if (t == SEG_STACK_OWN) SYM_Set_Seg_Id(static_cast<uint8_t>((SYM_Get_Seg_Id() & 0xE0) | SEG_STACK));
}

void ITP_Relocate_Tree(EXP_Node* tree, IDN_Nd* module, const char* owner) {
    itp.owner = owner;
    Relocate_Nodes(tree, module);
}

void ITP_Relocate_Publics() { MOD_Walk_Linked(Relocate_Module_Publics); }

void ITP_Relocate_Fixup_Trees() {
    for (uint32_t i = 0; i < PS1_Fixup2_Count(); ++i) {
        const PS1_Fixup2_Expr& f = PS1_Fixup2(i);
        if (f.tree != nullptr) Relocate_Nodes(f.tree, f.module);
    }
}

void ITP_Solve() {
    Solve_Passes();
    // a definition through itself can never be solved, and would be written as a reference to
    // an external that no one defines: it is an error, and the definition takes the value that
    // an evaluation error leaves, as do the expressions that depend on it
    if (Report_Circular()) Solve_Passes();
}

void ITP_Write_Publics() {
    if (INV_Settings().purge_publics) return;
    MOD_Walk_Linked(Write_Module_Publics);
}

EXP_Node* ITP_Output_Tree(const EXP_Node* tree) {
    itp.expanding.clear();
    return Output_Tree(tree);
}

void ITP_Resolve() {
    ALC_Stack_Symbols();
    ALC_Sort_Seg_Order();
    ITP_Write_Segment_Defs();
    ITP_Write_Externals();
    if (PS1_Pub2_Count() == 0 && PS1_Fixup2_Count() == 0) {
        MOD_Walk_Linked(Relocate_And_Write_Module_Publics);
    } else {
        ITP_Relocate_Publics();
        ITP_Relocate_Fixup_Trees();
        ITP_Solve();
        ITP_Write_Publics();
    }
    const MOD_Seg_Rec* table = ALC_Init_Table_Segment();
    if (table != nullptr && table->size > 0) ALC_Write_Init_Table();
    Write_Listings();
}
