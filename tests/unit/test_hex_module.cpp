// Unit tests of what kelor-hex reads: the located module (what it takes, what it refuses) and the
// memory ranges of a link (read with the linker's own controls), and the usage counted from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locate/m96.h"
#include "support/utl.h"
#include "test_o96_support.h"
#include "tools/common/hexin.h"
#include "tools/common/hexuse.h"

namespace {
// Fixture for the tests that need a file on disk. A test passes module text to Read, which writes
// it out and gives its path to the reader; the test then checks the filled HXI_Module or the error
// text.
class HexModule : public O96_Files {
protected:
    // Each call writes to the same name, app.abs, so a test that reads several modules in turn
    // replaces the file every time. The path is used inside the one expression, so the pointer
    // from c_str() stays valid for the whole call.
    bool Read(const std::string& text, HXI_Module* module, std::string* error) {
        return HXI_Read_Module(Write_Text(text, "app.abs").c_str(), module, error);
    }
};

// The two CODE contents arrive in descending order, 2004H before 2000H. The reader has to sort
// them by address and join them where they touch: four bytes at 2000H-2003H and two at 2004H-2005H
// become one run of six.
TEST_F(HexModule, TakesSegmentsAndContentsOfALocatedModule) {
    HXI_Module  m;
    std::string error;
    ASSERT_TRUE(Read(R"(Mod_Hdr name=APP translator=0xE9
Seg_Def
  seg CODE base=0x2000 size=0x0008
  seg FARCONST base=0xFF0000 size=0x10000
Pub_Def seg=CODE
  pub START offset=0x2000
Content seg=CODE offset=0x2004
  data 04 05
Content seg=CODE offset=0x2000
  data 00 01 02 03
Content seg=FARCONST offset=0xFF0000
  data AA
Mod_End main=1
)",
                     &m, &error))
        << error;
    EXPECT_EQ(m.name, "APP");
    ASSERT_EQ(m.segments.size(), 2u);
    // Segments keep the order of Seg_Def, so index 1 is FARCONST. Its numeric id is the one the
    // usage counting works with.
    EXPECT_EQ(m.segments[1].seg_id, 15);
    EXPECT_EQ(m.segments[1].base, 0xFF0000u);
    // A full 64K segment needs a size wider than 16 bits; here base plus size is 1000000H, exactly
    // the end of the 24-bit space.
    EXPECT_EQ(m.segments[1].size, 0x10000u);
    // Runs are split at gaps and not by segment definition: CODE reserves eight bytes, but the
    // image holds the six that have contents.
    ASSERT_EQ(m.image.runs.size(), 2u);
    EXPECT_EQ(m.image.runs[0].address, 0x2000u);
    EXPECT_EQ(m.image.runs[0].bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.image.runs[1].address, 0xFF0000u);
}

// One module text that must be refused, with the complete message expected for it.
struct Refusal_Case {
    const char* what;
    const char* text;
    const char* error;
};

TEST_F(HexModule, RefusesWhatIsNotALocatedModule) {
    // The overlap row covers 2000H-2002H with CODE and 2002H with CONST, so a clash counts across
    // segment types and the message names just the shared byte. In the 24-bit row three bytes from
    // 0FFFFFEH end at 1000000H, one past the last address.
    const Refusal_Case cases[] = {
        {"relocatable segment", "Mod_Hdr name=M\nSeg_Def\n  seg CODE base=0x2000 size=1\n  seg rel:DATA align=1 size=2\nMod_End\n",
         "segment DATA is relocatable; only a linked and located module can become an image"},
        {"relocatable contents", "Mod_Hdr name=M\nContent seg=rel:CONST offset=0x10\n  data 01\nMod_End\n",
         "the contents at offset 10H of a relocatable CONST segment have no address yet; only a linked and located "
         "module can become an image"},
        {"fixup", "Mod_Hdr name=M\nExt_Def seg=NULL\n  ext X\nContent seg=CODE offset=0x2000\n  data 00 00\nFixup\n"
                  "  fix kind=7 loc=0 ext=0 addend=0\nMod_End\n",
         "the contents of CODE at 2000H still wait for a fixup; only a linked and located module can become an image"},
        {"expression fixup", "Mod_Hdr name=M\nContent seg=CODE offset=0x3000\n  data 00\nFixup2 loc=0 kind=0 align=0\n  item 5\n"
                             "Mod_End\n",
         "the contents of CODE at 3000H still wait for a fixup; only a linked and located module can become an image"},
        {"overlap", "Mod_Hdr name=M\nContent seg=CODE offset=0x2000\n  data 00 01 02\nContent seg=CONST offset=0x2002\n"
                    "  data 09\nMod_End\n",
         "contents overlap at 2002H-2002H"},
        {"past 24 bits", "Mod_Hdr name=M\nContent seg=FARCODE offset=0xFFFFFE\n  data 01 02 03\nMod_End\n",
         "the contents at 0FFFFFEH-1000000H run past the 24-bit address space"},
        {"two modules", "Mod_Hdr name=A\nMod_End\nMod_Hdr name=B\nMod_End\n",
         "the file holds more than one module; a located module is a single one"},
        {"library", "library\nmodule A\nend\n", "the file is a library, not a located module"},
    };
    for (const Refusal_Case& c : cases) {
        HXI_Module  m;
        std::string error;
        EXPECT_FALSE(Read(c.text, &m, &error)) << c.what;
        // The whole message is compared, so the wording and the hexadecimal form of the addresses
        // are part of what is tested.
        EXPECT_EQ(error, c.error) << c.what;
    }
    // the reader is closed after a refusal: the next file reads as usual
    HXI_Module  m;
    std::string error;
    EXPECT_TRUE(Read("Mod_Hdr name=OK\nMod_End\n", &m, &error)) << error;
}

// Writes ranges in the syntax of the controls, parted by single blanks, so one string comparison
// checks kind, bounds and order together. An empty list gives an empty text.
std::string Ranges_Text(const std::vector<HXU_Range>& ranges) {
    std::string text;
    for (const HXU_Range& r : ranges) {
        if (!text.empty()) text += ' ';
        text += UTL_Sprintf("%s(%s)", USG_Control_Name(r.kind), HEX_Range_Text(r.start, r.end));
    }
    return text;
}

// The words of a link invocation, the ranges they must leave, and whether code and data are
// separate address spaces, as the control INST makes them.
struct Ranges_Case {
    std::vector<std::string> controls;
    const char*              ranges;
    bool                     separate;
};

TEST_F(HexModule, RangesOfTheLinkWithItsDefaults) {
    // A default gives way per kind: naming ROM and RAM leaves the default REGISTERS in place, and
    // ROMCODE with ROMDATA leaves no default ROM. The last row shows that lower case and the short
    // form ra are understood, and that a module list inside a range does not change its bounds.
    const Ranges_Case cases[] = {
        {{}, "ROM(2000H-0FFFFH) RAM(1AH-1FFFH) REGISTERS(1AH-0FFH)", false},
        {{"MODEL(NT)"}, "ROM(2000H-0FFFFH) ROM(0FF2000H-0FFFFFFH) RAM(1AH-1FFFH) REGISTERS(1AH-0FFH)", false},
        // adjacent ranges of one kind are one range to the link
        {{"ROM(2000H-3FFFH,4000H-7FFFH)", "RAM(100H-1FFH)"}, "ROM(2000H-7FFFH) RAM(100H-1FFH) REGISTERS(1AH-0FFH)", false},
        {{"ROMCODE(2000H-7FFFH)  ROMDATA(8000H-0FFFFH) REGISTERS(1AH-0FFH,100H-1FFH)"},
         "ROMCODE(2000H-7FFFH) ROMDATA(8000H-0FFFFH) RAM(1AH-1FFFH) REGISTERS(1AH-1FFH)", false},
        {{"rom(2000h-0ffffh(MAIN))", "ra(1ah-0ffffh)", "INST"}, "ROM(2000H-0FFFFH) RAM(1AH-0FFFFH) REGISTERS(1AH-0FFH)", true},
    };
    for (const Ranges_Case& c : cases) {
        std::vector<HXU_Range> ranges;
        // Starts as the opposite of the expected value, so the check fails if the call leaves it
        // untouched.
        bool                   separate = !c.separate;
        EXPECT_TRUE(HXU_Read_Ranges(c.controls, &ranges, &separate));
        EXPECT_EQ(Ranges_Text(ranges), c.ranges);
        EXPECT_EQ(separate, c.separate) << c.ranges;
    }
}

TEST_F(HexModule, RangesFromTheCommandFileOfALink) {
    // The command file mixes a comment line, file names, continuation with & and controls that
    // have nothing to do with ranges; the ranges must still be found among them.
    std::string file = Path("link.cmd");
    FILE*       f = fopen(file.c_str(), "w");
    fputs("# the link of the application\nmain.obj, rt.lib(START) TO app.abs &\n  ROM(4000H-7FFFH) RAM(200H-3FFH) &\n"
          "  PRINT(app.m96) STACKSIZE(40H)\n",
          f);
    // Closing flushes the buffered text, which the reader needs before it opens the file by name.
    fclose(f);
    std::vector<HXU_Range> ranges;
    // Set to true beforehand, so the final check proves that a link without INST writes false.
    bool                   separate = true;
    EXPECT_TRUE(HXU_Read_Ranges({"-f", file}, &ranges, &separate));
    EXPECT_EQ(Ranges_Text(ranges), "ROM(4000H-7FFFH) RAM(200H-3FFH) REGISTERS(1AH-0FFH)");
    EXPECT_FALSE(separate);
}

// Segments are given as type id, base and size; used is in the order of the ranges, and outside
// counts the bytes that no range covers.
struct Count_Case {
    const char*              what;
    std::vector<HXI_Segment> segments;
    std::vector<uint64_t>    used;  // per range of the default map: ROM, RAM, REGISTERS
    uint64_t                 outside;
};

TEST(HexUsage, BytesOccupiedPerRange) {
    // Bounds are inclusive, and REGISTERS lies wholly inside RAM, so a register byte counts in
    // both.
    const std::vector<HXU_Range> ranges = {{M96_ROM, 0x2000, 0xFFFF}, {M96_RAM, 0x1A, 0x1FFF}, {M96_REGISTER, 0x1A, 0xFF}};
    // Shared bytes: 40H-4FH twice and 48H-57H unite to 40H-57H, 18H bytes. Across a range end:
    // 1F00H-20FFH gives 100H to RAM and 100H to ROM, even though it is a data segment, because
    // there is one space. Outside: 0H-1FH leaves 1AH bytes below the first range and 6 within RAM
    // and REGISTERS.
    const Count_Case             cases[] = {
        {"one segment each", {{0, 0x2000, 0x100}, {1, 0x200, 0x10}, {2, 0x1A, 6}}, {0x100, 0x16, 6}, 0},
        {"registers lie in RAM too", {{2, 0x80, 0x80}}, {0, 0x80, 0x80}, 0},
        {"shared bytes count once", {{3, 0x40, 0x10}, {3, 0x40, 0x10}, {3, 0x48, 0x10}}, {0, 0x18, 0x18}, 0},
        {"across a range end", {{1, 0x1F00, 0x200}}, {0x100, 0x100, 0}, 0},
        {"outside every range", {{2, 0x0, 0x20}, {0, 0x10000 - 2, 2}}, {2, 6, 6}, 0x1A},
        {"nulls and empty segments occupy nothing", {{14, 0x2000, 0x100}, {0, 0x3000, 0}}, {0, 0, 0}, 0},
    };
    for (const Count_Case& c : cases) {
        std::vector<HXU_Usage> usage = USG_Count(c.segments, ranges, false);
        // Stops the test on a wrong count, since the loop below indexes three entries.
        ASSERT_EQ(usage.size(), 3u);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(usage[k].used, c.used[k]) << c.what << ", range " << k;
        EXPECT_EQ(usage[0].size, 0xE000u);
        EXPECT_EQ(USG_Outside(c.segments, ranges, false), c.outside) << c.what;
    }
}

TEST(HexUsage, SeparateSpacesUnderInst) {
    // code and data at the same addresses: only one of them is in each memory
    const std::vector<HXU_Range>   ranges = {{M96_ROM, 0x0, 0xFFFF}, {M96_RAM, 0x0, 0xFFFF}};
    // Code takes 100H-13FH and 200H-20FH, data 100H-11FH and 300H-307H. Separately that is 50H and
    // 28H bytes; in one space the data at 100H is already covered, so 50H + 8 = 58H.
    const std::vector<HXI_Segment> segments = {{0, 0x100, 0x40}, {10, 0x200, 0x10}, {1, 0x100, 0x20}, {7, 0x300, 8}};
    std::vector<HXU_Usage>         usage = USG_Count(segments, ranges, true);
    EXPECT_EQ(usage[0].used, 0x50u);  // CODE and the 24-bit CODE type
    EXPECT_EQ(usage[1].used, 0x28u);  // DATA and CONST
    EXPECT_EQ(USG_Count(segments, ranges, false)[0].used, 0x58u);  // one space: DATA lies inside CODE
    // With separate spaces the address alone does not decide: the code bytes lie within the bounds
    // of the RAM range, yet count as outside because no ROM range is given.
    EXPECT_EQ(USG_Outside(segments, {{M96_RAM, 0x0, 0xFFFF}}, true), 0x50u);
}

TEST(HexUsage, SummaryText) {
    // Each entry is a range, its size and the bytes used. FREE is size less used, and the
    // percentage is rounded to two places: 1024 of 57344 is 1.79, while 1 of 57344 shows as 0.00.
    std::vector<HXU_Usage> usage = {{{M96_ROM, 0x2000, 0xFFFF}, 0xE000, 0x400},
                                    {{M96_REGISTER, 0x1A, 0xFF}, 0xE6, 0xE6},
                                    {{M96_ROM_D, 0xFF2000, 0xFFFFFF}, 0xE000, 1}};
    EXPECT_EQ(HXU_Summary_Text("app.abs", "MAIN", usage, 0),
              "MEMORY USAGE OF app.abs(MAIN):\n"
              "\n"
              "MEMORY      RANGE                       SIZE        USED        FREE    USED %\n"
              "ROM         2000H-0FFFFH               57344        1024       56320     1.79%\n"
              "REGISTERS   1AH-0FFH                     230         230           0   100.00%\n"
              "ROMDATA     0FF2000H-0FFFFFFH          57344           1       57343     0.00%\n");
    // The closing line appears for a count above zero; the summary above, with zero, ends after
    // its last range. Just the tail is compared, so the heading is not repeated here.
    std::string outside = HXU_Summary_Text("a", "M", {}, 12), last = "USED %\n\nOUTSIDE THE RANGES:  12 BYTES\n";
    EXPECT_EQ(outside.substr(outside.size() - last.size()), last);
}
}  // namespace
