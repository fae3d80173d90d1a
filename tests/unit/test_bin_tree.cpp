// Unit tests of the generic binary tree: deep copies of nodes and data records, missing children
// and data, records that only point to shared storage, and freeing.
#include <gtest/gtest.h>

#include <cstring>

#include "support/bin_tree.h"
#include "support/mem.h"

namespace {
// A 24-byte record, as the program configures; text is storage the record only points to.
struct Record {
    uint32_t    words[4];
    const char* text;
};
static_assert(sizeof(Record) == 24);

int constructed = 0;
void Counting_Constructor(BT_Node* node) {
    ++constructed;
    node->data = MEM_New<Record>();
}

Record* Data(const BT_Node* node) { return static_cast<Record*>(node->data); }

BT_Node* Node_With(uint32_t tag) {
    BT_Node* node = BT_New_Node();
    *Data(node) = Record{{tag, tag + 1, tag + 2, tag + 3}, nullptr};
    return node;
}

class BinTree : public ::testing::Test {
protected:
    void SetUp() override {
        constructed = 0;
        BT_Set_Node_Data(static_cast<int32_t>(sizeof(Record)), Counting_Constructor);
    }
};
}  // namespace

TEST_F(BinTree, CopyOfSingleNodeIsDistinctWithTheSameBytes) {
    BT_Node* node = Node_With(7);
    Data(node)->text = "shared";
    BT_Node* copy = BT_Copy_Tree(node);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, node);
    EXPECT_NE(copy->data, node->data);
    EXPECT_EQ(memcmp(copy->data, node->data, sizeof(Record)), 0);
    EXPECT_EQ(copy->left, nullptr);
    EXPECT_EQ(copy->right, nullptr);
    // the copy's record comes from the constructor and then takes the source's bytes
    EXPECT_EQ(constructed, 2);
    // what the record points to is shared, not duplicated
    EXPECT_EQ(Data(copy)->text, Data(node)->text);
    // the copies are independent afterwards
    Data(copy)->words[0] = 99;
    EXPECT_EQ(Data(node)->words[0], 7u);
    BT_Free_Tree(node);
    BT_Free_Tree(copy);
}

TEST_F(BinTree, CopyKeepsTheShapeWithMissingChildren) {
    // root with only a left child, which has only a right child
    BT_Node* root = Node_With(1);
    root->left = Node_With(2);
    root->left->right = Node_With(3);
    BT_Node* copy = BT_Copy_Tree(root);
    ASSERT_NE(copy->left, nullptr);
    EXPECT_EQ(copy->right, nullptr);
    EXPECT_EQ(copy->left->left, nullptr);
    ASSERT_NE(copy->left->right, nullptr);
    EXPECT_NE(copy->left, root->left);
    EXPECT_NE(copy->left->right, root->left->right);
    EXPECT_EQ(Data(copy->left)->words[0], 2u);
    EXPECT_EQ(Data(copy->left->right)->words[3], 6u);
    BT_Free_Tree(root);
    BT_Free_Tree(copy);
}

TEST_F(BinTree, NodeWithoutDataCopiesWithoutData) {
    BT_Node* root = Node_With(1);
    root->right = BT_New_Node();
    MEM_Free(root->right->data);
    root->right->data = nullptr;
    constructed = 0;
    BT_Node* copy = BT_Copy_Tree(root);
    EXPECT_EQ(constructed, 1);  // only for the root, which has data
    ASSERT_NE(copy->right, nullptr);
    EXPECT_EQ(copy->right->data, nullptr);
    BT_Free_Tree(root);
    BT_Free_Tree(copy);
}

TEST_F(BinTree, WithoutConstructorDataIsABlockOfTheConfiguredSize) {
    BT_Set_Node_Data(static_cast<int32_t>(sizeof(Record)), nullptr);
    BT_Node* node = BT_New_Node();
    ASSERT_NE(node->data, nullptr);
    EXPECT_EQ(node->left, nullptr);
    EXPECT_EQ(node->right, nullptr);
    // the whole configured size is usable and copied
    memset(node->data, 0xA5, sizeof(Record));
    BT_Node* copy = BT_Copy_Tree(node);
    EXPECT_EQ(constructed, 0);
    EXPECT_NE(copy->data, node->data);
    EXPECT_EQ(memcmp(copy->data, node->data, sizeof(Record)), 0);
    BT_Free_Tree(node);
    BT_Free_Tree(copy);
}

TEST_F(BinTree, NullTreesAreIgnored) {
    EXPECT_EQ(BT_Copy_Tree(nullptr), nullptr);
    BT_Free_Tree(nullptr);
    EXPECT_EQ(constructed, 0);
}
