// exp_tree.cpp: expression trees.
#include "resolve/exp_tree.h"

#include "support/mem.h"

void EXP_Value_Constructor(BT_Node* node) { node->data = MEM_New<EXP_Value>(); }
