// exp_tree.cpp: the evaluation stack and the folding of expression trees. Evaluation works on
// copies of the children and puts a copy back only when its flag EXP_FLAG_CHANGED says that
// evaluating it changed something; a node whose operands are all known becomes their result.
// A slot of the stack above its top is always empty: a popped tree belongs to the caller.
#include "resolve/exp_tree.h"

#include "driver/msg.h"
#include "resolve/exp_float.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
constexpr int     STACK_SLOTS = 16;
constexpr uint8_t FIRST_OP = 0x90;
constexpr uint8_t LAST_OP = 0xB2;
constexpr uint8_t SEG_RELATIVE = 0x80;

enum : uint8_t { OP_LENGTH = 0x9C, OP_ADD = 0xA5, OP_SUB = 0xA6, OP_DIV = 0xA7, OP_REM = 0xAB };

// One public's defining tree whose evaluation is in progress; the frames chain outwards.
struct Active_Tree {
    const EXP_Node*    tree;
    const Active_Tree* outer;
};

struct EXP_State {
    EXP_Node*          slots[STACK_SLOTS] = {};
    int                top = -1;
    EXP_Symbol_Lookup  lookup = nullptr;
    const Active_Tree* active = nullptr;
};
EXP_State exs;

using Unary_Fn = uint32_t (*)(uint32_t v);
using Binary_Fn = uint32_t (*)(uint32_t l, uint32_t r);
using Float_Fn = uint32_t (*)(uint32_t a, uint32_t b, bool* overflow);
// An operator's meaning on 32-bit integers and addresses and, where it has one, on the bit
// pattern of a floating operand. Arity 0: the code is not supported.
struct Op_Row {
    uint8_t   arity = 0;
    Unary_Fn  unary = nullptr;
    Binary_Fn binary = nullptr;
    Unary_Fn  float_unary = nullptr;
    Float_Fn  float_binary = nullptr;
};

uint32_t Truth(bool b) { return b ? 0xFFFFFFFFu : 0; }

uint32_t Power(uint32_t base, uint32_t exponent) {
    uint32_t result = 1;
    for (; exponent != 0; exponent >>= 1, base *= base)
        if ((exponent & 1) != 0) result *= base;
    return result;
}

// Truncates toward zero; the one quotient that does not fit, -2^31 / -1, wraps like the others.
uint32_t Divide(uint32_t l, uint32_t r) {
    if (r == 0xFFFFFFFFu) return 0u - l;
    return static_cast<uint32_t>(static_cast<int32_t>(l) / static_cast<int32_t>(r));
}

// Indexed by code - FIRST_OP. The length of a string (0x9C) has no numeric meaning at all.
const Op_Row op_rows[LAST_OP - FIRST_OP + 1] = {
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return r > 31 ? 0 : l << r; }},  // 0x90
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return r > 31 ? 0 : l >> r; }},  // 0x91
    {}, {}, {},
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l <= r); }},        // 0x95
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l >= r); }},        // 0x96
    {.arity = 1, .unary = [](uint32_t v) { return v & 0xFFFF; }},                        // 0x97
    {.arity = 1, .unary = [](uint32_t v) { return (v >> 16) & 0xFFFF; }},                // 0x98
    {.arity = 1, .unary = [](uint32_t v) { return v & 0xFF; }},                          // 0x99
    {.arity = 1, .unary = [](uint32_t v) { return (v >> 8) & 0xFF; }},                   // 0x9A
    {.arity = 2, .binary = Power},                                                        // 0x9B
    {.arity = 1},                                                                         // 0x9C
    {}, {}, {}, {}, {},
    {.arity = 1,                                                                          // 0xA2
     .unary = [](uint32_t v) { return static_cast<int32_t>(v) < 0 ? 0u - v : v; },
     .float_unary = [](uint32_t v) { return v & 0x7FFFFFFFu; }},
    {.arity = 1,                                                                          // 0xA3
     .unary = [](uint32_t v) { return 0u - v; },
     .float_unary = [](uint32_t v) { return v ^ 0x80000000u; }},
    {.arity = 1, .unary = [](uint32_t v) { return ~v; }},                                // 0xA4
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l + r; }, .float_binary = EXP_Float_Add},  // 0xA5
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l - r; }, .float_binary = EXP_Float_Sub},  // 0xA6
    {.arity = 2, .binary = Divide, .float_binary = EXP_Float_Div},                        // 0xA7
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l * r; }, .float_binary = EXP_Float_Mul},  // 0xA8
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l > r ? l : r; }},        // 0xA9
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l < r ? l : r; }},        // 0xAA
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l % r; }},                // 0xAB
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l < r); }},         // 0xAC
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l > r); }},         // 0xAD
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l == r); }},        // 0xAE
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return Truth(l != r); }},        // 0xAF
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l & r; }},                // 0xB0
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l | r; }},                // 0xB1
    {.arity = 2, .binary = [](uint32_t l, uint32_t r) { return l ^ r; }},                // 0xB2
};

const Op_Row* Find_Op(uint8_t code) {
    if (code < FIRST_OP || code > LAST_OP || op_rows[code - FIRST_OP].arity == 0)
        SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "Unsupported operator, cannot evaluate");
    return &op_rows[code - FIRST_OP];
}

uint8_t Kind(const EXP_Node* node) { return EXP_Val(node)->kind; }
bool    Is_Constant_Like(uint8_t kind) { return kind == EXP_INTEGER || kind == EXP_FLOAT || kind == EXP_ADDRESS; }

// An operand that may be folded: a constant whose offset is no longer relative to a segment.
bool Is_Foldable(const EXP_Node* node) {
    return Is_Constant_Like(Kind(node)) && (EXP_Val(node)->seg & SEG_RELATIVE) == 0;
}

void Set_Changed(EXP_Node* node, bool changed) {
    if (changed) EXP_Val(node)->flags |= EXP_FLAG_CHANGED;
    else EXP_Val(node)->flags &= static_cast<uint8_t>(~EXP_FLAG_CHANGED);
}

EXP_Value Invalid_Value() {
    EXP_Value v;
    v.kind = EXP_INVALID;
    v.flags = EXP_FLAG_CHANGED;
    return v;
}

// The segment byte of a sum or difference keeps the one segment that a lone address brings in;
// two addresses, or none, make it absolute.
uint8_t Sum_Seg(uint8_t l, uint8_t r) {
    bool l_absolute = l == EXP_SEG_ABSOLUTE;
    bool r_absolute = r == EXP_SEG_ABSOLUTE;
    if (l_absolute == r_absolute) return EXP_SEG_ABSOLUTE;
    return l_absolute ? r : l;
}

uint8_t Folded_Seg(uint8_t code, uint8_t l, uint8_t r) {
    if (code == OP_ADD) return Sum_Seg(l, r);
    if (code == OP_SUB) return r == EXP_SEG_ABSOLUTE ? l : EXP_SEG_ABSOLUTE;
    return EXP_SEG_ABSOLUTE;
}

uint8_t Unsolved_Seg(uint8_t code, uint8_t l, uint8_t r) {
    return code == OP_ADD || code == OP_SUB ? Sum_Seg(l, r) : EXP_SEG_ABSOLUTE;
}

void Apply_Unary(EXP_Value* v, uint8_t code) {
    const Op_Row* row = Find_Op(code);
    if (code == OP_LENGTH) {  // no value of a link is a character string
        SYS_Error(MSG_E120);
        *v = Invalid_Value();
        return;
    }
    if (v->kind == EXP_FLOAT && row->float_unary == nullptr) {
        SYS_Error(MSG_E119);
        *v = Invalid_Value();
        return;
    }
    v->value = v->kind == EXP_FLOAT ? row->float_unary(v->value) : row->unary(v->value);
    v->flags |= EXP_FLAG_CHANGED;
}

uint32_t As_Float(const EXP_Value* v) {
    return v->kind == EXP_FLOAT ? v->value : EXP_Int_To_Float(static_cast<int32_t>(v->value));
}

// False when the result is invalid.
bool Apply_Float(EXP_Value* l, const EXP_Value* r, const Op_Row* row, uint8_t code) {
    uint32_t a = As_Float(l);
    uint32_t b = As_Float(r);
    if (code == OP_DIV && EXP_Float_Is_Zero(b)) {
        SYS_Error(MSG_E122);
        *l = Invalid_Value();
        return false;
    }
    bool overflow = false;
    l->value = row->float_binary(a, b, &overflow);  // an overflow leaves the infinity of its sign
    l->kind = EXP_FLOAT;
    if (overflow) SYS_Error(MSG_E124);
    return true;
}

// The result replaces l.
void Apply_Binary(EXP_Value* l, const EXP_Value* r, uint8_t code) {
    const Op_Row* row = Find_Op(code);
    uint8_t       seg = Folded_Seg(code, l->seg, r->seg);
    if (l->kind == EXP_FLOAT || r->kind == EXP_FLOAT) {
        if (row->float_binary == nullptr) {
            SYS_Error(MSG_E119);
            *l = Invalid_Value();
            return;
        }
        if (!Apply_Float(l, r, row, code)) return;
    } else if ((code == OP_DIV || code == OP_REM) && r->value == 0) {
        SYS_Error(MSG_E122);
        *l = Invalid_Value();
        return;
    } else {
        l->value = row->binary(l->value, r->value);
    }
    l->seg = seg;
    l->flags |= EXP_FLAG_CHANGED;
}

void Free_Children(EXP_Node* node) {
    EXP_Free(node->left);
    EXP_Free(node->right);
    node->left = nullptr;
    node->right = nullptr;
}

void Make_Invalid(EXP_Node* node) {
    Free_Children(node);
    *EXP_Val(node) = Invalid_Value();
}

// The node takes over the copy's value and children; the copy's own node goes.
void Become(EXP_Node* node, EXP_Node* copy) {
    Free_Children(node);
    *EXP_Val(node) = *EXP_Val(copy);
    node->left = copy->left;
    node->right = copy->right;
    MEM_Free(copy->data);
    MEM_Free(copy);
}

// An evaluated copy replaces the child only when evaluating it changed something.
bool Keep_If_Changed(EXP_Node** child, EXP_Node* copy) {
    if ((EXP_Val(copy)->flags & EXP_FLAG_CHANGED) == 0) {
        EXP_Free(copy);
        return false;
    }
    EXP_Free(*child);
    *child = copy;
    return true;
}

// Refuses a tree that evaluation cannot handle before anything of it is folded.
void Check_Tree(const EXP_Node* node) {
    uint8_t kind = Kind(node);
    if (kind == EXP_OPERATOR) {
        int arity = Find_Op(EXP_Val(node)->op)->arity;
        if (node->left == nullptr || (arity == 2 && node->right == nullptr))
            SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "Operator without its operands");
        Check_Tree(node->left);
        if (arity == 2) Check_Tree(node->right);
    } else if (!Is_Constant_Like(kind) && kind != EXP_INVALID && kind != EXP_SYMBOL) {
        SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "Unknown expression type");
    }
}

void Evaluate_Node(EXP_Node* node);

EXP_Node* Evaluated_Copy(const EXP_Node* child) {
    EXP_Node* copy = EXP_Copy(child);
    Evaluate_Node(copy);
    return copy;
}

void Evaluate_Unary(EXP_Node* node) {
    EXP_Node* copy = Evaluated_Copy(node->left);
    if (Kind(copy) == EXP_INVALID) {
        EXP_Free(copy);
        Make_Invalid(node);
    } else if (Is_Foldable(copy)) {
        Apply_Unary(EXP_Val(copy), EXP_Val(node)->op);
        Become(node, copy);
    } else {
        Set_Changed(node, Keep_If_Changed(&node->left, copy));
    }
}

// A fold that fails makes the node invalid at once, so that the error shows as a solved,
// invalid value rather than an operator over an invalid operand.
void Evaluate_Binary(EXP_Node* node) {
    uint8_t   code = EXP_Val(node)->op;
    EXP_Node* l = Evaluated_Copy(node->left);
    EXP_Node* r = Evaluated_Copy(node->right);
    if (Kind(l) == EXP_INVALID || Kind(r) == EXP_INVALID) {
        EXP_Free(l);
        EXP_Free(r);
        Make_Invalid(node);
        return;
    }
    if (Is_Foldable(l) && Is_Foldable(r)) {
        Apply_Binary(EXP_Val(l), EXP_Val(r), code);
        EXP_Free(r);
        Become(node, l);
        return;
    }
    if (Kind(l) != EXP_OPERATOR && Kind(r) != EXP_OPERATOR)
        EXP_Val(node)->seg = Unsolved_Seg(code, EXP_Val(l)->seg, EXP_Val(r)->seg);
    bool left_changed = Keep_If_Changed(&node->left, l);
    bool right_changed = Keep_If_Changed(&node->right, r);
    Set_Changed(node, left_changed || right_changed);
}

bool Is_Active(const EXP_Node* tree) {
    for (const Active_Tree* a = exs.active; a != nullptr; a = a->outer)
        if (a->tree == tree) return true;
    return false;
}

// Evaluates a whole tree in place, marked as in progress while it is.
void Evaluate_Tree(EXP_Node* tree) {
    Check_Tree(tree);
    Active_Tree frame{tree, exs.active};
    exs.active = &frame;
    Evaluate_Node(tree);
    exs.active = frame.outer;
}

// A reference takes the kind and value of a public once they are known; its own segment byte
// stays. A defining tree whose root is still relative to a segment is not known yet: its offset
// would be read as absolute.
void Evaluate_Symbol(EXP_Node* node) {
    EXP_Value*      v = EXP_Val(node);
    EXP_Symbol_View view{};
    if (exs.lookup == nullptr || !exs.lookup(v->sym_index, &view) || !view.is_public) return;
    if (view.tree == nullptr) {
        // a public still relative to its segment (a stack that is not placed) holds an offset,
        // not an address: the reference becomes that relative address, which only a later link
        // can finish
        bool relative = (view.seg & SEG_RELATIVE) != 0;
        v->kind = relative ? EXP_ADDRESS : EXP_INTEGER;
        v->value = view.value;
        if (relative) v->seg = view.seg;
        Set_Changed(node, true);
        return;
    }
    // A public defined through itself, directly or over other publics, would make the evaluation
    // recurse without end: a reference to a tree whose evaluation is in progress stays unsolved,
    // and so the whole cycle stays unsolved and is reported as such.
    if (Is_Active(view.tree)) return;
    Evaluate_Tree(view.tree);
    if (Kind(view.tree) != EXP_INVALID && !Is_Foldable(view.tree)) return;
    v->kind = Kind(view.tree);
    v->value = EXP_Val(view.tree)->value;
    Set_Changed(node, true);
}

void Evaluate_Node(EXP_Node* node) {
    switch (Kind(node)) {
        case EXP_INTEGER:
        case EXP_FLOAT:
        case EXP_ADDRESS: Set_Changed(node, false); return;
        case EXP_INVALID: return;
        case EXP_SYMBOL: Evaluate_Symbol(node); return;
        case EXP_OPERATOR:
            if (Find_Op(EXP_Val(node)->op)->arity == 1) Evaluate_Unary(node);
            else Evaluate_Binary(node);
            return;
        default: SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "Unknown expression type");
    }
}

// The slot that the next push fills; the top only moves once the push is sure to succeed.
EXP_Node** Next_Slot() {
    if (exs.top + 1 >= STACK_SLOTS) SYS_Fatal(MSG_F262);
    EXP_Node** slot = &exs.slots[++exs.top];
    EXP_Free(*slot);
    *slot = nullptr;
    return slot;
}

EXP_Node* New_Leaf(uint8_t kind, uint32_t value, uint8_t seg, uint32_t sym_index) {
    EXP_Node*  leaf = BT_New_Node();
    EXP_Value* v = EXP_Val(leaf);
    v->kind = kind;
    v->value = value;
    v->seg = seg;
    v->sym_index = sym_index;
    return leaf;
}

void Push_Leaf(uint8_t kind, uint32_t value, uint8_t seg, uint32_t sym_index) {
    EXP_Node** slot = Next_Slot();
    *slot = New_Leaf(kind, value, seg, sym_index);
}
}  // namespace

void EXP_Value_Constructor(BT_Node* node) { node->data = MEM_New<EXP_Value>(); }

// Also frees whatever the stack still holds: the tests run many links in one process.
void EXP_Initialize() {
    EXP_Clear_Stack();
    exs = EXP_State{};
}

void EXP_Clear_Stack() {
    for (EXP_Node*& slot : exs.slots) {
        EXP_Free(slot);
        slot = nullptr;
    }
    exs.top = -1;
}

void EXP_Push_Int(uint32_t value) { Push_Leaf(EXP_INTEGER, value, EXP_SEG_ABSOLUTE, 0); }
void EXP_Push_Float(uint32_t bits) { Push_Leaf(EXP_FLOAT, bits, EXP_SEG_ABSOLUTE, 0); }
void EXP_Push_Reloc(uint32_t offset, uint8_t seg) { Push_Leaf(EXP_ADDRESS, offset, seg, 0); }
void EXP_Push_Symbol(uint32_t index) { Push_Leaf(EXP_SYMBOL, 0, EXP_SEG_ABSOLUTE, index); }

EXP_Node* EXP_Pop() {
    if (exs.top < 0) SYS_Fatal(MSG_F263);
    EXP_Node* tree = exs.slots[exs.top];
    exs.slots[exs.top--] = nullptr;
    return tree;
}

// Both operands are checked to be there before either is popped.
void EXP_Apply_Operator(uint8_t code, bool is_signed) {
    if (exs.top < 0) SYS_Fatal(MSG_F263);
    bool unary = EXP_Is_Unary(code);
    if (!unary && exs.top < 1) SYS_Fatal(MSG_F263);
    EXP_Node* right = unary ? nullptr : EXP_Pop();
    EXP_Node* left = EXP_Pop();
    EXP_Node* node = EXP_New_Operator(code, left, right);
    if (is_signed) EXP_Val(node)->flags |= EXP_FLAG_SIGNED;
    *Next_Slot() = node;
}

bool EXP_Is_Unary(uint8_t code) { return Find_Op(code)->arity == 1; }

void EXP_Evaluate(EXP_Node* tree) {
    if (tree != nullptr) Evaluate_Tree(tree);
}

bool is_solved(const EXP_Node* tree) {
    if (tree == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "is_solved");
    return Kind(tree) != EXP_SYMBOL && Kind(tree) != EXP_OPERATOR;
}

EXP_Node* EXP_Copy(const EXP_Node* tree) { return BT_Copy_Tree(tree); }
void      EXP_Free(EXP_Node* tree) { BT_Free_Tree(tree); }

EXP_Node* EXP_New_Int(uint32_t value) { return New_Leaf(EXP_INTEGER, value, EXP_SEG_ABSOLUTE, 0); }
EXP_Node* EXP_New_Address(uint32_t offset, uint8_t seg) { return New_Leaf(EXP_ADDRESS, offset, seg, 0); }

EXP_Node* EXP_New_Operator(uint8_t code, EXP_Node* left, EXP_Node* right) {
    if ((right == nullptr) != EXP_Is_Unary(code))
        SYS_Fatal(MSG_INTERNAL_ERROR, "exp_tree", __LINE__, "Operator without its operands");
    EXP_Node* node = New_Leaf(EXP_OPERATOR, 0, EXP_SEG_ABSOLUTE, 0);
    EXP_Val(node)->op = code;
    node->left = left;
    node->right = right;
    return node;
}

void EXP_Set_Invalid(EXP_Node* tree) {
    if (tree != nullptr) Make_Invalid(tree);
}
void      EXP_Set_Symbol_Lookup(EXP_Symbol_Lookup lookup) { exs.lookup = lookup; }
