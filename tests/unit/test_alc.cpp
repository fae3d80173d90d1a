// Unit tests of segment allocation: the register phase and its windows, the order of segment
// types, demands of the range controls, absolute segments, namesake groups without UNIQUEMODS,
// the reserved areas, and ALC_Seg_Order. Placements are checked address by address.
#include <sys/stat.h>

#include <cstdio>

#include "omf96/o96out.h"
#include "support/iom.h"
#include "test_alc_fixture.h"

namespace {
class AlcTest : public Alc_Test {
  protected:
    void SetUp() override {
        Alc_Test::SetUp();
        a_obj = File("A.OBJ");
    }
    // A register file with upper register space, and RAM above it.
    void Upper_Register_Map() {
        M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0x1FF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
        M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0xFFFF);
    }
    void Default_Map() { M96_Install_Default_Map(false, false, false, FIL_Stack_Module()); }
    IDN_Nd* a_obj = nullptr;
};

// The global registers' end decides the window size; windows are cut from the space above 0xFF.
TEST_F(AlcTest, WindowSizeFollowsTheEndOfTheGlobalRegisters) {
    struct Case {
        uint32_t    reg_end;
        int         window;
        Blocks      registers;
        std::string messages;
    };
    const Case cases[] = {
        {0x7F, 128, {{0x80, 0xFF}, {0x100, 0x17F}, {0x180, 0x1FF}}, ""},
        {0x80, 64, {{0x81, 0xFF}, {0x100, 0x13F}, {0x140, 0x17F}, {0x180, 0x1BF}, {0x1C0, 0x1FF}}, ""},
        {0xDF, 32, {{0xE0, 0xFF}, {0x100, 0x11F}, {0x120, 0x13F}, {0x140, 0x15F}, {0x160, 0x17F},
                    {0x180, 0x19F}, {0x1A0, 0x1BF}, {0x1C0, 0x1DF}, {0x1E0, 0x1FF}}, ""},
        {0xE0, 0, {{0xE1, 0xFF}}, "WARNING 22: Too many global registers\n"},
        {0x100, 0, {}, "ERROR 116: Too many global registers\n"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Upper_Register_Map();
        MOD_Seg_Rec* reg = Rel(Module(a_obj, "MAIN"), 2, c.reg_end - 0x1A + 1);
        EXPECT_EQ(Allocate(), c.messages) << std::hex << c.reg_end;
        EXPECT_EQ(Where(reg), (Placed{0x1A, 1}));
        EXPECT_EQ(ALC_Max_Global_Reg(), c.reg_end);
        EXPECT_EQ(ALC_Window_Size(), c.window) << std::hex << c.reg_end;
        EXPECT_EQ(Free(M96_REGISTER), c.registers) << std::hex << c.reg_end;
    }
}

// Overlay registers below the end of the global registers leave no room for windows.
TEST_F(AlcTest, OverlayRegistersBelowTheGlobalOnesAreAnError) {
    Upper_Register_Map();
    IDN_Nd* m = Module(a_obj, "MAIN");
    Abs(m, 3, 0x20, 0x10);
    MOD_Seg_Rec* reg = Rel(m, 2, 0xB1);
    EXPECT_EQ(Allocate(), "ERROR 116: Too many global registers\n");
    EXPECT_EQ(Where(reg), (Placed{0x30, 1}));
    EXPECT_EQ(ALC_Max_Overlay_Reg(), 0x2F);
    EXPECT_EQ(ALC_Window_Size(), 0);
}

TEST_F(AlcTest, WindowSizeControl) {
    struct Case {
        uint16_t    given;
        int         window;
        std::string messages;
    };
    const Case cases[] = {
        {32, 32, ""},
        {64, 64, ""},
        {128, 64, "WARNING 23: Window size specified too large, ignored\n"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Upper_Register_Map();
        INV_Settings_Edit().window_size = c.given;
        INV_Set_Given(INV_ID_WINDOWSIZE);
        Rel(Module(a_obj, "MAIN"), 2, 0x80 - 0x1A + 1);  // ends at 0x80: 64 computed
        EXPECT_EQ(Allocate(), c.messages) << c.given;
        EXPECT_EQ(ALC_Window_Size(), c.window) << c.given;
        EXPECT_EQ(Free(M96_REGISTER)[1], (std::pair<uint32_t, uint32_t>{0x100, 0x100u + c.window - 1})) << c.given;
    }
}

// Without an absolute stack the windows are at most 32 bytes, and the registers between the
// global ones and the window registers are withdrawn from REGISTER and RAM.
TEST_F(AlcTest, NoAbsStackKeepsSmallWindows) {
    Upper_Register_Map();
    INV_Settings_Edit().ABSSTACK = false;
    Rel(Module(a_obj, "MAIN"), 2, 0x7F - 0x1A + 1);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(ALC_Window_Size(), 32);
    Blocks regs = Free(M96_REGISTER);
    ASSERT_EQ(regs.size(), 9u);
    EXPECT_EQ(regs[0], (std::pair<uint32_t, uint32_t>{0xE0, 0xFF}));
    EXPECT_EQ(regs[1], (std::pair<uint32_t, uint32_t>{0x100, 0x11F}));
    EXPECT_EQ(Free(M96_RAM).front(), (std::pair<uint32_t, uint32_t>{0xE0, 0x1FFF}));
}

// Without upper register space the overlay registers (17, 3) come before the global ones (16, 2)
// unless REGFIRST is on; no windows are made.
TEST_F(AlcTest, OrderOfRegisterTypes) {
    struct Case {
        bool     regfirst;
        uint32_t overlay17, overlay3, reg16, reg2;
    };
    const Case cases[] = {
        {false, 0x1A, 0x1C, 0x20, 0x22},
        {true, 0x20, 0x22, 0x1A, 0x1C},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Default_Map();
        INV_Settings_Edit().REGFIRST = c.regfirst;
        MOD_Seg_Rec* reg2 = Rel(Module(a_obj, "A"), 2, 4);
        MOD_Seg_Rec* ov17 = Rel(Module(a_obj, "B"), 17, 2);
        MOD_Seg_Rec* ov3 = Rel(Module(a_obj, "C"), 3, 4);
        MOD_Seg_Rec* reg16 = Rel(Module(a_obj, "D"), 16, 2);
        EXPECT_EQ(Allocate(), "");
        EXPECT_EQ(reg2->base, c.reg2) << c.regfirst;
        EXPECT_EQ(ov17->base, c.overlay17) << c.regfirst;
        EXPECT_EQ(ov3->base, c.overlay3) << c.regfirst;
        EXPECT_EQ(reg16->base, c.reg16) << c.regfirst;
        EXPECT_EQ(ALC_Window_Size(), 0);
        EXPECT_EQ(ALC_Max_Global_Reg(), c.reg2 + 3);
        EXPECT_EQ(ALC_Max_Overlay_Reg(), c.overlay3 + 3);
    }
}

TEST_F(AlcTest, ConstantsLargestFirstThenCode) {
    Default_Map();
    MOD_Seg_Rec* small = Rel(Module(a_obj, "SMALL"), 7, 0x10);
    IDN_Nd*      big_mod = Module(a_obj, "BIG");
    MOD_Seg_Rec* big = Rel(big_mod, 7, 0x100);
    MOD_Seg_Rec* code = Rel(big_mod, 0, 0x10);
    MOD_Seg_Rec* c24 = Rel(Module(a_obj, "C24"), 24, 0x10);
    MOD_Seg_Rec* c20 = Rel(Module(a_obj, "C20"), 20, 0x10);
    EXPECT_EQ(Allocate(), "");
    // 0x2000 to 0x207F stay free of segments
    EXPECT_EQ(Where(c24), (Placed{0x2080, 1}));
    EXPECT_EQ(Where(c20), (Placed{0x2090, 1}));
    EXPECT_EQ(Where(big), (Placed{0x20A0, 1}));
    EXPECT_EQ(Where(small), (Placed{0x21A0, 1}));
    EXPECT_EQ(Where(code), (Placed{0x21B0, 1}));
}

// Far constants of types 25 to 27 and 29 go smallest first unless BOTTOMUP is on; they search
// downwards, so the first placed lies highest.
TEST_F(AlcTest, FarConstantsSmallestFirstWithoutBottomUp) {
    struct Case {
        bool     bottom_up;
        uint32_t big29, small29, c25;
    };
    const Case cases[] = {
        {false, 0xFFFEF0, 0xFFFFF0, 0xFFFED0},
        {true, 0x2000, 0x2100, 0x2110},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model("NT");
        Default_Map();
        INV_Settings_Edit().BOTTOMUP = c.bottom_up;
        IDN_Nd*      m1 = Module(a_obj, "M1");
        MOD_Seg_Rec* big29 = Rel(m1, 29, 0x100);
        MOD_Seg_Rec* c25 = Rel(m1, 25, 0x20);
        MOD_Seg_Rec* small29 = Rel(Module(a_obj, "M2"), 29, 0x10);
        EXPECT_EQ(Allocate(), "");
        EXPECT_EQ(Where(big29), (Placed{c.big29, 1})) << c.bottom_up;
        EXPECT_EQ(Where(small29), (Placed{c.small29, 1})) << c.bottom_up;
        EXPECT_EQ(Where(c25), (Placed{c.c25, 1})) << c.bottom_up;
    }
}

TEST_F(AlcTest, CodeFallsBackFromRomCodeToRom) {
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x3000, 0x30FF);
    M96_Add_Free_Mem_Block(M96_ROM, 0x4000, 0x7FFF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
    MOD_Seg_Rec* big = Rel(Module(a_obj, "BIG"), 0, 0x200);
    MOD_Seg_Rec* fits = Rel(Module(a_obj, "FITS"), 0, 0x80);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(big), (Placed{0x4000, 1}));
    EXPECT_EQ(Where(fits), (Placed{0x3000, 1}));
}

TEST_F(AlcTest, OverflowLeavesTheSegmentFailedButListed) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x20FF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
    IDN_Nd*      m = Module(a_obj, "MAIN");
    MOD_Seg_Rec* code = Rel(m, 0, 0x100);
    MOD_Seg_Rec* data = Rel(m, 1, 0x10);
    EXPECT_EQ(Allocate(), "ERROR 103: Memory overflow: CODE in A.OBJ(MAIN)\n");
    EXPECT_EQ(Where(code), (Placed{0, 2}));
    EXPECT_EQ(Where(data), (Placed{0x1A, 1}));
    EXPECT_EQ(Times_Listed(code), 1);
    EXPECT_EQ(Times_Listed(data), 1);
}

// Every segment that allocation handles is listed exactly once, in the order handled.
TEST_F(AlcTest, SegOrderHoldsEverySegmentOnce) {
    Default_Map();
    IDN_Nd*      m = Module(a_obj, "MAIN");
    MOD_Seg_Rec* abs_data = Abs(m, 1, 0x400, 0x10);
    MOD_Seg_Rec* code = Rel(m, 0, 0x10);
    MOD_Seg_Rec* data = Rel(m, 1, 0x10);
    MOD_Seg_Rec* reg = Rel(m, 2, 0x4);
    MOD_Set_Current(FIL_Stack_Module());  // a relocatable stack, served by the default RAM demand
    MOD_Set_Rel(0x81, 1, 0x20);
    MOD_Seg_Rec* stack = MOD_Get_Segment(FIL_Stack_Module(), 1);
    stack->seg_id = 0x85;
    EXPECT_EQ(Allocate(), "");
    ASSERT_EQ(ALC_Seg_Count(), 5);
    EXPECT_EQ(ALC_Seg(0), abs_data);
    EXPECT_EQ(ALC_Seg(1), reg);
    EXPECT_EQ(ALC_Seg(2), stack);
    EXPECT_EQ(ALC_Seg(3), code);
    EXPECT_EQ(ALC_Seg(4), data);
    EXPECT_EQ(Where(reg), (Placed{0x1A, 1}));
    EXPECT_EQ(Where(stack), (Placed{0x1E, 1}));
    EXPECT_EQ(Where(data), (Placed{0x3E, 1}));
    EXPECT_EQ(Where(abs_data), (Placed{0x400, 1}));
}

TEST_F(AlcTest, AbsoluteSegmentsAreReservedFirst) {
    Default_Map();
    IDN_Nd*      m = Module(a_obj, "MAIN");
    MOD_Seg_Rec* abs_code = Abs(m, 0, 0x2080, 0x10);
    MOD_Seg_Rec* abs_reg = Abs(m, 2, 0x30, 0x10);
    MOD_Seg_Rec* code = Rel(m, 0, 0x10);
    MOD_Seg_Rec* reg = Rel(Module(a_obj, "OTHER"), 2, 0x20);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(abs_code), (Placed{0x2080, 1}));
    EXPECT_EQ(Where(code), (Placed{0x2090, 1}));
    EXPECT_EQ(Where(abs_reg), (Placed{0x30, 1}));
    EXPECT_EQ(Where(reg), (Placed{0x40, 1}));  // 0x1A to 0x2F is too small
    EXPECT_EQ(ALC_Max_Global_Reg(), 0x5F);
}

class DemandTest : public AlcTest {
  protected:
    void SetUp() override {
        AlcTest::SetUp();
        M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x2FFF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
        m1 = Module(a_obj, "M1");
    }
    IDN_Nd* m1 = nullptr;
};

TEST_F(DemandTest, ModulePlacedInItsRange) {
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x3000, 0x3FFF);
    M96_Add_Demand(M96_ROM_C, m1, 0x0001);
    M96_Add_Free_Mem_Block(M96_ROM, 0x5000, 0x5FFF);
    M96_Add_Demand(M96_ROM, m1, 0x0081);
    MOD_Seg_Rec* code = Rel(m1, 0, 0x10);
    MOD_Seg_Rec* konst = Rel(m1, 7, 0x10);
    MOD_Seg_Rec* other = Rel(Module(a_obj, "M2"), 0, 0x10);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(code), (Placed{0x3000, 1}));   // ROMCODE demand, not placed again for ROM
    EXPECT_EQ(Where(konst), (Placed{0x5000, 1}));  // ROM demand, through the ROM fallback
    EXPECT_EQ(Where(other), (Placed{0x3010, 1}));
    EXPECT_EQ(Times_Listed(code), 1);
    EXPECT_EQ(Times_Listed(konst), 1);
}

TEST_F(DemandTest, NoRoomInTheRange) {
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x3000, 0x300F);
    M96_Add_Demand(M96_ROM_C, m1, 0x0001);
    MOD_Seg_Rec* code = Rel(m1, 0, 0x20);
    EXPECT_EQ(Allocate(),
              "ERROR 110: No room for relocatable segment in the specified range: A.OBJ(M1), CODE(3000h-300Fh)\n");
    EXPECT_EQ(Where(code), (Placed{0, 2}));
    EXPECT_EQ(Times_Listed(code), 1);
}

// Warning 24 names every basic type of the mask once; the STACK and HEAP modules never get it.
TEST_F(DemandTest, ModuleWithoutTheDemandedSegments) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x3000, 0x3FFF);
    M96_Add_Demand(M96_ROM, m1, 0x8181);  // CODE, FARCODE, CONST, FARCONST classes
    M96_Add_Free_Mem_Block(M96_RAM, 0x8000, 0x80FF);
    M96_Add_Demand(M96_RAM, FIL_Stack_Module(), 0x0002);
    MOD_Initialize_Control_L(FIL_Dummy_File());
    MOD_Add("HEAP", MOD_TYPE_MODULE);
    M96_Add_Free_Mem_Block(M96_RAM, 0x9000, 0x90FF);
    M96_Add_Demand(M96_RAM, MOD_Get_Current(), 0x0002);
    Rel(m1, 1, 0x10);
    EXPECT_EQ(Allocate(), "WARNING 24: Module M1 does not have the expected segment: CODE\n"
                          "WARNING 24: Module M1 does not have the expected segment: CONST\n"
                          "WARNING 24: Module M1 does not have the expected segment: FARCONST\n");
    uint32_t low = 0, high = 0;
    EXPECT_TRUE(ALC_Heap_Range(&low, &high));
    EXPECT_EQ(low, 0x9000u);
    EXPECT_EQ(high, 0x90FFu);
}

// The STACK pseudo-module is no input module, but a RAM demand for it places the stack in its
// range with or without UNIQUEMODS.
TEST_F(AlcTest, StackPlacedInItsDemandedRange) {
    for (bool unique : {true, false}) {
        TearDown();
        SetUp();
        INV_Settings_Edit().UNIQUEMODS = unique;
        M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0xFF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
        M96_Add_Demand(M96_RAM, FIL_Stack_Module(), 0x0002);
        MOD_Seg_Rec* data = Rel(Module(a_obj, "MAIN"), 1, 0x10);
        MOD_Set_Current(FIL_Stack_Module());
        MOD_Set_Rel(0x81, 1, 0x20);
        MOD_Seg_Rec* stack = MOD_Get_Segment(FIL_Stack_Module(), 1);
        stack->seg_id = 0x85;
        EXPECT_EQ(Allocate(), "") << unique;
        EXPECT_EQ(Where(stack), (Placed{0x100, 1})) << unique;
        EXPECT_EQ(Where(data), (Placed{0x1A, 1})) << unique;
        EXPECT_EQ(Times_Listed(stack), 1) << unique;
    }
}

// Without UNIQUEMODS modules of one name are placed together, groups ordered by their aligned
// totals, members by size with the later of two equal ones first.
TEST_F(AlcTest, NamesakeGroupsWithoutUniqueMods) {
    Default_Map();
    INV_Settings_Edit().UNIQUEMODS = false;
    IDN_Nd*      b_obj = File("B.OBJ");
    MOD_Seg_Rec* a1 = Rel(Module(a_obj, "A"), 0, 0x31);
    MOD_Seg_Rec* b = Rel(Module(a_obj, "B"), 0, 0x41);
    MOD_Seg_Rec* a2 = Rel(Module(b_obj, "A"), 0, 0x10, 1);  // A's total: 0x32 + 0x10 > 0x41
    MOD_Seg_Rec* c1 = Rel(Module(a_obj, "C"), 0, 0x8);
    MOD_Seg_Rec* c2 = Rel(Module(b_obj, "C"), 0, 0x8);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(a1->base, 0x2080u);
    EXPECT_EQ(a2->base, 0x20B2u);
    EXPECT_EQ(b->base, 0x20C2u);
    EXPECT_EQ(c2->base, 0x2103u);
    EXPECT_EQ(c1->base, 0x210Bu);
}

// Without UNIQUEMODS the relocatable segments of the module's namesakes follow an absolute
// segment, aligned, and the reservation covers them.
TEST_F(AlcTest, NamesakesFollowAnAbsoluteSegment) {
    Default_Map();
    INV_Settings_Edit().UNIQUEMODS = false;
    MOD_Seg_Rec* abs_code = Abs(Module(a_obj, "M"), 0, 0x3001, 0x11);
    MOD_Seg_Rec* small = Rel(Module(File("B.OBJ"), "M"), 0, 0x10, 1);
    MOD_Seg_Rec* big = Rel(Module(File("C.OBJ"), "M"), 0, 0x20, 1);
    MOD_Seg_Rec* other = Rel(Module(a_obj, "OTHER"), 0, 0xF82);
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(abs_code), (Placed{0x3001, 1}));
    EXPECT_EQ(abs_code->size, 0x11u);
    EXPECT_EQ(Where(big), (Placed{0x3012, 1}));
    EXPECT_EQ(Where(small), (Placed{0x3032, 1}));
    EXPECT_EQ(Where(other), (Placed{0x3042, 1}));  // 0x2080 to 0x3000 is one byte too small
    ASSERT_EQ(ALC_Seg_Count(), 4);
    EXPECT_EQ(ALC_Seg(1), big);
    EXPECT_EQ(ALC_Seg(2), small);
}

TEST_F(AlcTest, AbsoluteNamesakeSegmentIsAnError) {
    INV_Settings_Edit().UNIQUEMODS = false;
    IDN_Nd* m = Module(a_obj, "M");
    MOD_Set_Current(m);
    MOD_Set_Rel(0x00, 0, 0x10);  // an absolute record in a slot
    MOD_Seg_Rec* rel = Rel(Module(File("B.OBJ"), "M"), 0, 0x10);
    int          n = 0;
    std::string  text = Alc_Messages([&] { n = ALC_Collect_Namesakes(0, "M"); });
    EXPECT_EQ(text, "ERROR 125: More than one absolute segment definition in module M: segment CODE\n");
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ALC_Work(0), rel);
}

TEST_F(AlcTest, ReservedAreas) {
    struct Case {
        const char* model;
        bool        rsvup6;
        Blocks      rom;
    };
    const Case cases[] = {
        {"KB", false, {{0x1A, 0x1FFF}, {0x2080, 0x2FFFF}}},
        {"NT", false, {{0x1A, 0x1FFF}, {0x2001, 0x2FFFF}, {0xFF2080, 0xFFFFFF}}},
        {"NP", true,
         {{0x1A, 0x1FFF}, {0x2001, 0xFFF9}, {0x10000, 0x1FFF9}, {0x20000, 0x2FFF9}, {0xFF2080, 0xFFFFF9}}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        INV_Settings_Edit().NP_RSVUP6 = c.rsvup6;
        M96_Add_Free_Mem_Block(M96_ROM, 0, 0x1FFF);
        M96_Add_Free_Mem_Block(M96_ROM, 0x2001, 0x2FFFF);
        M96_Add_Free_Mem_Block(M96_ROM, 0xFF2000, 0xFFFFFF);
        ALC_Reserve_Sfr_Area();
        ALC_Reserve_Areas();
        Blocks rom = Free(M96_ROM);
        if (!MDL_Is_24_Bit()) rom.pop_back();  // 0xFF2000 lies beyond a 16-bit model's space
        EXPECT_EQ(rom, c.rom) << c.model;
    }
}

// The output module is opened and its header written before any segment is placed; it takes the
// output's name only when the run completes (the file named stays empty until then).
TEST_F(AlcTest, AllocateWritesTheOutputHeader) {
    Default_Map();
    char* name = nullptr;
    const char* tmp = getenv("TMPDIR");
    FILE* f = IOM_Create_Temp(tmp != nullptr ? tmp : "/tmp", "ut", ".abs", &name);
    IOM_Close(f);
    ASSERT_FALSE(FIL_Add_Named(name, FIL_SUB_OUTPUT));
    MOD_Initialize_Control_L(FIL_Output_File());
    MOD_Add("APP", MOD_TYPE_OUTPUT);
    Rel(Module(a_obj, "MAIN"), 0, 0x10);
    O96_Reset_Writer();
    EXPECT_EQ(Alc_Messages([] { ALC_Allocate(); }), "");
    O96_Close_Output();
    struct stat before {};
    ASSERT_EQ(stat(name, &before), 0);
    EXPECT_EQ(before.st_size, 0);
    IOM_Commit_Staged();
    FILE* in = fopen(name, "rb");
    ASSERT_NE(in, nullptr);
    unsigned char head[9] = {};
    EXPECT_EQ(fread(head, 1, sizeof head, in), sizeof head);
    fclose(in);
    remove(name);
    MEM_Free(name);
    EXPECT_EQ(head[0], 2);                      // Mod_Hdr
    EXPECT_EQ(head[3], 3);                      // the name's length
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 4), 3), "APP");
    EXPECT_EQ(head[7], 0xE9);                   // version 8 OR 0xE1
    EXPECT_EQ(head[8], 20);                     // the date text's length
    EXPECT_EQ(MOD_Get_Segment(FIL_Record(a_obj)->mod_list, 0)->base, 0x2080u);
}
}  // namespace
