// Unit tests of the memory map: building it from ranges, the default map, usable block parts,
// fitting and placing, every carving case, absolute reservations and checks, register windows
// and the largest free RAM.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "invocation/inv.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "tables_fixture.h"
#include "test_support.h"

namespace {
// Drives the memory map through its public calls and compares the free blocks that remain, written
// as text, with the expected lists. The map, the processor model and the invocation settings are
// shared global state, so the tables restart around every test, and loops over cases call
// M96_Initialize before building the next map. Free blocks and demands are read through cursors: a
// First or Last call sets one, the end test must be false before a Get call, and Next or Prev
// moves on. Blocks moves the free cursor itself, so a cursor position has to be checked before
// Blocks is called.
class M96Test : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();
        MDL_Select(30);  // KB, 16-bit
    }
    void TearDown() override { Start_Tables(); }

    // "start-end" of every block of a kind, ascending; the backward links and sizes must agree.
    static std::string Blocks(int kind) {
        std::string text, backwards;
        M96_First_Free(kind);
        for (; !M96_Free_At_End(); M96_Set_Next_Free()) {
            if (!text.empty()) text += ' ';
            text += UTL_Sprintf("%04lX-%04lX", M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr());
            // Both addresses belong to the block, hence the added one: 0x100-0x1FF holds 0x100
            // bytes, and a block of a single byte has equal start and end.
            EXPECT_EQ(M96_Get_Free_Size(), M96_Get_Free_End_Addr() - M96_Get_Free_Start_Addr() + 1);
        }
        // The second walk follows the previous links from the last block and puts each block in
        // front of the text so far. With 2000-3FFF and 5000-5FFF it reads 5000-5FFF first and
        // still ends with the ascending string. A carve that repairs only one direction of the
        // links therefore shows up here as a mismatch. An empty kind gives two empty strings.
        M96_Last_Free(kind);
        for (; !M96_Free_At_End(); M96_Set_Prev_Free()) {
            std::string one = UTL_Sprintf("%04lX-%04lX", M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr());
            backwards = backwards.empty() ? one : one + ' ' + backwards;
        }
        EXPECT_EQ(text, backwards);
        return text;
    }

    // Builds a segment record with the four fields the map tests vary; the braces set the rest to
    // zero. The align argument is a code, not a byte count: code 1 has mask 1 and means even
    // addresses, code 3 has mask 7 and means multiples of 8.
    static MOD_Seg_Rec Seg(uint8_t seg_id, uint32_t base, uint32_t size, uint8_t align = 0) {
        MOD_Seg_Rec seg{};
        seg.seg_id = seg_id;
        seg.base = base;
        seg.size = size;
        seg.align = align;
        return seg;
    }

    // Replaces the 16-bit model that SetUp selected. Blocks already in the map are not touched by
    // this helper, so a test that reuses the map has to call M96_Initialize as well.
    static void Select_24_Bit() {
        MDL_Initialize();
        MDL_Select(61);  // NT-C
    }
};

TEST_F(M96Test, AdjacentRangesOfAKindMerge) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x2FFF);
    M96_Add_Free_Mem_Block(M96_ROM, 0x3000, 0x3FFF);
    M96_Add_Free_Mem_Block(M96_ROM, 0x5000, 0x5FFF);
    // 0x3000 directly follows 0x2FFF, so the first two ranges become one block; the gap
    // 0x4000-0x4FFF keeps the third one apart. Each kind has its own list, which is why RAM stays
    // empty.
    EXPECT_EQ(Blocks(M96_ROM), "2000-3FFF 5000-5FFF");
    EXPECT_EQ(Blocks(M96_RAM), "");
}

TEST_F(M96Test, RangesOutOfOrderAreFatal221) {
    struct Case {
        uint32_t    first_start, first_end, start, end;
        const char* text;
    };
    // A new range must start strictly above the end of the previous one of its kind; starting on
    // the same address, as with 0x3FFF, is already an error. The message shows the previous end
    // and the new start, except when the new range is itself reversed: then it shows that range's
    // own start and end.
    const Case cases[] = {
        {0x3000, 0x3FFF, 0x2000, 0x2FFF, "3FFFh-2000h"},  // below the previous range
        {0x2000, 0x3FFF, 0x3000, 0x4FFF, "3FFFh-3000h"},  // overlapping it
        {0x2000, 0x3FFF, 0x3FFF, 0x4FFF, "3FFFh-3FFFh"},
        {0x2000, 0x2FFF, 0x5000, 0x4000, "5000h-4000h"},  // end below start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        M96_Initialize();
        M96_Add_Free_Mem_Block(M96_ROM, c.first_start, c.first_end);
        // Only the second range is added inside the captured step, so the expected message can
        // come from nowhere but the ordering check. The first range is valid and must be accepted.
        std::string text = Fatal_Text([&] { M96_Add_Free_Mem_Block(M96_ROM, c.start, c.end); });
        EXPECT_EQ(text, std::string("\n\nFATAL KELOR ERROR 221: Addresses not in ascending order: ") + c.text + "\n");
    }
}

TEST_F(M96Test, RegisterRangesAreWholePages) {
    struct Case {
        uint32_t    start, end;
        const char* fatal;  // null: accepted
    };
    // The accepted ranges end one below a multiple of 0x80 and start on a multiple of 0x80 or at
    // 0x1A. That start is a special case: 0x20 is refused although it lies in the same page. 0x1FE
    // misses the page end by a single byte and is refused too.
    const Case cases[] = {
        {0x1A, 0xFF, nullptr},   {0x00, 0x7F, nullptr},        {0x100, 0x17F, nullptr},
        {0x20, 0xFF, "0020h-00FFh"}, {0x1A, 0xF0, "001Ah-00F0h"}, {0x180, 0x1FE, "0180h-01FEh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        M96_Initialize();
        if (c.fatal == nullptr) {
            M96_Add_Free_Mem_Block(M96_REGISTER, c.start, c.end);
            EXPECT_EQ(Blocks(M96_REGISTER), UTL_Sprintf("%04lX-%04lX", c.start, c.end));
            continue;
        }
        std::string text = Fatal_Text([&] { M96_Add_Free_Mem_Block(M96_REGISTER, c.start, c.end); });
        EXPECT_EQ(text, std::string("\n\nFATAL KELOR ERROR 242: Invalid register range: ") + c.fatal + "\n");
    }
    M96_Initialize();
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0xFF);
    // Page checking does not stop merging: 0x100 follows 0xFF, so two separately valid register
    // ranges form one block across the 0xFF/0x100 boundary.
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x100, 0x1FF);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-01FF");
}

TEST_F(M96Test, LowMemoryFlags) {
    struct Case {
        int      kind;
        uint32_t start, end;
        bool     low_rom, low_ram;
    };
    // The limit is 0x1A: a range starting at 0x19 or lower raises a flag, one starting at 0x1A
    // does not. ROM and ROM_C raise the ROM flag, while RAM, REGISTER and also ROM_D raise the RAM
    // flag.
    const Case cases[] = {
        {M96_ROM, 0x10, 0x1FFF, true, false},  {M96_ROM_C, 0x00, 0x1FFF, true, false},
        {M96_RAM, 0x19, 0x1FFF, false, true},  {M96_ROM_D, 0x00, 0xFF, false, true},
        {M96_REGISTER, 0x00, 0xFF, false, true}, {M96_ROM, 0x1A, 0x1FFF, false, false},
        {M96_RAM, 0x1A, 0x1FFF, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(M96_Kind_Name(c.kind));
        M96_Initialize();
        M96_Add_Free_Mem_Block(c.kind, c.start, c.end);
        EXPECT_EQ(M96_Low_Rom_Flag(), c.low_rom);
        EXPECT_EQ(M96_Low_Ram_Flag(), c.low_ram);
    }
}

TEST_F(M96Test, OverlapBetweenTheFourMemoryKinds) {
    struct Case {
        int      kind_a;
        uint32_t a_start, a_end;
        int      kind_b;
        uint32_t b_start, b_end;
        bool     overlap;
    };
    // Overlap between kinds is only recorded in a flag and both ranges are kept, whereas overlap
    // within one kind is fatal. A single shared address is enough, as 0x4FFF in the ROM_D/ROM_C
    // case shows. The register cases run in both orders because the flag must not depend on which
    // kind is added first.
    const Case cases[] = {
        {M96_RAM, 0x1000, 0x1FFF, M96_ROM, 0x2000, 0xFFFF, false},
        {M96_RAM, 0x1000, 0x2FFF, M96_ROM, 0x2000, 0xFFFF, true},
        {M96_ROM, 0x2000, 0xFFFF, M96_ROM_C, 0x8000, 0x8FFF, true},
        {M96_ROM_D, 0x4000, 0x4FFF, M96_ROM_C, 0x4FFF, 0x5FFF, true},
        {M96_RAM, 0x1A, 0x1FFF, M96_REGISTER, 0x1A, 0xFF, false},  // registers take no part
        {M96_REGISTER, 0x1A, 0xFF, M96_RAM, 0x1A, 0x1FFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(M96_Kind_Name(c.kind_a)) + "/" + M96_Kind_Name(c.kind_b));
        M96_Initialize();
        M96_Add_Free_Mem_Block(c.kind_a, c.a_start, c.a_end);
        M96_Add_Free_Mem_Block(c.kind_b, c.b_start, c.b_end);
        EXPECT_EQ(M96_Overlap_Flag(), c.overlap);
    }
}

// A demand is listed under the kind passed in, but its addresses come from the range added most
// recently, whatever its kind. Demands must therefore be added straight after their range. Here M2
// asks for ROM after a RAM range was added, so the ROM list holds 0x100-0x1FF for it. Within a
// kind the demands keep the order in which they were added.
TEST_F(M96Test, DemandsTakeTheLastRangeOfAnyKind) {
    IDN_Add("M1", IDN_MODULE);
    IDN_Nd* m1 = IDN_Current();
    IDN_Add("M2", IDN_MODULE);
    IDN_Nd* m2 = IDN_Current();
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x3FFF);
    M96_Add_Demand(M96_ROM, m1, 0x0081);
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    M96_Add_Demand(M96_ROM, m2, 0x0001);  // still the last range: the RAM one
    M96_Add_Demand(M96_RAM, m1, 0x0002);
    M96_First_Demand(M96_ROM);
    ASSERT_FALSE(M96_Demand_At_End());
    EXPECT_EQ(M96_Get_Demand_Module(), m1);
    EXPECT_EQ(M96_Get_Demand_Start_Addr(), 0x2000u);
    EXPECT_EQ(M96_Get_Demand_End_Addr(), 0x3FFFu);
    EXPECT_EQ(M96_Get_Demand_Mask(), 0x0081);
    M96_Next_Demand();
    EXPECT_EQ(M96_Get_Demand_Module(), m2);
    EXPECT_EQ(M96_Get_Demand_Start_Addr(), 0x100u);
    M96_Next_Demand();
    EXPECT_TRUE(M96_Demand_At_End());
    M96_First_Demand(M96_RAM);
    EXPECT_EQ(M96_Get_Demand_Module(), m1);
    M96_First_Demand(M96_ROM_C);
    EXPECT_TRUE(M96_Demand_At_End());
}

TEST_F(M96Test, DefaultMapFillsWhatTheControlsLeftOpen) {
    IDN_Nd* stack = reinterpret_cast<IDN_Nd*>(0x1000);  // opaque to the map
    // The three flags say, in the order ROM, RAM, REGISTER, which spaces the controls have already
    // defined; a true flag suppresses the default for that space. The later calls show this:
    // false, true, true fills only ROM, and true, true, false fills only REGISTER.
    M96_Install_Default_Map(false, false, false, stack);
    EXPECT_EQ(Blocks(M96_ROM), "2000-FFFF");
    EXPECT_EQ(Blocks(M96_RAM), "001A-1FFF");
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-00FF");
    EXPECT_EQ(Blocks(M96_ROM_C), "");
    EXPECT_FALSE(M96_Overlap_Flag());
    M96_First_Demand(M96_RAM);
    ASSERT_FALSE(M96_Demand_At_End());
    EXPECT_EQ(M96_Get_Demand_Module(), stack);
    // The default RAM range brings a demand for the stack module with it, bound to the whole range
    // 0x1A-0x1FFF. When RAM comes from the controls no such demand is added, which the second map
    // below checks.
    EXPECT_EQ(M96_Get_Demand_Mask(), 0x0002);
    EXPECT_EQ(M96_Get_Demand_Start_Addr(), 0x1Au);
    EXPECT_EQ(M96_Get_Demand_End_Addr(), 0x1FFFu);

    M96_Initialize();
    Select_24_Bit();
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x7FF);
    M96_Install_Default_Map(false, true, true, stack);
    // The 24-bit model gets a second default ROM block in the top page. RAM keeps exactly the
    // range added before the call.
    EXPECT_EQ(Blocks(M96_ROM), "2000-FFFF FF2000-FFFFFF");
    EXPECT_EQ(Blocks(M96_RAM), "0100-07FF");
    EXPECT_EQ(Blocks(M96_REGISTER), "");
    M96_First_Demand(M96_RAM);
    EXPECT_TRUE(M96_Demand_At_End());

    M96_Initialize();
    M96_Install_Default_Map(true, true, false, stack);
    EXPECT_EQ(Blocks(M96_ROM), "");
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-00FF");
}

TEST_F(M96Test, NamesAndAlignmentMasks) {
    EXPECT_STREQ(M96_Kind_Name(M96_ROM_D), "ROM_D");
    EXPECT_STREQ(M96_Kind_Name(M96_REGISTER), "REGISTER");
    EXPECT_STREQ(M96_Kind_Name(5), "UNKNOWN");
    EXPECT_STREQ(M96_Kind_Name(-1), "UNKNOWN");
    // Only codes 1 to 3 ask for alignment, with a mask of 2^code - 1. Codes 4 to 7 give mask 0,
    // the same as no alignment, rather than continuing with 15 and up.
    const uint32_t masks[8] = {0, 1, 3, 7, 0, 0, 0, 0};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(M96_Align_Mask(code), masks[code]) << code;
}

// 24-bit models keep the 16-bit types below 0x10000 and the 24-bit code type at the top page.
TEST_F(M96Test, UsablePartsOfABlock) {
    struct Case {
        bool     bits_24;
        uint32_t start, end;
        int      seg_type;
        uint32_t eff_start, eff_end;
    };
    const Case cases[] = {
        {false, 0x1A, 0x1FFF, 1, 0x1A, 0x1FFF},
        {true, 0x1A, 0x2FFFF, 1, 0x1A, 0xFFFF},
        {true, 0x1A, 0x2FFFF, 30, 0x1A, 0xFFFF},
        {true, 0x1A, 0x2FFFF, 18, 0x1A, 0x2FFFF},
        {true, 0x1A, 0x2FFFF, 9, 0x1A, 0x2FFFF},
        {true, 0x2000, 0xFFFFFF, 10, 0xFF0000, 0xFFFFFF},
        {true, 0xFF8000, 0xFFFFFF, 10, 0xFF8000, 0xFFFFFF},
        {true, 0x20000, 0x2FFFF, 1, 0x20000, 0xFFFF},  // nothing usable: start stays above end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%lX-%lX type %d", c.start, c.end, c.seg_type));
        M96_Initialize();
        if (c.bits_24) Select_24_Bit();
        else MDL_Select(30);
        M96_Add_Free_Mem_Block(M96_RAM, c.start, c.end);
        // The effective bounds are computed for the block under the free cursor, so the cursor has
        // to be set first. They clip the block to what the type may use: for type 10,
        // 0x2000-0xFFFFFF starts at 0xFF0000. In the last case the end is clipped to 0xFFFF while
        // the start stays at 0x20000, so start and end must be compared before a size is computed
        // from them.
        M96_First_Free(M96_RAM);
        EXPECT_EQ(M96_Eff_Start(c.seg_type), c.eff_start);
        EXPECT_EQ(M96_Eff_End(c.seg_type), c.eff_end);
    }
}

TEST_F(M96Test, FittingIntoABlock) {
    struct Case {
        uint32_t start, end;   // the block
        uint32_t size;
        uint8_t  align;
        uint32_t low, high;
        bool     up;
        bool     fits;
        uint32_t base;
    };
    // Searching up rounds the lowest usable address up: 0x2001 with mask 7 gives 0x2008. Searching
    // down takes end - size + 1 and rounds that down: 0x20FE - 0x10 + 1 is 0x20EF, which becomes
    // 0x20EE. In the case where alignment costs a byte, 0x2001 moves to 0x2002 and the segment
    // would end at 0x2011, one past the block.
    const Case cases[] = {
        {0x2000, 0x20FE, 0x10, 1, 0, 0xFFFF, false, true, 0x20EE},  // top-down, word aligned
        {0x2001, 0x20FF, 0x10, 1, 0, 0xFFFF, true, true, 0x2002},   // bottom-up, word aligned
        {0x2001, 0x2100, 0x08, 3, 0, 0xFFFF, true, true, 0x2008},
        {0x2001, 0x2100, 0x08, 3, 0, 0xFFFF, false, true, 0x20F8},
        {0x2000, 0x2FFF, 0x100, 0, 0x2800, 0x28FF, true, true, 0x2800},  // the window decides
        {0x2000, 0x2FFF, 0x100, 0, 0x2800, 0x28FE, true, false, 0},
        {0x2000, 0x200F, 0x10, 0, 0, 0xFFFF, false, true, 0x2000},  // exactly the block
        {0x2000, 0x200F, 0x11, 0, 0, 0xFFFF, true, false, 0},
        {0x2001, 0x2010, 0x10, 1, 0, 0xFFFF, true, false, 0},       // alignment costs the byte
        {0x2000, 0x2FFF, 0x10, 0, 0x3000, 0x3FFF, true, false, 0},  // window beyond the block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%lX-%lX size %lX", c.start, c.end, c.size));
        M96_Initialize();
        M96_Add_Free_Mem_Block(M96_ROM, c.start, c.end);
        M96_First_Free(M96_ROM);
        MOD_Seg_Rec seg = Seg(0x87, 0, c.size, c.align);
        uint32_t    base = 0;
        EXPECT_EQ(M96_Fit_In_Block(&seg, c.low, c.high, c.up, &base), c.fits);
        // The base is compared only after a fit; the test promises nothing about its value when
        // the segment does not fit.
        if (c.fits) {
            EXPECT_EQ(base, c.base);
        }
    }
}

TEST_F(M96Test, PlacingFollowsTheTypesDirection) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x400, 0x4FF);
    MOD_Seg_Rec data = Seg(0x81, 0, 0x10, 1);     // DATA: up
    MOD_Seg_Rec dynamic = Seg(0x84, 0, 0x10, 1);  // DYNAMIC: down
    ASSERT_TRUE(M96_Place(M96_RAM, &data, 0, 0xFFFF, true));
    EXPECT_EQ(data.base, 0x100u);
    // A downward type starts with the highest block, 0x400-0x4FF, and takes its top: 0x4FF - 0x10
    // + 1 is 0x4F0. The upward DATA segment started with the lowest block instead.
    ASSERT_TRUE(M96_Place(M96_RAM, &dynamic, 0, 0xFFFF, true));
    EXPECT_EQ(dynamic.base, 0x4F0u);
    EXPECT_EQ(Blocks(M96_RAM), "0110-01FF 0400-04EF");
    // BOTTOMUP overrides the direction of the type. The same DYNAMIC segment now goes to the
    // lowest free address, 0x110, just above the DATA segment placed before.
    INV_Settings_Edit().BOTTOMUP = true;
    MOD_Seg_Rec dynamic2 = Seg(0x84, 0, 0x10, 1);
    ASSERT_TRUE(M96_Place(M96_RAM, &dynamic2, 0, 0xFFFF, true));
    EXPECT_EQ(dynamic2.base, 0x110u);
}

TEST_F(M96Test, PlacingWithoutCommitTakesNothing) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x100, 0x17F);
    MOD_Seg_Rec data = Seg(0x81, 0, 0x20, 0);
    // Without commit the base is still written to the segment, but no block is carved. Repeating
    // the call with commit finds the same address and then takes 0x140-0x15F.
    ASSERT_TRUE(M96_Place(M96_RAM, &data, 0x140, 0xFFFF, false));
    EXPECT_EQ(data.base, 0x140u);
    EXPECT_EQ(Blocks(M96_RAM), "0100-01FF");
    ASSERT_TRUE(M96_Place(M96_RAM, &data, 0x140, 0xFFFF, true));
    EXPECT_EQ(Blocks(M96_RAM), "0100-013F 0160-01FF");
    EXPECT_EQ(Blocks(M96_REGISTER), "0100-013F 0160-017F");  // RAM's related kind
}

TEST_F(M96Test, PlacingSkipsBlocksOutsideTheWindowAndFailsCleanly) {
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x2000, 0x20FF);
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x4000, 0x40FF);
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x6000, 0x6FFF);
    MOD_Seg_Rec code = Seg(0x80, 0x1234, 0x200, 0);
    // The window covers the first two blocks, but each holds only 0x100 bytes and a segment may
    // not span the gap between them. The third block is large enough but lies outside the window.
    // The odd starting base 0x1234 makes any write on failure visible.
    EXPECT_FALSE(M96_Place(M96_ROM_C, &code, 0x2000, 0x40FF, true));
    EXPECT_EQ(code.base, 0x1234u);  // left as it was
    ASSERT_TRUE(M96_Place(M96_ROM_C, &code, 0x3000, 0xFFFF, true));
    EXPECT_EQ(code.base, 0x6000u);
    EXPECT_EQ(Blocks(M96_ROM_C), "2000-20FF 4000-40FF 6200-6FFF");
    MOD_Seg_Rec nothing = Seg(0x86, 0, 0x10, 0);  // NULL: no memory kind
    EXPECT_FALSE(M96_Place(M96_NO_KIND, &nothing, 0, 0xFFFF, true));
}

// The relation between kinds is not symmetric. ROM_D takes from RAM and REGISTER as well as ROM,
// yet RAM and REGISTER take only from each other. ROM takes from both ROM_C and ROM_D, while each
// of these leaves the other alone. A change to one direction therefore does not imply the reverse.
TEST_F(M96Test, PlacingTakesFromTheRelatedKinds) {
    struct Case {
        int         kind;
        uint8_t     seg_id;
        const char* rom;
        const char* rom_c;
        const char* rom_d;
        const char* ram;
        const char* registers;
    };
    // every kind holds 0x100-0x1FF; a 0x10-byte segment goes to 0x100 (its types search up)
    const Case cases[] = {
        {M96_ROM, 0x80, "0110-01FF", "0110-01FF", "0110-01FF", "0100-01FF", "0100-01FF"},
        {M96_ROM_C, 0x80, "0110-01FF", "0110-01FF", "0100-01FF", "0100-01FF", "0100-01FF"},
        {M96_ROM_D, 0x87, "0110-01FF", "0100-01FF", "0110-01FF", "0110-01FF", "0110-01FF"},
        {M96_RAM, 0x81, "0100-01FF", "0100-01FF", "0100-01FF", "0110-01FF", "0110-01FF"},
        {M96_REGISTER, 0x82, "0100-01FF", "0100-01FF", "0100-01FF", "0110-01FF", "0110-01FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(M96_Kind_Name(c.kind));
        M96_Initialize();
        // The same range may be added under every kind because the ascending order is checked per
        // kind. 0x100-0x1FF also passes the page check for registers.
        for (int k = 0; k < M96_KINDS; ++k) M96_Add_Free_Mem_Block(k, 0x100, 0x1FF);
        MOD_Seg_Rec seg = Seg(c.seg_id, 0, 0x10, 0);
        ASSERT_TRUE(M96_Place(c.kind, &seg, 0, 0xFFFF, true));
        EXPECT_EQ(seg.base, 0x100u);
        EXPECT_EQ(Blocks(M96_ROM), c.rom);
        EXPECT_EQ(Blocks(M96_ROM_C), c.rom_c);
        EXPECT_EQ(Blocks(M96_ROM_D), c.rom_d);
        EXPECT_EQ(Blocks(M96_RAM), c.ram);
        EXPECT_EQ(Blocks(M96_REGISTER), c.registers);
    }
}

TEST_F(M96Test, TwentyFourBitModelKeepsDataBelow64K) {
    Select_24_Bit();
    M96_Add_Free_Mem_Block(M96_RAM, 0xFF00, 0x1FFFF);
    MOD_Seg_Rec data = Seg(0x81, 0, 0x200, 0);     // type 1
    MOD_Seg_Rec data18 = Seg(0x92, 0, 0x200, 0);   // type 18
    // Type 1 ends at 0xFFFF here, so the block offers it only 0xFF00-0xFFFF, 0x100 bytes for a
    // segment of 0x200. Type 18 may use the whole block and starts at 0xFF00.
    EXPECT_FALSE(M96_Place(M96_RAM, &data, 0, 0xFFFFFF, true));
    ASSERT_TRUE(M96_Place(M96_RAM, &data18, 0, 0xFFFFFF, true));
    EXPECT_EQ(data18.base, 0xFF00u);
    // a block wholly above 0xFFFF offers a type 1 segment nothing, not even one byte
    M96_Initialize();
    M96_Add_Free_Mem_Block(M96_RAM, 0x20000, 0x2FFFF);
    MOD_Seg_Rec one = Seg(0x81, 0, 1, 0);
    // The clipped end 0xFFFF lies below the start 0x20000. As unsigned 32-bit values, end - start
    // + 1 would wrap to 0xFFFF0000 and look like ample room, so even a one-byte segment is a
    // telling test.
    EXPECT_FALSE(M96_Place(M96_RAM, &one, 0, 0xFFFFFF, true));
    EXPECT_EQ(Blocks(M96_RAM), "20000-2FFFF");
}

// The nine relations of a carved range S..E to a block BS..BE = 0x100..0x1FF.
TEST_F(M96Test, CarvingCases) {
    struct Case {
        uint32_t    first, last;
        const char* result;
    };
    const Case cases[] = {
        {0x080, 0x10F, "0000-001F 0110-01FF 0300-03FF"},  // S < BS, E < BE: cut front
        {0x080, 0x1FF, "0000-001F 0300-03FF"},            // S < BS, E = BE: removed
        {0x080, 0x27F, "0000-001F 0300-03FF"},            // S < BS, E > BE: removed
        {0x100, 0x10F, "0000-001F 0110-01FF 0300-03FF"},  // S = BS, E < BE: cut front
        {0x100, 0x1FF, "0000-001F 0300-03FF"},            // S = BS, E = BE
        {0x100, 0x2FF, "0000-001F 0300-03FF"},            // S = BS, E > BE
        {0x180, 0x18F, "0000-001F 0100-017F 0190-01FF 0300-03FF"},  // split
        {0x180, 0x1FF, "0000-001F 0100-017F 0300-03FF"},            // cut back
        {0x180, 0x2FF, "0000-001F 0100-017F 0300-03FF"},            // cut back
        {0x010, 0x30F, "0000-000F 0310-03FF"},            // over three blocks at once
        {0x020, 0x0FF, "0000-001F 0100-01FF 0300-03FF"},  // in a gap: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%lX-%lX", c.first, c.last));
        // Each case gets fresh blocks, since a carve changes the list. The small block below and
        // the one above show whether the neighbours stay linked when the middle block is cut,
        // split or removed. The range 0x10-0x30F does all of it at once: cut back, remove, cut
        // front.
        M96_Initialize();
        M96_Add_Free_Mem_Block(M96_RAM, 0x000, 0x01F);
        M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x300, 0x3FF);
        // The table gives the last address, the record a size: 0x180-0x18F becomes base 0x180 with
        // size 0x10.
        MOD_Seg_Rec seg = Seg(0x01, c.first, c.last - c.first + 1);
        M96_Carve_Range(M96_RAM, &seg);
        EXPECT_EQ(Blocks(M96_RAM), c.result);
    }
}

TEST_F(M96Test, EmptySegmentsTakeNothing) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0x2FFF);
    // A size of 0 makes base + size - 1 fall below the base. For base 0 it wraps to 0xFFFFFFFF and
    // would cover the whole map; base 0x180 lies inside a block that could be split by mistake.
    // All three entry points have to leave the lists alone.
    for (uint32_t base : {0x0u, 0x100u, 0x180u}) {
        MOD_Seg_Rec seg = Seg(0x01, base, 0);
        M96_Carve_Range(M96_RAM, &seg);
        M96_Carve_Related(M96_RAM, &seg);
        M96_Reserve_Abs(M96_RAM, &seg);
    }
    EXPECT_EQ(Blocks(M96_RAM), "0100-01FF");
    EXPECT_EQ(Blocks(M96_ROM), "2000-2FFF");
}

// Where the cursor stands after the carve of a placement: the next block up, the previous down.
TEST_F(M96Test, CursorAfterACommittedPlacement) {
    struct Case {
        uint8_t  seg_id;
        uint32_t size;
        uint32_t low, high;
        bool     at_end;
        uint32_t cursor_start;
    };
    const Case cases[] = {
        {0x81, 0x100, 0, 0xFFFF, false, 0x300},    // up, block removed: the next one
        {0x84, 0x100, 0, 0xFFFF, false, 0x100},    // down, 0x300 block removed: the previous one
        {0x81, 0x10, 0x180, 0xFFFF, false, 0x100},  // up, split: the lower part
        {0x84, 0x10, 0, 0x18F, false, 0x000},      // down, split: the block before
        {0x81, 0x10, 0, 0xFFFF, false, 0x010},     // up, cut front: the block itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%X size %lX", c.seg_id, c.size));
        M96_Initialize();
        M96_Add_Free_Mem_Block(M96_RAM, 0x000, 0x01F);
        M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x300, 0x3FF);
        MOD_Seg_Rec seg = Seg(c.seg_id, 0, c.size);
        // The placement leaves the cursor on a block from which a search can go on. In the
        // downward split the window ends at 0x18F, so the segment takes 0x180-0x18F out of the
        // middle block, and the cursor goes to the block at 0x000, not to the remaining part at
        // 0x100.
        ASSERT_TRUE(M96_Place(M96_RAM, &seg, c.low, c.high, true));
        ASSERT_EQ(M96_Free_At_End(), c.at_end);
        EXPECT_EQ(M96_Get_Free_Start_Addr(), c.cursor_start);
    }
}

TEST_F(M96Test, AbsoluteSegmentInsideOneBlock) {
    M96_Add_Free_Mem_Block(M96_ROM, 0x2000, 0xFFFF);
    M96_Add_Free_Mem_Block(M96_ROM_C, 0x2000, 0x7FFF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
    MOD_Seg_Rec code = Seg(0x00, 0x3000, 0x100);
    // One ROM_C block holds the whole segment, so only ROM_C and its related kind ROM lose
    // 0x3000-0x30FF.
    M96_Reserve_Abs(M96_ROM_C, &code);
    EXPECT_EQ(Blocks(M96_ROM_C), "2000-2FFF 3100-7FFF");
    EXPECT_EQ(Blocks(M96_ROM), "2000-2FFF 3100-FFFF");
    EXPECT_EQ(Blocks(M96_RAM), "001A-1FFF");
}

// An absolute segment that no single free block holds.
TEST_F(M96Test, StraddlingAbsoluteSegment) {
    for (bool inst : {false, true}) {
        SCOPED_TRACE(inst ? "INST" : "NOINST");
        M96_Initialize();
        INV_Settings_Edit().INST = inst;
        M96_Add_Free_Mem_Block(M96_ROM, 0x100, 0x3FF);
        M96_Add_Free_Mem_Block(M96_ROM_C, 0x100, 0x3FF);
        M96_Add_Free_Mem_Block(M96_ROM_D, 0x100, 0x3FF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
        M96_Add_Free_Mem_Block(M96_RAM, 0x300, 0x3FF);
        M96_Add_Free_Mem_Block(M96_REGISTER, 0x100, 0x3FF);
        MOD_Seg_Rec data = Seg(0x01, 0x180, 0x200);  // 0x180-0x37F
        // The RAM gap 0x200-0x2FF lies inside the segment, so no single block holds it. RAM and
        // its related kind REGISTER lose the range either way. Without INST the ROM kinds lose it
        // too; with INST they stay whole.
        M96_Reserve_Abs(M96_RAM, &data);
        EXPECT_EQ(Blocks(M96_RAM), "0100-017F 0380-03FF");
        EXPECT_EQ(Blocks(M96_REGISTER), "0100-017F 0380-03FF");
        const char* untouched = "0100-03FF";
        const char* carved = "0100-017F 0380-03FF";
        EXPECT_EQ(Blocks(M96_ROM), inst ? untouched : carved);
        EXPECT_EQ(Blocks(M96_ROM_C), inst ? untouched : carved);
        EXPECT_EQ(Blocks(M96_ROM_D), inst ? untouched : carved);
    }
}

TEST_F(M96Test, TwentyFourBitDataCrossing64KIsNotInsideItsBlock) {
    Select_24_Bit();
    M96_Add_Free_Mem_Block(M96_RAM, 0xF000, 0x1FFFF);
    M96_Add_Free_Mem_Block(M96_ROM, 0xFF00, 0x100FF);
    MOD_Seg_Rec data = Seg(0x01, 0xFFF0, 0x20);
    // The check overwrites the size it is given, so it works on a copy. It comes back as 0x10, the
    // part from 0xFFF0 up to the type's bound 0xFFFF, while the record keeps 0x20 for the
    // reservation, which removes the full range 0xFFF0-0x1000F.
    uint32_t    size = data.size;
    EXPECT_FALSE(M96_Check_Abs_Fit(M96_RAM, 1, data.base, &size));  // crosses the type's bound
    EXPECT_EQ(size, 0x10u);
    M96_Reserve_Abs(M96_RAM, &data);  // not inside: without INST taken from every kind
    EXPECT_EQ(Blocks(M96_RAM), "F000-FFEF 10010-1FFFF");
    EXPECT_EQ(Blocks(M96_ROM), "FF00-FFEF 10010-100FF");
}

TEST_F(M96Test, CheckingAbsoluteRanges) {
    struct Case {
        int         kind;
        int         seg_type;
        uint32_t    base, size;
        bool        ignoreabs;
        bool        fits;
        uint32_t    size_after;
        const char* why;
    };
    // A range that merely misses free memory keeps its size. One that breaks the type's bounds
    // gets the number of bytes usable from its base: 0xFFF0 leaves 0x10, and a base outside the
    // bounds leaves 0. Size 0 never fits and returns the room up to the bound: 0x10000 - 0x180 is
    // 0xFE80.
    const Case cases[] = {
        {M96_RAM, 1, 0x180, 0x80, false, true, 0x80, "inside a free block"},
        {M96_RAM, 1, 0x180, 0x81, false, false, 0x81, "one byte beyond the block"},
        {M96_RAM, 1, 0x080, 0x10, false, false, 0x10, "below every block"},
        {M96_RAM, 1, 0xFFF0, 0x20, false, false, 0x10, "crosses the type's upper bound"},
        {M96_RAM, 1, 0x10000, 0x20, false, false, 0, "base beyond the upper bound"},
        {M96_ROM_C, 10, 0x2000, 0x10, false, false, 0, "base below the lower bound"},
        {M96_RAM, 1, 0x180, 0, false, false, 0xFE80, "size 0"},
        {M96_RAM, 14, 0xFFFFFFF0, 0x20, false, false, 0x10, "wraps around"},
        {M96_RAM, 1, 0x080, 0x10, true, true, 0x10, "IGNOREABS, RAM below 0x2000"},
        {M96_REGISTER, 2, 0x080, 0x10, true, true, 0x10, "IGNOREABS, REGISTER"},
        {M96_REGISTER, 3, 0x080, 0x10, true, false, 0x10, "IGNOREABS does not cover OVRLY"},
        {M96_RAM, 1, 0x1FF8, 0x10, true, false, 0x10, "IGNOREABS, ends at 0x2007"},
        {M96_ROM, 7, 0x080, 0x10, true, false, 0x10, "IGNOREABS, ROM"},
        {M96_NO_KIND, 6, 0x180, 0x10, false, false, 0x10, "NULL segment: no memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        M96_Initialize();
        // Assigned in every case, also when false, because the setting belongs to the invocation
        // and not to the map, so a true value must not carry over into the next case.
        INV_Settings_Edit().IGNOREABS = c.ignoreabs;
        M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
        uint32_t size = c.size;
        EXPECT_EQ(M96_Check_Abs_Fit(c.kind, c.seg_type, c.base, &size), c.fits);
        EXPECT_EQ(size, c.size_after);
    }
}

TEST_F(M96Test, WindowsOf64Above0xFF) {
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0x1FF);
    EXPECT_TRUE(M96_Has_Upper_Regs());
    // The space above 0xFF is cut into window-sized blocks that stay separate although they
    // adjoin. Since a segment must fit into one block, none can then be placed across a window
    // boundary. The registers up to 0xFF remain one block.
    M96_Make_Windows(64);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-00FF 0100-013F 0140-017F 0180-01BF 01C0-01FF");
}

TEST_F(M96Test, WindowsDropWhatTheRoundingLeaves) {
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0x3FF);
    M96_Remove_Reg_Range(0x110, 0x12F, true);
    M96_Remove_Reg_Range(0x2F0, 0x30F, true);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-010F 0130-02EF 0310-03FF");
    // In each piece above 0xFF the start is rounded up and the end down to whole windows.
    // 0x130-0x2EF keeps 0x140-0x2BF, and 0x310-0x3FF keeps 0x340-0x3FF. The piece 0x100-0x10F is
    // shorter than a window and disappears, while the part of its block up to 0xFF stays.
    M96_Make_Windows(64);
    EXPECT_EQ(Blocks(M96_REGISTER),
              "001A-00FF 0140-017F 0180-01BF 01C0-01FF 0200-023F 0240-027F 0280-02BF 0340-037F 0380-03BF 03C0-03FF");
}

TEST_F(M96Test, WindowsWithoutLowRegisters) {
    // a register space that starts at 0x100 is windowed all the same
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x100, 0x1FF);
    M96_Make_Windows(128);
    EXPECT_EQ(Blocks(M96_REGISTER), "0100-017F 0180-01FF");
    // nothing above 0xFF: nothing changes
    M96_Initialize();
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0xFF);
    EXPECT_FALSE(M96_Has_Upper_Regs());
    M96_Make_Windows(32);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-00FF");
    // low registers used up to 0x7F, a gap, then upper space
    M96_Initialize();
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x00, 0x7F);
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x180, 0x1FF);
    M96_Make_Windows(64);
    EXPECT_EQ(Blocks(M96_REGISTER), "0000-007F 0180-01BF 01C0-01FF");
}

TEST_F(M96Test, RemovingRegisterRanges) {
    M96_Add_Free_Mem_Block(M96_RAM, 0x1A, 0x1FFF);
    M96_Add_Free_Mem_Block(M96_REGISTER, 0x1A, 0x1FF);
    // The last argument limits the removal to REGISTER: with true RAM stays whole, with false the
    // same addresses also leave RAM. The range may reach past the register space; here it ends at
    // 0x1FFF although the block ends at 0x1FF.
    M96_Remove_Reg_Range(0x100, 0x1FFF, true);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-00FF");
    EXPECT_EQ(Blocks(M96_RAM), "001A-1FFF");
    EXPECT_FALSE(M96_Has_Upper_Regs());
    M96_Remove_Reg_Range(0x40, 0xDF, false);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-003F 00E0-00FF");
    EXPECT_EQ(Blocks(M96_RAM), "001A-003F 00E0-1FFF");
    // global registers that end at the window boundary leave an empty range: nothing goes
    M96_Remove_Reg_Range(0x80, 0x7F, false);
    EXPECT_EQ(Blocks(M96_REGISTER), "001A-003F 00E0-00FF");
    EXPECT_EQ(Blocks(M96_RAM), "001A-003F 00E0-1FFF");
}

TEST_F(M96Test, LargestFreeRam) {
    // Nonzero starting values prove that the call itself writes 0 to both results when there is no
    // free RAM.
    uint32_t start = 1, size = 1;
    M96_Largest_Ram(&start, &size);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(size, 0u);
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x400, 0x47F);
    M96_Add_Free_Mem_Block(M96_RAM, 0x800, 0x8FF);  // as large as the first: the first wins
    M96_Largest_Ram(&start, &size);
    EXPECT_EQ(start, 0x100u);
    EXPECT_EQ(size, 0x100u);
    struct Case {
        uint32_t low, high, start, size;
    };
    // Blocks are clipped to the inclusive limits before their sizes are compared. For 0x180-0x87F
    // the pieces are 0x180-0x1FF, 0x400-0x47F and 0x800-0x87F, 0x80 bytes each, and the lowest
    // wins because a later piece has to be larger to replace it.
    const Case cases[] = {
        {0x180, 0x8FF, 0x800, 0x100},  // the first block clipped to 0x80 bytes
        {0x180, 0x87F, 0x180, 0x80},   // 0x80 each: the first clipped piece wins
        {0x000, 0x0FF, 0, 0},          // nothing inside
        {0x440, 0x440, 0x440, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%lX-%lX", c.low, c.high));
        M96_Largest_Ram_In(c.low, c.high, &start, &size);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(M96Test, MisuseIsAnInternalError) {
    MOD_Seg_Rec seg = Seg(0x81, 0, 4);
    struct Case {
        const char*           operation;
        std::function<void()> step;
    };
    // No block or demand is ever added here, so a First call leaves its cursor at the end and the
    // following access is the misuse. Steps that need a cursor set it themselves and so do not
    // depend on the order of the cases. The others pass a kind outside the valid range or a window
    // size, 48, that is not a power of two.
    const Case cases[] = {
        {"M96_Get_Free_Start_Addr", [] { M96_First_Free(M96_ROM); M96_Get_Free_Start_Addr(); }},
        {"M96_Set_Next_Free", [] { M96_First_Free(M96_RAM); M96_Set_Next_Free(); }},
        {"M96_Get_Demand_Mask", [] { M96_First_Demand(M96_RAM); M96_Get_Demand_Mask(); }},
        {"M96_First_Free", [] { M96_First_Free(5); }},
        {"M96_Add_Free_Mem_Block", [] { M96_Add_Free_Mem_Block(-1, 0, 1); }},
        {"M96_Add_Demand", [] { M96_Add_Demand(7, nullptr, 0); }},
        {"M96_Place", [&seg] { M96_Place(9, &seg, 0, 0xFFFF, true); }},
        {"M96_Make_Windows", [] { M96_Make_Windows(48); }},
        {"M96_Eff_Start", [] { M96_First_Free(M96_RAM); M96_Eff_Start(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::string text = Fatal_Text(c.step);
        // The error must name the operation that was called. M96_Eff_Start, for example, has to
        // report itself and not a getter it might use to read the block.
        EXPECT_TRUE(Is_Internal_Error(text, "m96", c.operation)) << text;
    }
}
}  // namespace
