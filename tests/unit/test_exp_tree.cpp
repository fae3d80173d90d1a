// Unit tests of expression trees: the evaluation stack, every operator on constants, the errors of
// evaluation, segment bytes, the folding of partly known trees through symbol references and the
// guard against publics defined through themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/err.h"
#include "resolve/exp_tree.h"
#include "support/sys.h"
#include "test_support.h"

namespace {
// One item of an expression in postfix order, as the object reader hands them over.
struct Item {
    char     what;  // i integer, f float bits, a address, s symbol, o operator, n signed operator
    // Raw 32 bits for each kind of item: an integer in two's complement, float bits, an address
    // offset, a symbol index or an operator code.
    uint32_t value;
    // Only address items use this; bit 7 marks an offset that is still relative to its segment.
    uint8_t  seg;
};
// The 64-bit parameter takes both -1 and 0x80000000 without a narrowing complaint. The cast then
// reduces modulo 2^32, so I(-1) carries 0xFFFFFFFF.
Item I(int64_t v) { return {'i', static_cast<uint32_t>(v), 0}; }
Item F(float f) {
    uint32_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules; a cast would
    // convert 1.5 to 1 instead of giving 0x3FC00000.
    memcpy(&bits, &f, sizeof bits);
    return {'f', bits, 0};
}
// Takes the pattern directly, so a NaN with a given payload or an infinity reaches the stack bit
// for bit.
Item F_Bits(uint32_t bits) { return {'f', bits, 0}; }
Item A(uint32_t offset, uint8_t seg) { return {'a', offset, seg}; }
Item S(uint32_t index) { return {'s', index, 0}; }
Item Op(uint8_t code) { return {'o', code, 0}; }
Item Signed_Op(uint8_t code) { return {'n', code, 0}; }

// Replays the items on the shared evaluation stack and returns the top tree, not yet evaluated.
// The caller owns it and must release it with EXP_Free. An empty list would pop an empty stack,
// which is a fatal error.
EXP_Node* Build(const std::vector<Item>& items) {
    // Drops whatever an earlier build or a failed case left behind, so the operators here can only
    // take operands from this list.
    EXP_Clear_Stack();
    for (const Item& it : items) {
        switch (it.what) {
            case 'i': EXP_Push_Int(it.value); break;
            case 'f': EXP_Push_Float(it.value); break;
            case 'a': EXP_Push_Reloc(it.value, it.seg); break;
            case 's': EXP_Push_Symbol(it.value); break;
            case 'o': EXP_Apply_Operator(static_cast<uint8_t>(it.value), false); break;
            default: EXP_Apply_Operator(static_cast<uint8_t>(it.value), true); break;
        }
    }
    return EXP_Pop();
}

// Postfix text of a tree: integers in decimal, floats and addresses in hex, "@" and the segment
// byte when it is not absolute, operators as <code>.
void Dump_Into(const EXP_Node* node, std::string* out) {
    // Ends the recursion: leaves have no children, and a unary operator has only a left one.
    if (node == nullptr) return;
    // Both operands are written before their operator, which gives postfix order. A folded node
    // therefore shows as a single item, because its operands are gone.
    Dump_Into(node->left, out);
    Dump_Into(node->right, out);
    const EXP_Value* v = EXP_Val(node);
    if (!out->empty()) *out += ' ';
    switch (v->kind) {
        // Printed as signed, so 0xFFFFFFFF, the value of a true comparison, reads "-1" and
        // 0x80000000 reads "-2147483648".
        case EXP_INTEGER: *out += UTL_Sprintf("%d", v->value); break;
        // Hex bits tell -0.0 from 0.0 and show the payload of a NaN, which a decimal text or a
        // float comparison would lose.
        case EXP_FLOAT: *out += UTL_Sprintf("f:%08X", v->value); break;
        case EXP_ADDRESS: *out += UTL_Sprintf("a:%X", v->value); break;
        case EXP_SYMBOL: *out += UTL_Sprintf("s:%u", v->sym_index); break;
        // The bracket stays open until the segment byte has been written, so an operator in
        // segment 0x80 reads "<A5@80>".
        case EXP_OPERATOR: *out += UTL_Sprintf("<%02X", v->op); break;
        case EXP_INVALID: *out += "invalid"; break;
        default: *out += UTL_Sprintf("kind:%d", v->kind); break;
    }
    if (v->seg != EXP_SEG_ABSOLUTE) *out += UTL_Sprintf("@%02X", v->seg);
    if (v->kind == EXP_OPERATOR) *out += '>';
}
std::string Dump(const EXP_Node* tree) {
    std::string out;
    Dump_Into(tree, &out);
    return out;
}

// Tells whether the last evaluation altered the tree; the flag is read from the given node only,
// not from its children.
bool Changed(const EXP_Node* node) { return (EXP_Val(node)->flags & EXP_FLAG_CHANGED) != 0; }

// The symbols that references point to, by global index.
struct Fake_Symbol {
    bool      is_public;
    // Owned by the table and freed in TearDown. When null, the symbol is described by value and
    // seg instead.
    EXP_Node* tree;
    uint32_t  value;
    uint8_t   seg = EXP_SEG_ABSOLUTE;
};
// Kept outside the fixture because Lookup is a plain function and has no other way to reach the
// table.
std::vector<Fake_Symbol> symbols;

// Answers the evaluator's question about a symbol. An index past the end returns false and leaves
// the view untouched. The tree pointer is passed on as it is, so evaluating a reference can fold
// the defining tree in place.
bool Lookup(uint32_t index, EXP_Symbol_View* view) {
    if (index >= symbols.size()) return false;
    *view = EXP_Symbol_View{symbols[index].is_public, symbols[index].tree, symbols[index].value, symbols[index].seg};
    return true;
}

struct Case {
    const char*       what;
    std::vector<Item> items;
    // The exact dump expected after one evaluation, so leftover operands or a stray segment byte
    // fail the case too.
    const char*       want;
};

class ExpTree : public ::testing::Test {
protected:
    // Held by pointer so that a test can drop the collected text and start a new capture midway.
    std::unique_ptr<Captured_Messages> captured;

    void SetUp() override {
        Start_Tables();
        captured = std::make_unique<Captured_Messages>();
        symbols.clear();
    }
    void TearDown() override {
        Start_Tables();
        // Symbols without a tree hold null here, which EXP_Free accepts.
        for (Fake_Symbol& s : symbols) EXP_Free(s.tree);
        symbols.clear();
        captured.reset();
    }
    std::string Messages() { return captured->text(); }
    void        Forget_Messages() {
        // The old capture is destroyed before the new one is made. Assigning the new one directly
        // would construct it while the old one still exists, and the two would overlap.
        captured.reset();
        captured = std::make_unique<Captured_Messages>();
    }
    // Builds, evaluates once and returns the dump; the tree is freed.
    std::string Folded(const std::vector<Item>& items) {
        EXP_Node* tree = Build(items);
        EXP_Evaluate(tree);
        std::string text = Dump(tree);
        EXP_Free(tree);
        return text;
    }
    void Expect_Folds(const std::vector<Case>& cases) {
        // EXPECT lets the remaining cases run after a failure, and the label tells which one
        // failed.
        for (const Case& c : cases) EXPECT_EQ(Folded(c.items), c.want) << c.what;
    }
    // The symbol's index is its place in the table, so the order of calls decides what S(0), S(1)
    // and so on mean. A tree may name a symbol that is added later.
    void Add_Symbol(bool is_public, const std::vector<Item>& tree_items, uint32_t value) {
        // An empty list must become null rather than go through Build, which would underflow. The
        // segment keeps its absolute default; a test that needs another sets it afterwards.
        symbols.push_back({is_public, tree_items.empty() ? nullptr : Build(tree_items), value});
    }
};
}  // namespace

// Division is signed and truncates toward zero, while shifts right, comparisons, min, max and rem
// treat their operands as unsigned. A true comparison gives -1, all bits set, and a false one 0.
TEST_F(ExpTree, EveryOperatorOnIntegers) {
    // Results are taken modulo 2^32: (2^16+1) ** 3 is 2^48 + 3*2^32 + 3*2^16 + 1, of which 196609
    // remains. A shift by 32 or more gives 0, although the plain C++ shift would be undefined
    // there.
    const std::vector<Case> cases = {
        {"3 shl 40", {I(3), I(40), Op(0x90)}, "0"},
        {"1 shl 31", {I(1), I(31), Op(0x90)}, "-2147483648"},
        {"1 shl 32", {I(1), I(32), Op(0x90)}, "0"},
        {"5 shl 0", {I(5), I(0), Op(0x90)}, "5"},
        {"-1 shr 28 is logical", {I(-1), I(28), Op(0x91)}, "15"},
        {"2^31 shr 31", {I(0x80000000), I(31), Op(0x91)}, "1"},
        {"-1 shr 32", {I(-1), I(32), Op(0x91)}, "0"},
        {"1 le 1", {I(1), I(1), Op(0x95)}, "-1"},
        {"-1 le 1 unsigned", {I(-1), I(1), Op(0x95)}, "0"},
        {"1 ge -1 unsigned", {I(1), I(-1), Op(0x96)}, "0"},
        {"2 ge 1", {I(2), I(1), Op(0x96)}, "-1"},
        {"low word", {I(0x12345678), Op(0x97)}, "22136"},
        {"high word", {I(0x12345678), Op(0x98)}, "4660"},
        {"high word of -1", {I(-1), Op(0x98)}, "65535"},
        {"low byte", {I(0x12345678), Op(0x99)}, "120"},
        {"high byte", {I(0x12345678), Op(0x9A)}, "86"},
        {"2 ** 10", {I(2), I(10), Op(0x9B)}, "1024"},
        {"3 ** 5", {I(3), I(5), Op(0x9B)}, "243"},
        {"0 ** 0", {I(0), I(0), Op(0x9B)}, "1"},
        {"2 ** 32 wraps", {I(2), I(32), Op(0x9B)}, "0"},
        {"(2^16+1) ** 3 modulo 2^32", {I(0x10001), I(3), Op(0x9B)}, "196609"},
        {"-1 ** (2^32-1): exponent unsigned", {I(-1), I(-1), Op(0x9B)}, "-1"},
        {"abs -5", {I(-5), Op(0xA2)}, "5"},
        {"abs 5", {I(5), Op(0xA2)}, "5"},
        {"abs of the most negative", {I(0x80000000), Op(0xA2)}, "-2147483648"},
        {"neg 5", {I(5), Op(0xA3)}, "-5"},
        {"not 0", {I(0), Op(0xA4)}, "-1"},
        {"add wraps", {I(-1), I(2), Op(0xA5)}, "1"},
        {"sub", {I(1), I(2), Op(0xA6)}, "-1"},
        {"-7 / 2", {I(-7), I(2), Op(0xA7)}, "-3"},
        {"7 / -2", {I(7), I(-2), Op(0xA7)}, "-3"},
        {"-7 / -2", {I(-7), I(-2), Op(0xA7)}, "3"},
        {"most negative / -1 wraps", {I(0x80000000), I(-1), Op(0xA7)}, "-2147483648"},
        {"mul wraps", {I(0x10000), I(0x10000), Op(0xA8)}, "0"},
        {"mul signed values", {I(-3), I(4), Op(0xA8)}, "-12"},
        {"max(-1, 1) unsigned", {I(-1), I(1), Op(0xA9)}, "-1"},
        {"min(-1, 1) unsigned", {I(-1), I(1), Op(0xAA)}, "1"},
        {"-7 rem 2 unsigned", {I(-7), I(2), Op(0xAB)}, "1"},
        {"(2^32-1) rem 10 unsigned", {I(-1), I(10), Op(0xAB)}, "5"},
        {"-1 lt 1 unsigned", {I(-1), I(1), Op(0xAC)}, "0"},
        {"1 lt -1 unsigned", {I(1), I(-1), Op(0xAC)}, "-1"},
        {"1 lt 1", {I(1), I(1), Op(0xAC)}, "0"},
        {"-1 gt 1 unsigned", {I(-1), I(1), Op(0xAD)}, "-1"},
        {"5 eq 5", {I(5), I(5), Op(0xAE)}, "-1"},
        {"5 eq 6", {I(5), I(6), Op(0xAE)}, "0"},
        {"5 ne 6", {I(5), I(6), Op(0xAF)}, "-1"},
        {"5 ne 5", {I(5), I(5), Op(0xAF)}, "0"},
        {"and", {I(0xF0), I(0x3C), Op(0xB0)}, "48"},
        {"or", {I(0xF0), I(0x3C), Op(0xB1)}, "252"},
        {"xor", {I(0xF0), I(0x3C), Op(0xB2)}, "204"},
        // the signed mark travels with the tree but does not change the meaning
        {"-1 lt 1 marked signed", {I(-1), I(1), Signed_Op(0xAC)}, "0"},
        {"-1 shr 28 marked signed", {I(-1), I(28), Signed_Op(0x91)}, "15"},
    };
    Expect_Folds(cases);
    // Wrapping, oversized shifts and the most negative number divided by -1 are results, not
    // errors.
    EXPECT_EQ(ERR_Error_Count(), 0);
}

// One float operand is enough to make add, subtract, multiply and divide work in single precision,
// with the other operand converted first. An address takes part with its offset: 0x10 + 0.5 is
// 16.5, or 41840000, and its segment byte stays.
TEST_F(ExpTree, FloatingOperands) {
    // Above 2^24 floats are 2 apart, so 16777217 lies halfway and goes to the even neighbour
    // 16777216, while 16777219 goes up to 16777220. Negation and abs touch just the sign bit, even
    // of a NaN.
    const std::vector<Case> cases = {
        {"1.5 + 2", {F(1.5f), I(2), Op(0xA5)}, "f:40600000"},
        {"2 + 1.5", {I(2), F(1.5f), Op(0xA5)}, "f:40600000"},
        {"1.5 + -2", {F(1.5f), I(-2), Op(0xA5)}, "f:BF000000"},
        {"1.5 - 2", {F(1.5f), I(2), Op(0xA6)}, "f:BF000000"},
        {"2 - 1.5", {I(2), F(1.5f), Op(0xA6)}, "f:3F000000"},
        {"1.5 * 2", {F(1.5f), I(2), Op(0xA8)}, "f:40400000"},
        {"7 / 2.0", {I(7), F(2.0f), Op(0xA7)}, "f:40600000"},
        {"1.0 / 3 rounds to nearest", {F(1.0f), I(3), Op(0xA7)}, "f:3EAAAAAB"},
        {"2^24+1 converts to 2^24, ties to even", {I(16777217), F(0.0f), Op(0xA5)}, "f:4B800000"},
        {"2^24+3 converts to 2^24+4", {I(16777219), F(0.0f), Op(0xA5)}, "f:4B800002"},
        {"-1 converts as signed", {I(-1), F(0.5f), Op(0xA8)}, "f:BF000000"},
        {"address + float", {A(0x10, 0), F(0.5f), Op(0xA5)}, "f:41840000@00"},
        {"abs -1.5 clears the sign", {F(-1.5f), Op(0xA2)}, "f:3FC00000"},
        {"neg 1.5 flips the sign", {F(1.5f), Op(0xA3)}, "f:BFC00000"},
        {"neg 0.0 gives -0.0", {F(0.0f), Op(0xA3)}, "f:80000000"},
        {"abs of a NaN keeps it a NaN", {F_Bits(0xFFC00001), Op(0xA2)}, "f:7FC00001"},
    };
    Expect_Folds(cases);
    EXPECT_EQ(ERR_Error_Count(), 0);
}

// A failing operator reports once and turns into an invalid node without operands. A zero divisor
// is an error for floats too, -0.0 included, so 0.0 / 0.0 gives no NaN. Bitwise operators, shifts,
// comparisons, rem, max and the word and byte operators refuse floats.
TEST_F(ExpTree, ErrorsMakeTheResultInvalid) {
    struct Error_Case {
        const char*       what;
        std::vector<Item> items;
        // Compared with the whole captured text, so a second message fails the case even if the
        // first is right.
        const char*       message;
    };
    const char*                   e119 = "ERROR 119: Invalid floating point expression\n";
    const char*                   e120 = "ERROR 120: Character string value expected\n";
    const char*                   e122 = "ERROR 122: Attempt to divide by zero\n";
    const std::vector<Error_Case> cases = {
        {"7 rem 0", {I(7), I(0), Op(0xAB)}, e122},
        {"7 / 0", {I(7), I(0), Op(0xA7)}, e122},
        {"1.5 / 0.0", {F(1.5f), F(0.0f), Op(0xA7)}, e122},
        {"1.5 / -0.0", {F(1.5f), F(-0.0f), Op(0xA7)}, e122},
        {"3 / 0.0", {I(3), F(0.0f), Op(0xA7)}, e122},
        {"1.5 / 0", {F(1.5f), I(0), Op(0xA7)}, e122},
        {"0.0 / 0.0", {F(0.0f), F(0.0f), Op(0xA7)}, e122},
        {"1.5 and 1", {F(1.5f), I(1), Op(0xB0)}, e119},
        {"1 or 1.5", {I(1), F(1.5f), Op(0xB1)}, e119},
        {"1.5 shl 1", {F(1.5f), I(1), Op(0x90)}, e119},
        {"1.5 rem 1", {F(1.5f), I(1), Op(0xAB)}, e119},
        {"1.5 eq 1.5", {F(1.5f), F(1.5f), Op(0xAE)}, e119},
        {"max(1.5, 1)", {F(1.5f), I(1), Op(0xA9)}, e119},
        {"low word of 1.5", {F(1.5f), Op(0x97)}, e119},
        {"high word of 1.5", {F(1.5f), Op(0x98)}, e119},
        {"low byte of 1.5", {F(1.5f), Op(0x99)}, e119},
        {"high byte of 1.5", {F(1.5f), Op(0x9A)}, e119},
        {"not 1.5", {F(1.5f), Op(0xA4)}, e119},
        {"length of an integer", {I(5), Op(0x9C)}, e120},
        {"length of a float", {F(1.5f), Op(0x9C)}, e120},
        {"length of an address", {A(4, 0), Op(0x9C)}, e120},
        // an invalid operand makes every operator above it invalid without another message
        {"(7 rem 0) + 1", {I(7), I(0), Op(0xAB), I(1), Op(0xA5)}, e122},
        {"low word of (7 / 0) * 2", {I(7), I(0), Op(0xA7), Op(0x97), I(2), Op(0xA8)}, e122},
        {"1 - (1.5 and 1)", {I(1), F(1.5f), I(1), Op(0xB0), Op(0xA6)}, e119},
    };
    for (const Error_Case& c : cases) {
        Forget_Messages();
        // The error count runs on from case to case, because Forget_Messages only replaces the
        // capture; the check therefore compares with the count before this case.
        int       errors = ERR_Error_Count();
        EXP_Node* tree = Build(c.items);
        EXP_Evaluate(tree);
        EXPECT_EQ(Dump(tree), "invalid") << c.what;
        // Invalid counts as solved: there is nothing left in the tree that a later evaluation
        // could settle.
        EXPECT_TRUE(is_solved(tree)) << c.what;
        EXPECT_TRUE(Changed(tree)) << c.what;
        EXPECT_EQ(Messages(), c.message) << c.what;
        EXPECT_EQ(ERR_Error_Count(), errors + 1) << c.what;
        // evaluating again reports nothing more
        EXP_Evaluate(tree);
        EXPECT_EQ(Dump(tree), "invalid") << c.what;
        EXPECT_EQ(ERR_Error_Count(), errors + 1) << c.what;
        EXP_Free(tree);
    }
}

// Unlike the other errors, overflow keeps a usable float: finite operands whose result passes
// about 3.4e38 give an infinity with the right sign. For example, -3e38 - 3e38 would be -6e38 and
// becomes FF800000.
TEST_F(ExpTree, FloatingOverflowIsError124AndGivesAnInfinity) {
    const std::vector<Case> cases = {
        {"3e38 * 10", {F(3e38f), I(10), Op(0xA8)}, "f:7F800000"},
        {"-3e38 - 3e38", {F(-3e38f), F(3e38f), Op(0xA6)}, "f:FF800000"},
        {"1e30 / 1e-30", {F(1e30f), F(1e-30f), Op(0xA7)}, "f:7F800000"},
    };
    for (const Case& c : cases) {
        Forget_Messages();
        EXP_Node* tree = Build(c.items);
        EXP_Evaluate(tree);
        EXPECT_EQ(Dump(tree), c.want) << c.what;
        EXPECT_EQ(Messages(), "ERROR 124: Floating point constant overflow\n") << c.what;
        EXP_Free(tree);
    }
    // an infinite operand is no overflow
    Forget_Messages();
    // Infinity + 1 is infinite as well, but nothing overflowed here, so no message may appear.
    EXP_Node* tree = Build({F_Bits(0x7F800000), I(1), Op(0xA5)});
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "f:7F800000");
    EXPECT_EQ(Messages(), "");
    EXP_Free(tree);
}

// Segment 0 is not the absolute segment, so it shows as "@00". Adding an integer to an address
// keeps the address's segment, as does subtracting an integer from it. Other pairings of two
// operands give an absolute result.
TEST_F(ExpTree, SegmentBytesOfFoldedAddresses) {
    // The kind comes from the left operand, separately from the segment: 4 + A is the integer 260
    // in segment 0, while A + 4 is the address 104 hex in that same segment.
    const std::vector<Case> cases = {
        {"A - B in one segment is absolute", {A(0x100, 0), A(0x40, 0), Op(0xA6)}, "a:C0"},
        {"A + int keeps A's segment", {A(0x100, 0), I(4), Op(0xA5)}, "a:104@00"},
        {"int + A: an integer in A's segment", {I(4), A(0x100, 0), Op(0xA5)}, "260@00"},
        {"A - int keeps A's segment", {A(0x100, 0), I(4), Op(0xA6)}, "a:FC@00"},
        {"int - A is absolute", {I(4), A(0x100, 0), Op(0xA6)}, "-252"},
        {"A + B of two segments is absolute", {A(0x100, 0), A(0x10, 1), Op(0xA5)}, "a:110"},
        {"A * 2 is absolute", {A(0x100, 0), I(2), Op(0xA8)}, "a:200"},
        {"low word of A keeps its segment", {A(0x12345, 0), Op(0x97)}, "a:2345@00"},
    };
    Expect_Folds(cases);
}

// An address still relative to a segment (bit 7) has no value yet under any operator.
TEST_F(ExpTree, RelativeAddressesStayUnsolved) {
    // The operator node itself can carry a segment byte: "a:10@80 4 <A5@80>" is an unsolved sum
    // that belongs to segment 0x80. S(0) stays a reference because this test sets no lookup.
    const std::vector<Case> cases = {
        {"low word", {A(0x10, 0x80), Op(0x97)}, "a:10@80 <97>"},
        {"negation", {A(0x10, 0x80), Op(0xA3)}, "a:10@80 <A3>"},
        {"A + int: the node is in A's segment", {A(0x10, 0x80), I(4), Op(0xA5)}, "a:10@80 4 <A5@80>"},
        {"int + A", {I(4), A(0x10, 0x85), Op(0xA5)}, "4 a:10@85 <A5@85>"},
        {"A - B", {A(0x10, 0x80), A(0x4, 0x80), Op(0xA6)}, "a:10@80 a:4@80 <A6>"},
        {"A * 2", {A(0x10, 0x80), I(2), Op(0xA8)}, "a:10@80 2 <A8>"},
        {"symbol + absolute address", {S(0), A(0x10, 0), Op(0xA5)}, "s:0 a:10@00 <A5@00>"},
        {"symbol - absolute address", {S(0), A(0x10, 0), Op(0xA6)}, "s:0 a:10@00 <A6@00>"},
        {"an operator operand leaves the segment byte", {S(0), I(1), Op(0xA5), A(0x10, 0), Op(0xA5)},
         "s:0 1 <A5> a:10@00 <A5>"},
    };
    Expect_Folds(cases);
    // nothing changed, so nothing is marked changed
    EXP_Node* tree = Build({A(0x10, 0x80), I(4), Op(0xA5)});
    EXP_Evaluate(tree);
    EXPECT_FALSE(Changed(tree));
    // The root is still an operator, so the tree needs another evaluation once its address is
    // known.
    EXPECT_FALSE(is_solved(tree));
    EXP_Free(tree);
}

TEST_F(ExpTree, ChangedFlag) {
    // a constant leaf loses the mark
    EXP_Node* leaf = Build({I(5)});
    // Set by hand to stand for a mark left by an earlier evaluation, which the next one must clear
    // when it changes nothing.
    EXP_Val(leaf)->flags |= EXP_FLAG_CHANGED;
    EXP_Evaluate(leaf);
    EXPECT_FALSE(Changed(leaf));
    EXP_Free(leaf);
    // a folded operator is marked, and takes its result's flags: the signed mark goes with the node
    EXP_Node* folded = Build({I(2), I(3), Signed_Op(0xA5)});
    EXPECT_EQ(EXP_Val(folded)->flags, EXP_FLAG_SIGNED);
    EXP_Evaluate(folded);
    // Comparing the whole flag byte shows that the signed mark is gone as well as that the changed
    // mark is set.
    EXPECT_EQ(EXP_Val(folded)->flags, EXP_FLAG_CHANGED);
    EXP_Free(folded);
    // an operand folded under an unsolved operator replaces the old operand once
    EXP_Node* partly = Build({I(2), I(3), Op(0xA5), S(7), Op(0xA8)});
    EXP_Evaluate(partly);
    EXPECT_EQ(Dump(partly), "5 s:7 <A8>");
    // The root was not folded itself; the change in its left operand, from 2 + 3 to 5, is passed
    // up to it.
    EXPECT_TRUE(Changed(partly));
    EXP_Evaluate(partly);
    EXPECT_EQ(Dump(partly), "5 s:7 <A8>");
    // The second pass finds the 5 already in place, so the mark describes the latest evaluation
    // and does not pile up.
    EXPECT_FALSE(Changed(partly));
    EXP_Free(partly);
}

TEST_F(ExpTree, SymbolReferences) {
    // Without this call references are left as they are, so it has to come before the first
    // evaluation.
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {}, 10);                          // 0: public with a value
    Add_Symbol(false, {}, 0);                          // 1: external
    Add_Symbol(true, {S(0), I(1), Op(0xA5)}, 0);       // 2: public defined as S0 + 1
    Add_Symbol(true, {A(0x100, 0)}, 0);                // 3: public defined as an absolute address
    Add_Symbol(true, {A(0x100, 0x85)}, 0);             // 4: public defined as a stack-relative address
    Add_Symbol(true, {F(1.5f)}, 0);                    // 5: public defined as a real
    Add_Symbol(true, {S(1), I(1), Op(0xA5)}, 0);       // 6: public defined as external + 1
    Add_Symbol(true, {}, 0xFFFFFFFE);                  // 7: public 2 below the top of a stack not placed
    // With bit 7 set and no tree, the reference becomes the relative address FFFFFFFE@85, that is,
    // offset -2. It is replaced but cannot take part in arithmetic yet.
    symbols[7].seg = 0x85;
    // S(2) is 10 + 1, so S(2) * 2 gives 22 and S(0) - S(2) gives -1. S(3) brings in the offset 100
    // hex but not its segment 0, so subtracting 1 leaves a plain FF.
    const std::vector<Case> cases = {
        {"public value", {S(0), I(2), Op(0xA5)}, "12"},
        {"the reference alone", {S(0)}, "10"},
        {"external stays", {S(1), I(2), Op(0xA5)}, "s:1 2 <A5>"},
        {"index outside the table stays", {S(99), I(2), Op(0xA5)}, "s:99 2 <A5>"},
        {"public with a tree", {S(2), I(2), Op(0xA8)}, "22"},
        {"absolute address: its own segment byte stays", {S(3), I(1), Op(0xA6)}, "a:FF"},
        {"relative address stays unsolved", {S(4), Op(0x97)}, "s:4 <97>"},
        {"real", {S(5), I(1), Op(0xA5)}, "f:40200000"},
        {"public with an unsolved tree stays", {S(6), I(2), Op(0xA8)}, "s:6 2 <A8>"},
        {"both sides", {S(0), S(2), Op(0xA6)}, "-1"},
        {"public offset in its segment: a relative address", {S(7)}, "a:FFFFFFFE@85"},
        {"which does not fold", {S(7), I(2), Op(0xA5)}, "a:FFFFFFFE@85 2 <A5@85>"},
    };
    for (const Case& c : cases) {
        EXP_Node* tree = Build(c.items);
        EXP_Evaluate(tree);
        EXPECT_EQ(Dump(tree), c.want) << c.what;
        EXP_Free(tree);
    }
    // the defining trees were folded in place as far as they could be
    EXPECT_EQ(Dump(symbols[2].tree), "11");
    // The external inside it never got a value, so this tree keeps its shape and references to it
    // stay too.
    EXPECT_EQ(Dump(symbols[6].tree), "s:1 1 <A5>");
    EXPECT_EQ(ERR_Error_Count(), 0);
}

// No lookup is installed here. An unresolved reference is not an error; it just keeps the sum
// above it from folding.
TEST_F(ExpTree, WithoutLookupReferencesStay) {
    EXP_Node* tree = Build({S(0), I(2), Op(0xA5)});
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "s:0 2 <A5>");
    EXP_Free(tree);
}

TEST_F(ExpTree, NestedTreeFoldsAsSymbolsBecomeKnown) {
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {}, 10);   // 0
    Add_Symbol(false, {}, 0);   // 1
    Add_Symbol(false, {}, 0);   // 2
    // ((S0 + 2) * S1) or (S2 shl (1 + 1))
    EXP_Node* tree = Build({S(0), I(2), Op(0xA5), S(1), Op(0xA8), S(2), I(1), I(1), Op(0xA5), Op(0x90), Op(0xB1)});
    EXP_Evaluate(tree);
    // S0 + 2 became 12 and the shift count 1 + 1 became 2, although both products around them
    // still wait for a symbol.
    EXPECT_EQ(Dump(tree), "12 s:1 <A8> s:2 2 <90> <B1>");
    EXPECT_TRUE(Changed(tree));
    EXPECT_FALSE(is_solved(tree));
    // The external becomes a public worth 3, so the left side can fold to 12 * 3 = 36. Its old
    // tree was null, so overwriting the entry loses nothing.
    symbols[1] = {true, nullptr, 3};
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "36 s:2 2 <90> <B1>");
    // Build clears the evaluation stack, which does not touch the tree under test because that was
    // already popped.
    symbols[2] = {true, Build({I(1), I(1), Op(0xA5)}), 0};
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "44");  // 36 | (2 << 2)
    EXPECT_TRUE(is_solved(tree));
    EXP_Free(tree);
}

// The definitions are listed in reverse order of need, so evaluating A has to go down through B to
// P and come back with 5, 6 and 7.
TEST_F(ExpTree, ChainOfPublicsSolvesInOneEvaluation) {
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {S(1), I(1), Op(0xA5)}, 0);  // 0: A = B + 1
    Add_Symbol(true, {S(2), I(1), Op(0xA5)}, 0);  // 1: B = P + 1
    Add_Symbol(true, {I(5)}, 0);                  // 2: P = 5
    EXP_Evaluate(symbols[0].tree);
    EXPECT_EQ(Dump(symbols[0].tree), "7");
    // B was never evaluated directly; it was folded on the way to A.
    EXPECT_EQ(Dump(symbols[1].tree), "6");
}

// D is reached through B, through C and directly. The guard may stop only at a symbol whose
// evaluation is still going on; stopping at any symbol seen before would leave the second use of D
// unsolved.
TEST_F(ExpTree, RepeatedAndSharedReferencesAreNoCycle) {
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {S(1), S(2), Op(0xA5)}, 0);  // 0: A = B + C
    Add_Symbol(true, {S(3), I(0), Op(0xA5)}, 0);  // 1: B = D + 0
    Add_Symbol(true, {S(3), I(1), Op(0xA5)}, 0);  // 2: C = D + 1
    Add_Symbol(true, {S(4), I(2), Op(0xA8)}, 0);  // 3: D = E * 2
    Add_Symbol(true, {I(2)}, 0);                  // 4: E = 2
    // E = 2 gives D = 4, B = 4, C = 5 and A = 9, so the result is 9 + 4 - 9 = 4.
    EXP_Node* tree = Build({S(0), S(3), Op(0xA5), S(0), Op(0xA6)});  // (A + D) - A
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "4");
    EXPECT_EQ(Dump(symbols[0].tree), "9");
    EXP_Free(tree);
}

// The error arises while the public's own tree is evaluated. It is reported there, and the sum
// that refers to it becomes invalid without a second message.
TEST_F(ExpTree, PublicWithAnInvalidTreeMakesTheReferenceInvalid) {
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {I(7), I(0), Op(0xAB)}, 0);  // 0: P = 7 rem 0
    EXP_Node* tree = Build({S(0), I(1), Op(0xA5)});
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "invalid");
    EXPECT_EQ(Messages(), "ERROR 122: Attempt to divide by zero\n");
    EXP_Free(tree);
}

// Publics defined through themselves: evaluation ends, and the cycle stays unsolved.
TEST_F(ExpTree, SelfReferenceStaysUnsolved) {
    EXP_Set_Symbol_Lookup(Lookup);
    Add_Symbol(true, {S(0), I(1), Op(0xA5)}, 0);                 // 0: P = P + 1
    Add_Symbol(true, {S(2), I(1), Op(0xA5)}, 0);                 // 1: Q = R + 1
    Add_Symbol(true, {S(1), I(1), Op(0xA5)}, 0);                 // 2: R = Q + 1
    // These three are bare references without an operator, so the guard must also hold where a
    // leaf would simply be replaced by another symbol's value.
    Add_Symbol(true, {S(4)}, 0);                                 // 3: X = Y
    Add_Symbol(true, {S(5)}, 0);                                 // 4: Y = Z
    Add_Symbol(true, {S(3)}, 0);                                 // 5: Z = X
    Add_Symbol(true, {I(2), I(3), Op(0xA8), S(6), Op(0xA5)}, 0);  // 6: W = 2 * 3 + W
    EXP_Evaluate(symbols[0].tree);
    EXPECT_EQ(Dump(symbols[0].tree), "s:0 1 <A5>");
    EXP_Evaluate(symbols[1].tree);
    EXPECT_EQ(Dump(symbols[1].tree), "s:2 1 <A5>");
    // R was entered while Q was being evaluated and met Q again there, so its tree is left whole
    // too.
    EXPECT_EQ(Dump(symbols[2].tree), "s:1 1 <A5>");
    EXP_Evaluate(symbols[3].tree);
    EXPECT_EQ(Dump(symbols[3].tree), "s:4");
    EXP_Evaluate(symbols[6].tree);
    EXPECT_EQ(Dump(symbols[6].tree), "6 s:6 <A5>");  // the known part still folds
    // a tree outside the cycle that uses it
    EXP_Node* tree = Build({S(1), I(2), Op(0xA8), S(0), Op(0xA5)});
    EXP_Evaluate(tree);
    EXPECT_EQ(Dump(tree), "s:1 2 <A8> s:0 <A5>");
    EXP_Free(tree);
    // Each symbol in this test has a tree, as is_solved requires: a null pointer there is a fatal
    // error.
    for (const Fake_Symbol& s : symbols) EXPECT_FALSE(is_solved(s.tree));
    EXPECT_EQ(Messages(), "");
    // the marks are gone afterwards: once the cycle is broken, it solves
    EXP_Free(symbols[2].tree);
    symbols[2].tree = Build({I(4)});
    EXP_Evaluate(symbols[1].tree);
    EXPECT_EQ(Dump(symbols[1].tree), "5");
}

// Nothing is evaluated here, so the dumps show the trees just as the pushes and operators put them
// together.
TEST_F(ExpTree, PushesBuildTheShapes) {
    EXP_Node* binary = Build({I(1), I(2), Signed_Op(0xA6)});
    EXPECT_EQ(Dump(binary), "1 2 <A6>");  // the right operand was popped first
    EXPECT_EQ(EXP_Val(binary)->kind, EXP_OPERATOR);
    EXPECT_EQ(EXP_Val(binary)->flags, EXP_FLAG_SIGNED);
    EXP_Free(binary);
    EXP_Node* unary = Build({I(1), Op(0xA3)});
    ASSERT_NE(unary->left, nullptr);
    // A unary operator keeps its operand on the left and leaves the right side null.
    EXPECT_EQ(unary->right, nullptr);
    EXPECT_EQ(EXP_Val(unary)->flags, 0);
    EXP_Free(unary);
    // The first operator joins the address and the symbol, the second takes the float as its left
    // operand and that sum as its right. The offset does not fit in 16 bits and must survive
    // whole.
    EXP_Node* leaves = Build({F_Bits(0x3FC00000), A(0x123456, 0x81), S(70000), Op(0xA5), Op(0xA5)});
    EXPECT_EQ(Dump(leaves), "f:3FC00000 a:123456@81 s:70000 <A5> <A5>");  // a 32-bit symbol index
    EXP_Free(leaves);
}

TEST_F(ExpTree, StackHoldsSixteenTrees) {
    for (uint32_t k = 0; k < 16; ++k) EXP_Push_Int(k);
    // Fatal errors arrive as an exception, so the test can go on and check that the refused
    // seventeenth push left the stack alone.
    EXPECT_THROW(EXP_Push_Int(16), SYS_Exit_Request);
    EXPECT_NE(Messages().find("FATAL KELOR ERROR 262: Expression evaluation stack overflow\n"), std::string::npos);
    // the sixteen are still there, last in first out
    for (uint32_t k = 16; k-- > 0;) {
        EXP_Node* tree = EXP_Pop();
        EXPECT_EQ(EXP_Val(tree)->value, k);
        EXP_Free(tree);
    }
}

TEST_F(ExpTree, UnderflowIsFatal263) {
    struct Underflow {
        const char* what;
        // The lambdas capture nothing, so each converts to a plain function pointer.
        void (*run)();
    };
    const Underflow cases[] = {
        {"pop of an empty stack", [] { EXP_Pop(); }},
        {"operator on an empty stack", [] { EXP_Apply_Operator(0xA3, false); }},
        {"binary operator on one tree", [] {
             EXP_Push_Int(1);
             EXP_Apply_Operator(0xA5, false);
         }},
        {"pop after clearing", [] {
             EXP_Push_Int(1);
             EXP_Push_Int(2);
             EXP_Clear_Stack();
             EXP_Pop();
         }},
    };
    for (const Underflow& c : cases) {
        Forget_Messages();
        // A tree left by the previous case would satisfy the pop and hide the underflow.
        EXP_Clear_Stack();
        EXPECT_THROW(c.run(), SYS_Exit_Request) << c.what;
        EXPECT_NE(Messages().find("FATAL KELOR ERROR 263: Expression evaluation stack underflow\n"), std::string::npos)
            << c.what;
    }
}

TEST_F(ExpTree, ClearedStackIsReusable) {
    EXP_Push_Int(1);
    EXP_Push_Symbol(2);
    // Leaves a two-operand tree on the stack, so clearing has to deal with a whole tree as well as
    // the single integer pushed next.
    EXP_Apply_Operator(0xA5, false);
    EXP_Push_Int(3);
    EXP_Clear_Stack();
    EXP_Push_Int(4);
    EXP_Node* tree = EXP_Pop();
    EXPECT_EQ(Dump(tree), "4");
    EXP_Free(tree);
}

TEST_F(ExpTree, UnsupportedOperatorsAreInternalErrors) {
    // The gaps among the codes from 0x90 to 0xB2, their outer neighbours 0x8F and 0xB3, and both
    // ends of the byte range.
    const uint8_t codes[] = {0x00, 0x8F, 0x92, 0x93, 0x94, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xB3, 0xFF};
    for (uint8_t code : codes) {
        Forget_Messages();
        EXP_Clear_Stack();
        EXP_Push_Int(1);
        // Two operands are in place, enough for a binary operator, so the failure must come from
        // the code and not from an underflow.
        EXP_Push_Int(2);
        EXPECT_THROW(EXP_Apply_Operator(code, false), SYS_Exit_Request) << int{code};
        std::string text = Messages();
        // The text between the module name and the reason is not fixed here, so the two parts are
        // searched for separately.
        EXPECT_NE(text.find("FATAL KELOR ERROR 254: Internal error, please report: exp_tree, "), std::string::npos)
            << text;
        EXPECT_NE(text.find(", Unsupported operator, cannot evaluate\n"), std::string::npos) << text;
        EXPECT_THROW(EXP_Is_Unary(code), SYS_Exit_Request) << int{code};
    }
}

TEST_F(ExpTree, UnaryCodes) {
    for (int code = 0x90; code <= 0xB2; ++code) {
        // These are the unsupported codes, for which EXP_Is_Unary throws instead of answering.
        if ((code >= 0x92 && code <= 0x94) || (code >= 0x9D && code <= 0xA1)) continue;
        // The low and high word and byte operators, length, and abs, neg and not take one operand;
        // the rest take two.
        bool unary = (code >= 0x97 && code <= 0x9A) || code == 0x9C || (code >= 0xA2 && code <= 0xA4);
        EXPECT_EQ(EXP_Is_Unary(static_cast<uint8_t>(code)), unary) << code;
    }
}

TEST_F(ExpTree, TreesEvaluationCannotHandleAreRefusedWhole) {
    struct Broken {
        const char* what;
        uint8_t     kind;  // given to the right operand of 5 + 6
        uint8_t     op;    // given to the root
        const char* text;
    };
    const Broken cases[] = {
        {"empty value", EXP_EMPTY, 0xA5, "Unknown expression type"},
        {"location value", EXP_LOCATION, 0xA5, "Unknown expression type"},
        {"kind outside the table", 4, 0xA5, "Unknown expression type"},
        {"unsupported operator in a tree", EXP_INTEGER, 0x92, "Unsupported operator, cannot evaluate"},
    };
    for (const Broken& c : cases) {
        Forget_Messages();
        EXP_Node* tree = Build({I(2), I(3), Op(0xA5), I(6), Op(0xA5)});
        // The damage is done by hand after building, because EXP_Apply_Operator would already
        // refuse 0x92.
        EXP_Val(tree->right)->kind = c.kind;
        EXP_Val(tree)->op = c.op;
        EXPECT_THROW(EXP_Evaluate(tree), SYS_Exit_Request) << c.what;
        EXPECT_NE(Messages().find(c.text), std::string::npos) << c.what;
        // nothing of it was folded before the refusal
        EXPECT_EQ(Dump(tree->left), "2 3 <A5>") << c.what;
        EXP_Free(tree);
    }
    EXP_Evaluate(nullptr);  // no tree: nothing
}

TEST_F(ExpTree, IsSolvedByKindOfTheRoot) {
    const struct {
        uint8_t kind;
        bool    solved;
    } cases[] = {
        {EXP_INVALID, true}, {EXP_INTEGER, true}, {EXP_FLOAT, true},
        {EXP_ADDRESS, true}, {EXP_SYMBOL, false}, {EXP_OPERATOR, false},
    };
    EXP_Node* node = Build({I(0)});
    // One node is relabelled for every case, since only the kind of the root matters; an operator
    // counts as unsolved even here, without operands.
    for (const auto& c : cases) {
        EXP_Val(node)->kind = c.kind;
        EXPECT_EQ(is_solved(node), c.solved) << int{c.kind};
    }
    EXP_Free(node);
    // Asking about a missing tree is an internal error, whereas EXP_Evaluate, EXP_Free and
    // EXP_Copy accept null.
    EXPECT_THROW(is_solved(nullptr), SYS_Exit_Request);
    EXPECT_NE(Messages().find("Internal error, please report: exp_tree, "), std::string::npos);
    EXPECT_NE(Messages().find(", is_solved\n"), std::string::npos);
}

TEST_F(ExpTree, CopyIsDeepAndIndependent) {
    EXP_Node* tree = Build({S(3), I(2), Op(0xA5), Op(0xA3)});
    EXP_Node* copy = EXP_Copy(tree);
    EXPECT_EQ(Dump(copy), Dump(tree));
    EXPECT_NE(copy->left, tree->left);
    // The values must be separate as well as the nodes; a shared value would let evaluation of the
    // copy rewrite the original.
    EXPECT_NE(copy->left->left->data, tree->left->left->data);
    EXP_Val(copy->left->right)->value = 9;
    EXPECT_EQ(Dump(tree), "s:3 2 <A5> <A3>");
    // Each tree is released on its own, which is only possible because they share no node or
    // value.
    EXP_Free(tree);
    EXP_Free(copy);
    EXP_Free(nullptr);
    EXPECT_EQ(EXP_Copy(nullptr), nullptr);
}
