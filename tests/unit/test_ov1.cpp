// Unit tests of the overlay analysis: call shapes of the register overlay control placed
// address by address, blocks that end and continue in a later pass, far data overlays that
// search downwards, and the internal errors of a broken tree.
#include <vector>

#include "locate/ov1.h"
#include "test_alc_fixture.h"

namespace {
class Ov1Test : public Alc_Test {
  protected:
    void SetUp() override {
        Alc_Test::SetUp();
        a_obj = File("A.OBJ");
    }
    void Default_Map() { M96_Install_Default_Map(false, false, false, FIL_Stack_Module()); }
    // The invocation keeps its overlay trees to the end of a run; a test's trees are kept
    // reachable here after the next test has reset the invocation.
    void Control(int id, const char* text) {
        Alc_Messages([&] { INV_Overlay_Handler(static_cast<uint16_t>(id), text); });
        static auto* trees = new std::vector<OVL_Tree_Nd*>;  // never destroyed: reachable at exit
        int kind = (id & 0x3FFF) == INV_ID_REGOVERLAY ? INV_OVERLAY_REG : INV_OVERLAY_DATA;
        trees->push_back(INV_Overlay_Tree(kind));
    }
    IDN_Nd* a_obj = nullptr;
};

// Sizes of the overlay segments of M1, M2, M3 (0: the module has none), all word aligned.
TEST_F(Ov1Test, RegisterOverlaysFollowTheirCallers) {
    struct Case {
        const char*           control;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> bases;
        uint16_t              block_end;
    };
    const Case cases[] = {
        {"M1->M2,M1->M3", {4, 6, 8}, {0x1A, 0x1E, 0x1E}, 0x25},  // two callees share an address
        {"M1->M2->M3", {2, 2, 2}, {0x1A, 0x1C, 0x1E}, 0x1F},     // M3 follows both M1 and M2
        {"M1->M2,M2->M1", {4, 2}, {0x1A, 0x1E}, 0x1F},           // a cycle: index order
        {"(M1,M2)->M3", {4, 8, 2}, {0x1A, 0x1A, 0x22}, 0x23},    // after the larger caller
        {"M1->M2,M2->M3", {4, 0, 2}, {0x1A, 0, 0x1E}, 0x1F},     // M2 passes M1's end on
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Default_Map();
        std::vector<MOD_Seg_Rec*> segs;
        const char* const names[] = {"M1", "M2", "M3"};
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            IDN_Nd* m = Module(a_obj, names[k]);
            segs.push_back(c.sizes[k] != 0 ? Rel(m, 3, c.sizes[k], 1) : nullptr);
        }
        Control(INV_ID_REGOVERLAY, c.control);
        EXPECT_EQ(Allocate(), "") << c.control;
        for (size_t k = 0; k < segs.size(); ++k) {
            if (segs[k] == nullptr) continue;
            EXPECT_EQ(Where(segs[k]), (Placed{c.bases[k], 1})) << c.control << " " << names[k];
            EXPECT_EQ(Times_Listed(segs[k]), 1) << c.control << " " << names[k];
        }
        EXPECT_EQ(ALC_Max_Overlay_Reg(), c.block_end) << c.control;
        EXPECT_EQ(Free(M96_REGISTER).front().first, c.block_end + 1u) << c.control;
    }
}

// The overlay segments are listed in module index order, the order of first appearance.
TEST_F(Ov1Test, SegmentsListedInIndexOrder) {
    Default_Map();
    MOD_Seg_Rec* s1 = Rel(Module(a_obj, "M1"), 3, 2);
    MOD_Seg_Rec* s2 = Rel(Module(a_obj, "M2"), 3, 2);
    MOD_Seg_Rec* s3 = Rel(Module(a_obj, "M3"), 3, 2);
    Control(INV_ID_REGOVERLAY, "M3->M1,M2");
    OV1_Analyse(false);
    ASSERT_EQ(ALC_Seg_Count(), 3);
    EXPECT_EQ(ALC_Seg(0), s3);
    EXPECT_EQ(ALC_Seg(1), s1);
    EXPECT_EQ(ALC_Seg(2), s2);
}

// A callee whose offset does not fit behind the block's base waits for the next pass, which
// starts a new block counting only what is still unplaced.
TEST_F(Ov1Test, BlockEndsWhereTheNextSegmentDoesNotFit) {
    Default_Map();
    Abs(Module(a_obj, "FIXED"), 2, 0x1E, 2);  // REGISTER is now 0x1A-0x1D and 0x20-0xFF
    MOD_Seg_Rec* s1 = Rel(Module(a_obj, "M1"), 3, 4);
    MOD_Seg_Rec* s2 = Rel(Module(a_obj, "M2"), 3, 4);
    Control(INV_ID_REGOVERLAY, "M1->M2");
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(s1), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(s2), (Placed{0x20, 1}));
    EXPECT_EQ(ALC_Max_Overlay_Reg(), 0x23);
    EXPECT_EQ(Free(M96_REGISTER).front(), (std::pair<uint32_t, uint32_t>{0x24, 0xFF}));
}

// Far data overlays are of type 31, which searches downwards: the first block lies at the top of
// RAM below 0x10000, so its callee, above it, waits for the next pass and goes below it.
TEST_F(Ov1Test, FarDataOverlaysSearchDownwards) {
    Model("NT-CF");
    Default_Map();
    MOD_Seg_Rec* d1 = Rel(Module(a_obj, "D1"), 31, 0x10);
    MOD_Seg_Rec* d2 = Rel(Module(a_obj, "D2"), 31, 0x20);
    Control(INV_ID_DATAOVERLAY, "D1->D2");
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(d1), (Placed{0x1FF0, 1}));
    EXPECT_EQ(Where(d2), (Placed{0x1FD0, 1}));
    EXPECT_EQ(Free(M96_RAM).back().second, 0x1FCFu);
    EXPECT_EQ(Times_Listed(d1), 1);
    EXPECT_EQ(Times_Listed(d2), 1);
}

TEST_F(Ov1Test, NearDataOverlaysShareRam) {
    Default_Map();
    MOD_Seg_Rec* d1 = Rel(Module(a_obj, "D1"), 30, 0x10);
    MOD_Seg_Rec* d2 = Rel(Module(a_obj, "D2"), 30, 0x20);
    MOD_Seg_Rec* d3 = Rel(Module(a_obj, "D3"), 30, 0x30);
    MOD_Seg_Rec* data = Rel(Module(a_obj, "OTHER"), 1, 0x10);
    Control(INV_ID_DATAOVERLAY, "D1->(D2,D3)");
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(d1), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(d2), (Placed{0x2A, 1}));
    EXPECT_EQ(Where(d3), (Placed{0x2A, 1}));
    EXPECT_EQ(Where(data), (Placed{0x5A, 1}));
}

// A segment that no pass can place is left to the ordinary allocation of its type.
TEST_F(Ov1Test, UnplacedSegmentsGoToOrdinaryAllocation) {
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0x7F);
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    MOD_Seg_Rec* s1 = Rel(Module(a_obj, "M1"), 3, 0x60);
    MOD_Seg_Rec* s2 = Rel(Module(a_obj, "M2"), 3, 0x70);
    Control(INV_ID_REGOVERLAY, "M1->M2");
    EXPECT_EQ(Allocate(), "ERROR 103: Memory overflow: OVRLY in A.OBJ(M2)\n");
    EXPECT_EQ(Where(s1), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(s2), (Placed{0, 2}));
    EXPECT_EQ(Times_Listed(s2), 1);
}

// Offsets that wrap past 16 bits are no addresses: such a segment is left to the ordinary
// allocation too, which places it elsewhere or reports it, and it is listed once either way.
TEST_F(Ov1Test, WrappedSegmentsGoToOrdinaryAllocation) {
    struct Case {
        const char* model;
        int         seg_type;
        Blocks      ram;
        const char* messages;
        Placed      second;
    };
    const Case cases[] = {
        {"KB", 30, {{0x100, 0xFFFF}}, "ERROR 103: Memory overflow: ODATA in A.OBJ(D2)\n", Placed{0, 2}},
        {"NT-CF", 31, {{0x100, 0xBFFF}, {0x10000, 0x1FFFF}}, "", Placed{0x17000, 1}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        for (const auto& [start, end] : c.ram) M96_Add_Free_Mem_Block(M96_RAM, start, end);
        MOD_Seg_Rec* d1 = Rel(Module(a_obj, "D1"), c.seg_type, 0x8000);
        MOD_Seg_Rec* d2 = Rel(Module(a_obj, "D2"), c.seg_type, 0x9000);
        Control(INV_ID_DATAOVERLAY, "D1->D2");
        EXPECT_EQ(Allocate(), c.messages) << c.model;
        EXPECT_EQ(d1->state, 1) << c.model;
        EXPECT_EQ(Where(d2), c.second) << c.model;
        EXPECT_EQ(Times_Listed(d1), 1) << c.model;
        EXPECT_EQ(Times_Listed(d2), 1) << c.model;
    }
}

// A repeated control replaces the description, but counts only the modules it newly marked; the
// analysis takes its modules from the tree itself.
TEST_F(Ov1Test, RepeatedControlAnalysesTheLastDescription) {
    Default_Map();
    MOD_Seg_Rec* s1 = Rel(Module(a_obj, "M1"), 3, 4);
    MOD_Seg_Rec* s2 = Rel(Module(a_obj, "M2"), 3, 4);
    MOD_Seg_Rec* s3 = Rel(Module(a_obj, "M3"), 3, 4);
    Control(INV_ID_REGOVERLAY, "M1->M2");
    Control(INV_ID_REGOVERLAY, "M1->M3");
    ASSERT_EQ(INV_Overlay_Count(INV_OVERLAY_REG), 1);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(s1), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(s3), (Placed{0x1E, 1}));
    EXPECT_EQ(Where(s2), (Placed{0x22, 1}));  // no longer overlaid: placed as any OVRLY segment
}

// NODATAOVERLAY after a description switches data overlays off: the segments are placed side by
// side, largest first.
TEST_F(Ov1Test, NegatedControlPlacesNoOverlays) {
    Default_Map();
    MOD_Seg_Rec* d1 = Rel(Module(a_obj, "D1"), 30, 0x10);
    MOD_Seg_Rec* d2 = Rel(Module(a_obj, "D2"), 30, 0x20);
    Control(INV_ID_DATAOVERLAY, "D1->D2");
    Control(0x8000 | INV_ID_DATAOVERLAY, "");
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(d2), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(d1), (Placed{0x3A, 1}));
}

TEST_F(Ov1Test, NothingWithoutADescription) {
    Default_Map();
    Rel(Module(a_obj, "M1"), 30, 0x10);
    OV1_Analyse(true);
    EXPECT_EQ(ALC_Seg_Count(), 0);
}

TEST_F(Ov1Test, BrokenTreesAreInternalErrors) {
    Default_Map();
    Module(a_obj, "M1");
    Module(a_obj, "M2");
    Control(INV_ID_REGOVERLAY, "M1->M2");
    OVL_Tree_Nd* root = INV_Overlay_Tree(INV_OVERLAY_REG);
    ASSERT_NE(root, nullptr);
    OVL_Tree_Nd* right = root->right;
    root->right = nullptr;
    EXPECT_TRUE(Alc_Is_Internal_Error(Alc_Fatal([] { OV1_Analyse(false); }), "ov1", "Unexpected NULL pointer"));
    root->right = right;
    root->kind = 7;
    EXPECT_TRUE(Alc_Is_Internal_Error(Alc_Fatal([] { OV1_Analyse(false); }), "ov1", "Unknown OV1 Node type"));
    root->kind = OVL_SEQUENCE;
    right->module = nullptr;
    EXPECT_TRUE(Alc_Is_Internal_Error(Alc_Fatal([] { OV1_Analyse(false); }), "ov1", "Unexpected NULL pointer"));
}
}  // namespace
