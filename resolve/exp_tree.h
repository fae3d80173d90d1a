// exp_tree.h: expression trees carried by object modules: binary trees whose nodes each own one
// EXP_Value. Operands stand below their operator; a unary operator has only a left child.
#pragma once
#include <cstdint>

#include "support/bin_tree.h"

enum EXP_Kind : uint8_t {
    EXP_INVALID = 0,   // the result of an operation that failed
    EXP_EMPTY = 1,     // a fresh value
    EXP_INTEGER = 2,
    EXP_FLOAT = 3,     // IEEE 754 single-precision bit pattern
    EXP_SYMBOL = 7,    // value of a symbol not yet known
    EXP_OPERATOR = 8,
    EXP_LOCATION = 9,  // the value stored at a fixup location (written by the output writer)
    EXP_ADDRESS = 10,  // offset plus segment byte
};

enum : uint8_t {
    EXP_FLAG_CHANGED = 0x02,  // changed by evaluation
    EXP_FLAG_SIGNED = 0x04,   // signed operator
};

constexpr uint8_t EXP_SEG_ABSOLUTE = 6;

struct EXP_Value {
    uint8_t  kind = EXP_EMPTY;
    uint8_t  op = 0;                    // operator code, for EXP_OPERATOR
    uint8_t  flags = 0;
    uint8_t  seg = EXP_SEG_ABSOLUTE;    // 6: absolute; else bits 0-4 a segment type, bit 7 still relative
    uint32_t value = 0;                 // integer, float bits or address offset
    // Index into the table of all external references of all modules. Held in 32 bits: links of
    // many modules have far more than 65536 external references.
    uint32_t sym_index = 0;
};

using EXP_Node = BT_Node;
inline EXP_Value* EXP_Val(const EXP_Node* node) { return static_cast<EXP_Value*>(node->data); }

constexpr int EXP_VALUE_SIZE = static_cast<int>(sizeof(EXP_Value));
void EXP_Value_Constructor(BT_Node* node);  // a fresh value as the node's data

// Building, on the one 16-slot evaluation stack of the program. A push beyond 16 trees is fatal
// 262, a pop or an operator without its operands fatal 263, an unsupported code fatal 254.
void      EXP_Initialize();                     // stack emptied (its trees freed), no symbol lookup
void      EXP_Clear_Stack();                    // frees every tree still on the stack
void      EXP_Push_Int(uint32_t value);
void      EXP_Push_Float(uint32_t bits);
void      EXP_Push_Reloc(uint32_t offset, uint8_t seg);
void      EXP_Push_Symbol(uint32_t index);
void      EXP_Apply_Operator(uint8_t code, bool is_signed);  // pops the operand(s), pushes the node
EXP_Node* EXP_Pop();                            // the tree now belongs to the caller
bool      EXP_Is_Unary(uint8_t code);

// Using.
void      EXP_Evaluate(EXP_Node* tree);  // folds in place what the known values allow; null: nothing
bool      is_solved(const EXP_Node* tree);  // root neither a symbol reference nor an operator
EXP_Node* EXP_Copy(const EXP_Node* tree);
void      EXP_Free(EXP_Node* tree);
EXP_Node* EXP_New_Int(uint32_t value);  // an integer leaf
EXP_Node* EXP_New_Address(uint32_t offset, uint8_t seg);
EXP_Node* EXP_New_Operator(uint8_t code, EXP_Node* left, EXP_Node* right);  // right null: unary
void      EXP_Set_Invalid(EXP_Node* tree);  // the tree becomes the value an evaluation error leaves
uint32_t  EXP_Int_To_Float(int32_t value);  // nearest single, ties to even
int32_t   EXP_Float_To_Int(uint32_t bits);  // truncation toward zero; no integer: INT32_MIN

// Symbol references (kind 7) are looked up through this seam, so that evaluation needs no
// knowledge of the symbol table: the resolver says whether the referenced symbol is public and
// gives its defining tree (or null), its value and its segment byte. A lookup that moves the
// symbol table's cursor must put it back. Evaluation folds the defining tree in place before the
// reference uses it.
struct EXP_Symbol_View {
    bool      is_public;
    EXP_Node* tree;
    uint32_t  value;
    uint8_t   seg = EXP_SEG_ABSOLUTE;  // bit 7: the value is still an offset in its segment
};
using EXP_Symbol_Lookup = bool (*)(uint32_t index, EXP_Symbol_View* view);  // false: no such index
void EXP_Set_Symbol_Lookup(EXP_Symbol_Lookup lookup);
