// bin_tree.h: one generic binary tree. Every node owns its data record, of a size fixed once per
// run and made by a constructor fixed once per run (the expression value, in this program).
#pragma once
#include <cstdint>

struct BT_Node {
    BT_Node* left;
    BT_Node* right;
    void*    data;  // owned by the node; may be null
};

using BT_Constructor = void (*)(BT_Node* node);  // gives the new node its data

void     BT_Set_Node_Data(int32_t size, BT_Constructor constructor);
BT_Node* BT_New_Node();
void     BT_Free_Tree(BT_Node* node);            // post-order; null is ignored
BT_Node* BT_Copy_Tree(const BT_Node* node);      // deep copy of nodes and data records
