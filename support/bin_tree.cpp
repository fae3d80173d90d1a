// bin_tree.cpp: copies share whatever a data record merely points to (such as a string's text);
// only the configured number of bytes of the record itself is copied.
#include "support/bin_tree.h"

#include <cstring>

#include "support/mem.h"

namespace {
struct BT_State {
    int32_t        data_size = 0;
    BT_Constructor constructor = nullptr;
};
BT_State bt;

void Give_Data(BT_Node* node) {
    if (bt.constructor != nullptr) bt.constructor(node);
    else node->data = MEM_Alloc(bt.data_size);
}
}  // namespace

void BT_Set_Node_Data(int32_t size, BT_Constructor constructor) {
    bt.data_size = size;
    bt.constructor = constructor;
}

BT_Node* BT_New_Node() {
    BT_Node* node = MEM_New<BT_Node>();
    Give_Data(node);
    return node;
}

void BT_Free_Tree(BT_Node* node) {
    if (node == nullptr) return;
    BT_Free_Tree(node->left);
    BT_Free_Tree(node->right);
    MEM_Free(node->data);
    MEM_Free(node);
}

BT_Node* BT_Copy_Tree(const BT_Node* node) {
    if (node == nullptr) return nullptr;
    BT_Node* copy = MEM_New<BT_Node>();
    if (node->data != nullptr) {
        Give_Data(copy);
        memcpy(copy->data, node->data, static_cast<size_t>(bt.data_size));
    }
    copy->left = BT_Copy_Tree(node->left);
    copy->right = BT_Copy_Tree(node->right);
    return copy;
}
