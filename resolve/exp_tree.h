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
