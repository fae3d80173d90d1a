// Unit tests of resolution after allocation on tables set up directly: the output segment types,
// the order of segments by base, public addresses (the stack counting down from its top, a
// module's own stack, segments that do not hold the offset), address leaves of trees, and
// expression publics solved whatever the order of their lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/err.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/mdl.h"
#include "resolve/exp_tree.h"
#include "resolve/itp.h"
#include "support/bin_tree.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"
#include "types/br.h"

namespace {
// Relocation and expression solving run here on link tables that the tests fill by hand, with no
// object file read. The fixture restarts the tables, catches the messages in a stream and adds one
// input file; a test then adds a module, segments, a stack or publics, calls an ITP function and
// reads the symbol records back. The order counts: a module needs the file, and symbols go to the
// lists of the module added last.
class Itp_Test : public ::testing::Test {
protected:
    void SetUp() override {
        Start_Tables();
        SYS_Set_Message_Stream(messages_.file());
        MDL_Select(0);
        file_ = Add_File("A.OBJ");
    }
    // Runs more than once in a test that restarts the fixture by hand, so both vectors are emptied
    // after the frees; otherwise the next call would free the same pointers again.
    void TearDown() override {
        for (MOD_Seg_Rec* s : segments_) MEM_Free(s);
        segments_.clear();
        for (EXP_Node* t : trees_) EXP_Free(t);
        trees_.clear();
        Start_Tables();
        // The captured stream is a member of the fixture and dies with it, so it is detached here.
        SYS_Set_Message_Stream(nullptr);
    }

    std::string Messages() const { return messages_.text(); }

    IDN_Nd* Add_File(const char* name) {
        FIL_Add_Input(name, FIL_SUB_PLAIN);
        return FIL_Get_Current();
    }
    IDN_Nd* Add_Module(const char* name) {
        MOD_Initialize_Control_L(file_);
        MOD_Add(name, MOD_TYPE_MODULE);
        MOD_Set_Status(MOD_STATUS_INCLUDED);
        SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
        return MOD_Get_Current();
    }
    // A relocatable segment of the module, placed at base.
    void Give_Segment(IDN_Nd* module, int type, uint32_t base, uint32_t size) {
        MOD_Seg_Rec* s = MOD_Get_Segment(module, type);
        *s = MOD_Seg_Rec{static_cast<uint8_t>(type), base, size, 1, 0, module};
    }
    // state is 1 for a placed segment, 2 for one that failed and 0 for one not placed. The record
    // belongs to segments_, which TearDown frees.
    MOD_Seg_Rec* Order_Segment(uint8_t seg_id, uint32_t base, uint32_t size, uint8_t state = 1) {
        MOD_Seg_Rec* s = MEM_New<MOD_Seg_Rec>();
        *s = MOD_Seg_Rec{seg_id, base, size, state, 0, nullptr};
        segments_.push_back(s);
        ALC_Append_Seg(s);
        return s;
    }
    // The stack as allocation leaves it: placed at base (or not placed) with that size.
    void Stack(uint32_t base, uint32_t size, bool placed) {
        Stack_Size(size);
        Order_Segment(0x85, base, size, placed ? 1 : 0);
        ALC_Stack_Symbols();
    }
    static void Stack_Size(uint32_t size) {
        PS1_Stack_Rec stack = PS1_Stack();
        stack.size = size;
        PS1_Set_Stack(stack);
    }
    static std::vector<MOD_Seg_Rec*> Sorted_Order() {
        ALC_Sort_Seg_Order();
        std::vector<MOD_Seg_Rec*> order;
        for (int k = 0; k < ALC_Seg_Count(); ++k) order.push_back(ALC_Seg(k));
        return order;
    }
    IDN_Nd* Add_Public(const char* name, uint8_t seg_id, uint32_t value) {
        SYM_Add(name, SYM_LIST_PUB);
        SYM_Set_Pub_Info(seg_id, 0, value);
        return SYM_Get_Current();
    }
    // A public defined as ref + add, ref an external reference of the link; or the constant add.
    IDN_Nd* Add_Expr_Public(const char* name, IDN_Nd* ref, uint32_t add) {
        EXP_Clear_Stack();
        if (ref != nullptr) {
            // The count before the add is the index the new reference gets, so this push must come
            // before PS1_Add_Ext_Ref.
            EXP_Push_Symbol(PS1_Ext_Ref_Count());
            PS1_Add_Ext_Ref(ref);
            EXP_Push_Int(add);
            EXP_Apply_Operator(0xA5, false);
        } else {
            EXP_Push_Int(add);
        }
        EXP_Node* tree = EXP_Pop();
        trees_.push_back(tree);
        SYM_Add(name, SYM_LIST_PUB);
        SYM_Set_Pub2_Info(0x06, 0, tree);
        return SYM_Get_Current();
    }
    uint32_t Value(IDN_Nd* s) { return SYM_Record(s)->value; }
    uint8_t  Seg(IDN_Nd* s) { return SYM_Record(s)->seg_id; }

    IDN_Nd*                   file_ = nullptr;
    std::vector<MOD_Seg_Rec*> segments_;
    std::vector<EXP_Node*>    trees_;  // the symbols' trees, which the symbol table does not free
    Captured_Stream           messages_;
};

TEST_F(Itp_Test, SegmentsAreSortedByBaseLowestFirst) {
    MOD_Seg_Rec* c = Order_Segment(0x00, 0x2000, 4);
    MOD_Seg_Rec* d = Order_Segment(0x01, 0x0020, 2);
    MOD_Seg_Rec* f = Order_Segment(0x07, 0, 2, 2);  // failed: base 0
    MOD_Seg_Rec* r = Order_Segment(0x02, 0x001A, 6);
    EXPECT_EQ(Sorted_Order(), (std::vector<MOD_Seg_Rec*>{f, r, d, c}));
}

// Equal bases come out in the order the shared heap sort gives them: B, C, D, A.
TEST_F(Itp_Test, EqualBasesFollowTheHeapSort) {
    // The four differ only in size and are compared by pointer, so a stable sort, which would give
    // A, B, C, D, fails here.
    MOD_Seg_Rec* a = Order_Segment(0x00, 0x2000, 1);
    MOD_Seg_Rec* b = Order_Segment(0x00, 0x2000, 2);
    MOD_Seg_Rec* c = Order_Segment(0x00, 0x2000, 3);
    MOD_Seg_Rec* d = Order_Segment(0x00, 0x2000, 4);
    EXPECT_EQ(Sorted_Order(), (std::vector<MOD_Seg_Rec*>{b, c, d, a}));
}

struct Address_Row {
    const char* what;
    uint8_t     seg_id;
    uint32_t    offset;
    uint32_t    value;
    // Segment number expected afterwards; the relocatable mark 80H is gone once the value is
    // absolute.
    uint8_t     seg_after;
    bool        warned;
};

TEST_F(Itp_Test, PublicAddresses) {
    // DATA lies at 200H with size 10H, so offset 10H gives 210H and is still accepted, while 11H
    // is relocated too but warned about. The stack's top is 300H + 40H = 340H: 0FFFFFFFEH is -2
    // and gives 33EH, and -41H gives 2FFH, one below the base. 8BH counts up from the base
    // instead, 300H + 4. The module was given no segment for 87H, hence value 0 and a warning.
    const Address_Row rows[] = {
        {"at the end of DATA", 0x81, 0x10, 0x210, 0x01, false},
        {"one past the end of DATA", 0x81, 0x11, 0x211, 0x01, true},
        {"in the stack, from its top", 0x85, 0xFFFFFFFE, 0x33E, 0x05, false},
        {"below the stack's bottom", 0x85, static_cast<uint32_t>(-0x41), 0x2FF, 0x05, true},
        {"a module's own stack counts from the base", 0x8B, 4, 0x304, 0x05, false},
        {"an empty segment", 0x87, 0, 0, 0x07, true},
        {"NULL stays a number", 0x86, 0x1234, 0x1234, 0x06, false},
        {"far NULL stays a number", 0x8E, 0x12345678, 0x12345678, 0x0E, false},
        {"DYNAMIC stays a number, though it shares DATA's slot", 0x84, 0x20, 0x20, 0x04, false},
    };
    IDN_Nd* m = Add_Module("M");
    Give_Segment(m, 1, 0x200, 0x10);
    Stack(0x300, 0x40, true);
    for (const Address_Row& r : rows) {
        std::string before = Messages();
        IDN_Nd*     s = Add_Public(r.what, r.seg_id, r.offset);
        // The publics of earlier rows are still in the module at each pass. They have lost the
        // mark 80H and must not be reported again, or a row after a warning would count as warned
        // as well.
        ITP_Relocate_Publics();
        EXPECT_EQ(Value(s), r.value) << r.what;
        EXPECT_EQ(Seg(s), r.seg_after) << r.what;
        bool warned = Messages().size() > before.size();
        EXPECT_EQ(warned, r.warned) << r.what << "\n" << Messages();
    }
    EXPECT_NE(Messages().find("WARNING 16: Symbol defined out of segment: one past the end of DATA in A.OBJ(M), at DATA(0011h)"),
              std::string::npos)
        << Messages();
}

TEST_F(Itp_Test, StackThatIsNotPlacedLeavesItsSymbolsRelative) {
    INV_Settings_Edit().ABSSTACK = false;
    IDN_Nd* m = Add_Module("M");
    Stack(0, 0x40, false);
    EXPECT_FALSE(ALC_Stack_Located());
    IDN_Nd* s = Add_Public("TOP", 0x85, 0xFFFFFFFE);
    // With the stack not placed there is no top to count from, so -2 and the mark 80H both stay.
    ITP_Public_Address(m, s);
    EXPECT_EQ(Value(s), 0xFFFFFFFEu);
    EXPECT_EQ(Seg(s), 0x85);
}

TEST_F(Itp_Test, StackPlacedState) {
    Stack(0x300, 0x40, true);
    EXPECT_TRUE(ALC_Stack_Located());
    Stack_Size(0);  // no stack at all: located only under ABSSTACK
    EXPECT_TRUE(ALC_Stack_Located());
    INV_Settings_Edit().ABSSTACK = false;
    EXPECT_FALSE(ALC_Stack_Located());
}

TEST_F(Itp_Test, AddressLeavesOfATreeBecomeAbsolute) {
    IDN_Nd* m = Add_Module("M");
    Give_Segment(m, 1, 0x200, 0x10);
    Stack(0, 0x40, false);
    EXP_Clear_Stack();
    // The first value pushed becomes the left leaf. DATA is at 200H, so its offset 4 becomes 204H.
    EXP_Push_Reloc(4, 0x81);
    EXP_Push_Reloc(0xFFFE, 0x85);
    EXP_Apply_Operator(0xA6, false);
    EXP_Node* tree = EXP_Pop();
    ITP_Relocate_Tree(tree, m, "T");
    EXPECT_EQ(EXP_Val(tree->left)->value, 0x204u);
    EXPECT_EQ(EXP_Val(tree->left)->seg, 0x01);
    EXPECT_EQ(EXP_Val(tree->right)->seg, 0x85);  // the stack is not placed
    EXPECT_EQ(EXP_Val(tree->right)->value, 0xFFFEu);
    EXP_Free(tree);
}

// A = B + 1, B = P + 1, P = 5 in every order of the list of expression publics.
TEST_F(Itp_Test, ChainsOfExpressionPublicsAreSolvedInAnyOrder) {
    // Index 0 is A, 1 is B and 2 is P. In the order 0, 1, 2 A comes up while B and P are still
    // unsolved, so one pass from front to back is not enough: P = 5 gives B = 6, and that gives A
    // = 7.
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        TearDown();
        SetUp();
        Add_Module("M");
        IDN_Nd* p = Add_Expr_Public("P", nullptr, 5);
        IDN_Nd* b = Add_Expr_Public("B", p, 1);
        IDN_Nd* a = Add_Expr_Public("A", b, 1);
        IDN_Nd* syms[3] = {a, b, p};
        for (int k : order) PS1_Add_Pub2_Sym(syms[k]);
        ITP_Solve();
        // ASSERT, because the lines below read a value that is there only once the tree is solved.
        for (IDN_Nd* s : syms) ASSERT_TRUE(is_solved(SYM_Record(s)->expr)) << s->name;
        EXPECT_EQ(EXP_Val(SYM_Record(a)->expr)->value, 7u);
        EXPECT_EQ(EXP_Val(SYM_Record(b)->expr)->value, 6u);
    }
}

// NOWHERE is an external with no public to define it, so A cannot become a number. ITP_Solve has
// to return all the same and leave A as a tree.
TEST_F(Itp_Test, UnsolvableExpressionStopsTheSolving) {
    Add_Module("M");
    SYM_Add("NOWHERE", SYM_LIST_EXT);
    SYM_Set_Ext_Info(0x06, 0);
    IDN_Nd* x = SYM_Get_Current();
    IDN_Nd* a = Add_Expr_Public("A", x, 1);
    PS1_Add_Pub2_Sym(a);
    ITP_Solve();
    EXPECT_FALSE(is_solved(SYM_Record(a)->expr));
}
}  // namespace
