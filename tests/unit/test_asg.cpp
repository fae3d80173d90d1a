// Unit tests of the absolute segment list: its order, the cursor, and the fit check made when a
// segment is added.
#include <functional>

#include "test_alc_fixture.h"

namespace {
class AsgTest : public Alc_Test {
  protected:
    void SetUp() override {
        Alc_Test::SetUp();
        file = File("A.OBJ");
        mod = Module(file, "MAIN");
    }
    IDN_Nd* file = nullptr;
    IDN_Nd* mod = nullptr;
};

TEST_F(AsgTest, KeepsTheOrderOfAdding) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    std::string text = Alc_Messages([&] {
        ASG_Add(0x01, 0x180, 0x10, mod);
        ASG_Add(0x01, 0x100, 0x20, mod);
    });
    EXPECT_EQ(text, "");
    ASG_First();
    ASSERT_FALSE(ASG_At_End());
    EXPECT_EQ(ASG_Get_Base(), 0x180u);
    EXPECT_EQ(ASG_Get_Size(), 0x10u);
    EXPECT_EQ(ASG_Get_Seg_Type(), 1);
    EXPECT_EQ(ASG_Get_Father_Mod(), mod);
    EXPECT_EQ(ASG_Get_Segment()->state, 0);
    ASG_Set_Next();
    EXPECT_EQ(ASG_Get_Base(), 0x100u);
    ASG_Set_Base(0x120);
    ASG_Set_Attr(1);
    EXPECT_EQ(ASG_Get_Segment()->base, 0x120u);
    EXPECT_EQ(ASG_Get_Segment()->state, 1);
    ASG_Set_Next();
    EXPECT_TRUE(ASG_At_End());
}

TEST_F(AsgTest, AccessorsNeedACurrentNode) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"ASG_Get_Seg_Type", [] { ASG_Get_Seg_Type(); }},   {"ASG_Get_Base", [] { ASG_Get_Base(); }},
        {"ASG_Get_Size", [] { ASG_Get_Size(); }},           {"ASG_Get_Father_Mod", [] { ASG_Get_Father_Mod(); }},
        {"ASG_Set_Base", [] { ASG_Set_Base(0); }},          {"ASG_Set_Attr", [] { ASG_Set_Attr(1); }},
        {"ASG_Set_Next", [] { ASG_Set_Next(); }},
    };
    ASG_First();  // empty list: no current node
    for (const auto& c : cases) EXPECT_TRUE(Alc_Is_Internal_Error(Alc_Fatal(c.second), "asg", c.first)) << c.first;
}

TEST_F(AsgTest, SegmentOutsideFreeMemoryIsReported) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    std::string text = Alc_Messages([&] { ASG_Add(0x01, 0x1F0, 0x20, mod); });
    EXPECT_EQ(text, "WARNING 17: Absolute segment does not fit: A.OBJ(MAIN), DATA(01F0h-020Fh)\n");
    EXPECT_EQ(ASG_Get_Size(), 0x20u);
}

// The size in the message and in the record is the part inside the type's address bounds.
TEST_F(AsgTest, SegmentCrossingItsUpperBoundIsShortened) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0xFFFF);
    std::string text = Alc_Messages([&] { ASG_Add(0x00, 0xFFF0, 0x20, mod); });
    EXPECT_EQ(text, "WARNING 17: Absolute segment does not fit: A.OBJ(MAIN), CODE(FFF0h-FFFFh)\n");
    EXPECT_EQ(ASG_Get_Size(), 0x10u);
}

// Code and constants may lie in plain ROM when no ROMCODE or ROMDATA range holds them.
TEST_F(AsgTest, CodeAndConstantsMayLieInPlainRom) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x7FFF);
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x8000, 0x8FFF);
    std::string text = Alc_Messages([&] {
        ASG_Add(0x00, 0x3000, 0x100, mod);  // CODE
        ASG_Add(0x07, 0x4000, 0x100, mod);  // CONST
        ASG_Add(0x00, 0x8100, 0x100, mod);  // in ROMCODE itself
    });
    EXPECT_EQ(text, "");
    text = Alc_Messages([&] { ASG_Add(0x07, 0x9000, 0x10, mod); });
    EXPECT_EQ(text, "WARNING 17: Absolute segment does not fit: A.OBJ(MAIN), CONST(9000h-900Fh)\n");
}

TEST_F(AsgTest, InitializeEmptiesTheList) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    ASG_Add(0x01, 0x100, 0x10, mod);
    ALC_Initialize();
    ASG_First();
    EXPECT_TRUE(ASG_At_End());
}
}  // namespace
