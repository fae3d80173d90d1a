// Unit tests of the type comparison: predefined pairs, equivalent kinds, flag bits, NIL padding,
// recursion through INDEX leaves, the merged type and the compare marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/inv.h"
#include "support/sys.h"
#include "types/br.h"
#include "test_support.h"
#include "types/typ.h"

namespace {
struct Leaf {
    uint8_t     byte;
    uint32_t    value = 0;
    const char* text = nullptr;
};

BR_Branch_Nd* Make(std::initializer_list<Leaf> leaves) {
    BR_Branch_Nd* b = BR1_New_Branch();
    for (const Leaf& l : leaves) BR0_Add_Leaf(b, l.byte, l.value, l.text);
    BR0_Add_Leaf(b, LEAF_EOB, 0, nullptr);
    return b;
}

// A type entered under a global index of its own, even when an equal one exists.
uint16_t Type(std::initializer_list<Leaf> leaves) { return BR1_Add(Make(leaves)); }

// The global index of an existing type with these leaves (added when there is none).
uint16_t Lookup(std::initializer_list<Leaf> leaves) {
    BR_Branch_Nd* b = Make(leaves);
    bool          found = false;
    uint16_t      g = BR1_Lookup_Add(b, &found);
    if (found) BR1_Free_Branch(b);
    return g;
}

bool All_Marks_Clear() {
    for (int32_t g = 0; g < BR2_Count(); ++g)
        if (BR2_Get_Branch_Ptr(static_cast<uint16_t>(g))->compare_mark != 0) return false;
    return true;
}

// A type that refers to itself, as a module's definition is after the module's end.
uint16_t Self_Referring(uint8_t kind, uint8_t size) {
    BR_Branch_Nd* b = Make({{kind}, {size}, {LEAF_INDEX, 0}});
    uint16_t      g = BR1_Add(b);
    int           old_hash = BR1_Hash(b);
    b->first->next->next->value = g;
    BR1_New_Hash(old_hash, b);
    return g;
}

class TypTest : public ::testing::Test {
protected:
    FILE* messages = nullptr;

    void SetUp() override {
        Start_Tables();
        messages = tmpfile();
        SYS_Set_Message_Stream(messages);
    }
    void TearDown() override {
        Start_Tables();
        fclose(messages);
    }
    std::string Messages() {
        std::string text;
        fflush(messages);
        rewind(messages);
        for (int c = getc(messages); c != EOF; c = getc(messages)) text += static_cast<char>(c);
        return text;
    }
};

TEST_F(TypTest, PredefinedPairs) {
    struct Case {
        uint16_t a, b;
        bool     compatible;
        uint16_t merged;
    };
    const Case cases[] = {
        {2, 6, true, 6},    // WORD, INTEGER: the shorter side is padded with NIL
        {6, 2, true, 6},
        {6, 10, false, 0},  // SGNINT against UNSINT
        {3, 7, true, 7},    // LONG's NIL takes LONGINT's SGNINT
        {7, 3, true, 7},
        {8, 3, false, 0},   // REAL against WHOLE
        {0, 6, true, 6},    // NIL against anything unflagged
        {1, 2, false, 0},   // number leaves 1 and 2
        {2, 3, false, 0},   // number leaves 2 and 4
        {4, 12, true, 12},
        {9, 9, true, 9},
    };
    for (const Case& c : cases) {
        uint16_t merged = 0xABCD;
        EXPECT_EQ(TYP_Compare(c.a, c.b, &merged), c.compatible) << c.a << " " << c.b;
        if (c.compatible) {
            EXPECT_EQ(merged, c.merged) << c.a << " " << c.b;
        }
        EXPECT_TRUE(All_Marks_Clear());
    }
    EXPECT_EQ(BR2_Count(), 32);  // every merged type already existed
}

// Equivalent kinds are accepted in either order; the merged type keeps the first side's leaf.
TEST_F(TypTest, EquivalentKindsKeepTheFirstSide) {
    struct Case {
        uint8_t a, b;
        bool    compatible;
    };
    const Case cases[] = {
        {LEAF_PROCEDURE, LEAF_FPL_PROCEDURE, true},
        {LEAF_FPL_PROCEDURE, LEAF_PROCEDURE, true},
        {LEAF_PROCEDURE, LEAF_VPL_PROCEDURE, true},
        {LEAF_VPL_PROCEDURE, LEAF_FPL_PROCEDURE, true},
        {LEAF_POINTER, LEAF_SCALAR, true},
        {LEAF_SCALAR, LEAF_POINTER, true},
        {LEAF_PROCEDURE, LEAF_LABEL, false},
        {LEAF_POINTER, LEAF_WSR_POINTER, false},
        {LEAF_STRUCTURE, LEAF_UNION, false},
    };
    for (const Case& c : cases) {
        uint16_t a = Type({{LEAF_LIST}, {2}, {c.a}});
        uint16_t b = Type({{LEAF_LIST}, {2}, {c.b}});
        uint16_t merged = 0;
        EXPECT_EQ(TYP_Compare(a, b, &merged), c.compatible) << int(c.a) << " " << int(c.b);
        if (c.compatible) {
            EXPECT_EQ(merged, a) << int(c.a) << " " << int(c.b);
        }
    }
}

TEST_F(TypTest, FlagBits) {
    uint16_t flagged_scalar = Type({{LEAF_SCALAR | LEAF_FLAG}, {2}});
    uint16_t merged = 0;
    // a flagged leaf opposite NIL is compared as a leaf
    EXPECT_FALSE(TYP_Compare(0, flagged_scalar, &merged));
    EXPECT_FALSE(TYP_Compare(flagged_scalar, 0, &merged));

    // the merged leaf carries the OR of both flags
    EXPECT_TRUE(TYP_Compare(2, flagged_scalar, &merged));
    EXPECT_EQ(merged, flagged_scalar);

    uint16_t flagged_nil = Type({{LEAF_ARRAY}, {LEAF_NIL | LEAF_FLAG}});
    uint16_t plain_nil = Type({{LEAF_ARRAY}, {LEAF_NIL}});
    uint16_t plain_number = Type({{LEAF_ARRAY}, {5}});
    EXPECT_TRUE(TYP_Compare(plain_nil, flagged_nil, &merged));
    EXPECT_EQ(merged, flagged_nil);
    EXPECT_FALSE(TYP_Compare(flagged_nil, plain_number, &merged));
    EXPECT_TRUE(TYP_Compare(plain_nil, plain_number, &merged));
    EXPECT_EQ(merged, plain_number);
}

TEST_F(TypTest, ValuesOfLeaves) {
    struct Case {
        const char* name;
        Leaf        a, b;
        bool        compatible;
    };
    const Case cases[] = {
        {"two-byte equal", {LEAF_TWO_BYTE_SGNINT, 300}, {LEAF_TWO_BYTE_SGNINT, 300}, true},
        {"two-byte differ", {LEAF_TWO_BYTE_SGNINT, 300}, {LEAF_TWO_BYTE_SGNINT, 301}, false},
        {"four-byte differ", {LEAF_FOUR_BYTE_SGNINT, 0x10000}, {LEAF_FOUR_BYTE_SGNINT, 0x20000}, false},
        {"text equal", {LEAF_STRING, 0, "REC"}, {LEAF_STRING, 0, "REC"}, true},
        {"text case", {LEAF_STRING, 0, "REC"}, {LEAF_STRING, 0, "Rec"}, false},
        {"bit bytes equal", {LEAF_SBIT, 0x0302}, {LEAF_SBIT, 0x0302}, true},
        {"bit bytes differ", {LEAF_UBIT, 0x0302}, {LEAF_UBIT, 0x0303}, false},
        {"repeat", {LEAF_REPEAT}, {LEAF_REPEAT}, false},
        {"enum", {LEAF_ENUM}, {LEAF_ENUM}, true},
        {"number 63", {63}, {63}, true},
    };
    for (const Case& c : cases) {
        // distinct indexes for equal types: the leaf comparison itself is what is tested
        uint16_t a = Type({{LEAF_STRUCTURE}, c.a, {1}});
        uint16_t b = Type({{LEAF_STRUCTURE}, c.b, {LEAF_NIL}});
        uint16_t merged = 0;
        EXPECT_EQ(TYP_Compare(a, b, &merged), c.compatible) << c.name;
        if (c.compatible) {
            EXPECT_EQ(merged, a) << c.name;
        }
    }
}

// Two distinct types holding a REPEAT leaf never match; one type against itself always does.
TEST_F(TypTest, RepeatLeaves) {
    uint16_t a = Type({{LEAF_ARRAY}, {LEAF_REPEAT}, {2}});
    uint16_t b = Type({{LEAF_ARRAY}, {LEAF_REPEAT}, {2}});
    uint16_t merged = 0;
    EXPECT_FALSE(TYP_Compare(a, b, &merged));
    EXPECT_TRUE(TYP_Compare(a, a, &merged));
    EXPECT_EQ(merged, a);
    EXPECT_TRUE(All_Marks_Clear());
}

// The merged type is entered into the store once; an incompatible comparison enters nothing.
TEST_F(TypTest, MergedTypeEnteredOnce) {
    uint16_t a = Type({{LEAF_STRUCTURE}, {LEAF_INDEX, 2}, {1}});
    uint16_t b = Type({{LEAF_STRUCTURE}, {LEAF_INDEX, 6}, {LEAF_NIL}, {LEAF_STRING, 0, "F"}});
    int32_t  before = BR2_Count();
    uint16_t merged = 0;
    ASSERT_TRUE(TYP_Compare(a, b, &merged));
    EXPECT_EQ(BR2_Count(), before + 1);
    EXPECT_EQ(merged, Lookup({{LEAF_STRUCTURE}, {LEAF_INDEX, 6}, {1}, {LEAF_STRING, 0, "F"}}));
    uint16_t again = 0;
    ASSERT_TRUE(TYP_Compare(a, b, &again));
    EXPECT_EQ(again, merged);
    EXPECT_EQ(BR2_Count(), before + 1);

    uint16_t c = Type({{LEAF_STRUCTURE}, {LEAF_INDEX, 10}, {1}});
    before = BR2_Count();
    ASSERT_TRUE(TYP_Compare(a, c, &again));  // through the INDEX: WORD against unsigned WORD
    EXPECT_EQ(again, c);
    EXPECT_FALSE(TYP_Compare(b, c, &again));  // INTEGER against unsigned WORD
    EXPECT_EQ(BR2_Count(), before);
}

TEST_F(TypTest, SelfReferringStructures) {
    uint16_t s1 = Self_Referring(LEAF_STRUCTURE, 2);
    uint16_t s2 = Self_Referring(LEAF_STRUCTURE, 2);
    uint16_t s3 = Self_Referring(LEAF_STRUCTURE, 4);
    ASSERT_NE(s1, s2);
    uint16_t merged = 0;
    EXPECT_TRUE(TYP_Compare(s1, s2, &merged));
    EXPECT_EQ(merged, s1);  // the inner comparison closed the cycle and kept s1's index
    EXPECT_TRUE(All_Marks_Clear());
    EXPECT_FALSE(TYP_Compare(s1, s3, &merged));
    EXPECT_TRUE(All_Marks_Clear());
}

TEST_F(TypTest, CompareMarksGuardTheRecursion) {
    uint16_t a = Type({{LEAF_ARRAY}, {1}});
    uint16_t b = Type({{LEAF_ARRAY}, {LEAF_NIL}});
    BR2_Get_Branch_Ptr(a)->compare_mark = 1;
    uint16_t merged = 77;
    EXPECT_FALSE(TYP_Compare(a, b, &merged));
    BR2_Get_Branch_Ptr(b)->compare_mark = 1;
    EXPECT_TRUE(TYP_Compare(a, b, &merged));
    EXPECT_EQ(merged, 77);
    EXPECT_EQ(BR2_Get_Branch_Ptr(a)->compare_mark, 1);  // left as found
}

TEST_F(TypTest, LeafMatchNeedsAnOutLeaf) {
    BR_Branch_Nd* b = Make({{LEAF_NIL}});
    EXPECT_THROW(Leaf_Match(b->first, b->first, nullptr), SYS_Exit_Request);
    EXPECT_NE(Messages().find("Internal error, please report: typ, "), std::string::npos);
    EXPECT_NE(Messages().find("Leaf_Match"), std::string::npos);
    BR1_Free_Branch(b);
}

TEST_F(TypTest, BranchWithoutEndIsAnInternalError) {
    BR_Branch_Nd* broken = BR1_New_Branch();
    BR0_Add_Leaf(broken, LEAF_SCALAR, 0, nullptr);
    uint16_t g = BR2_Add_Branch_Ptr(broken);
    uint16_t merged = 0;
    EXPECT_THROW(TYP_Compare(g, 2, &merged), SYS_Exit_Request);
    EXPECT_NE(Messages().find("Unexpected Leaf Link"), std::string::npos);
}
}  // namespace
