// Unit tests of kelor-map's parts: the owners of a located module's segments, the drawing plan
// of the bars (to scale, minimum widths, scale breaks, lanes, overlaps, which bar a segment goes
// to), the register window size, and the bytes per module and type with their changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locate/m96.h"
#include "omf96/o96util.h"
#include "test_o96_support.h"
#include "tools/common/mapdiff.h"
#include "tools/common/mapin.h"
#include "tools/common/maplay.h"
#include "support/utl.h"
#include "tools/common/mappage.h"

namespace {
// Checks the path from a located module's text to a finished map page. MapModule writes module
// text to a file and reads it back, so the reader is tested for the owner it gives each segment
// and for the inputs it refuses. The layout, difference and page tests skip the reader and build
// MPI_Segment lists by hand as type, base, size and owner. Layout turns such a list and the memory
// ranges into bars, which Boxes_Text, Kinds_Text and Piece_At reduce to values that are easy to
// compare. The helpers keep no state between calls, so the tests do not depend on their order.
class MapModule : public O96_Files {
protected:
    bool Read(const std::string& text, MPI_Module* module, std::string* error) {
        return MPI_Read_Module(Write_Text(text, "app.abs").c_str(), module, error);
    }
};

// Keeps the order of m.segments, so an expected list can be compared position by position. An
// empty string stands for a segment without an owner.
std::vector<std::string> Owners(const MPI_Module& m) {
    std::vector<std::string> out;
    for (const MPI_Segment& s : m.segments) out.push_back(s.module);
    return out;
}

// The records a link writes: the segment definitions in address order, the linker's publics, the
// initialisation table, then each module's ancestor record and contents.
const char* const linked_module = R"(Mod_Hdr name=APP translator=0xE9
Seg_Def
  seg REG base=0x001A size=0x0004
  seg OVRLY base=0x00F8 size=0x0008
  seg OVRLY base=0x00F8 size=0x0002
  seg OVRLY base=0x00F8 size=0x0008
  seg STACK base=0x0400 size=0x0100
  seg DATA base=0x0500 size=0x0010
  seg DATA base=0x0600 size=0x0002
  seg DATA base=0x8000 size=0x0F00
  seg CODE base=0x2000 size=0x0004
  seg CODE base=0x2080 size=0x0010
  seg CONST base=0x2100 size=0x0005
Pub_Def seg=NULL
  pub _INIT_TABLE_START_ offset=0x2100
  pub _HEAP_START_ offset=0x8000
  pub _HEAP_END_ offset=0x8EFF
Content seg=CONST offset=0x2100
  data 00 00 00 00 00
ModAnc name=A
  seg CODE start=0x2080 size=0x0010
  seg REG start=0x001A size=0x0004
  seg OVRLY start=0x00F8 size=0x0008
Content seg=CODE offset=0x2080
  data 00
Content seg=CODE offset=0x2000
  data 00 01 02 03
ModAnc name=B
  seg OVRLY start=0x00F8 size=0x0002
Loc_Def seg=DATA
  loc PORT offset=0x0504
ModAnc name=C
  seg OVRLY start=0x00F8 size=0x0008
Content seg=DATA offset=0x0600
  data 00
Mod_End main=1
)";

// The 2-byte overlay at 0F8H shows that size counts as well as address: B's ancestor record names
// 2 bytes there, so B gets that segment and not one of the 8-byte ones. The heap is recognised
// because _HEAP_END_ is its last address, 8000H + 0F00H - 1 = 8EFFH. The stack has no record,
// symbol or contents and stays unowned.
TEST_F(MapModule, OwnersFromAncestorsContentsAndLinkerPublics) {
    MPI_Module  m;
    std::string error;
    ASSERT_TRUE(Read(linked_module, &m, &error)) << error;
    EXPECT_EQ(m.name, "APP");
    // the two 8-byte overlays at 0F8H go to A and C in turn; the absolute CODE at 2000H has A's
    // contents; DATA at 500H has a local symbol of B's, DATA at 600H contents of C's part of the
    // file, which no ancestor record claims; the heap's publics are near NULL values, 8000H and
    // up read back unsigned
    EXPECT_EQ(Owners(m), (std::vector<std::string>{"A", "A", "B", "C", "", "B", "C", "_HEAP_", "A", "A", "_STARTUP_DATA_"}));
    // The stack of this module has a base, 400H, so it is an ordinary segment in the list and
    // nothing is left to report as unplaced.
    EXPECT_EQ(m.unplaced_stack, 0u);
}

// The heap public misses by one: a segment of 10H bytes at 200H ends at 20FH, while _HEAP_END_
// says 210H. The contents at 2000H come before "ModAnc name=M" and therefore belong to nobody. M's
// record says CODE at 2008H, yet the segment there is CONST, and M still becomes its owner.
TEST_F(MapModule, OwnersOfOldVersionsAndWhatStaysUnowned) {
    MPI_Module  m;
    std::string error;
    // below version 8 constants are named as code in the ancestor record: the place decides; a
    // heap public that does not fit the segment's end, and contents before any ancestor record,
    // give no owner
    ASSERT_TRUE(Read(R"(Mod_Hdr name=OLD translator=0xE5
Seg_Def
  seg DATA base=0x0200 size=0x0010
  seg CODE base=0x2000 size=0x0008
  seg CONST base=0x2008 size=0x0004
Pub_Def seg=NULL
  pub _HEAP_START_ offset=0x0200
  pub _HEAP_END_ offset=0x0210
Content seg=CODE offset=0x2000
  data 00
ModAnc name=M
  seg CODE start=0x2008 size=0x0004
Mod_End
)",
                     &m, &error))
        << error;
    // In the order of the Seg_Def lines: DATA at 200H, CODE at 2000H, CONST at 2008H.
    EXPECT_EQ(Owners(m), (std::vector<std::string>{"", "", "M"}));
}

// The error text is compared whole, so a change of wording in the reader has to be made here too.
struct Refusal_Case {
    const char* what;
    const char* text;
    const char* error;
};

// A relocatable DATA segment makes the whole module unreadable as a map, but a relocatable STACK
// does not. The stack is left out of the segments and its size is handed back separately.
TEST_F(MapModule, RefusesWhatHasNoMapAndNotesAStackWithoutAddress) {
    const Refusal_Case cases[] = {
        {"relocatable segment", "Mod_Hdr name=M\nSeg_Def\n  seg CODE base=0x2000 size=1\n  seg rel:DATA align=1 size=2\nMod_End\n",
         "segment DATA is relocatable; only a linked and located module has a memory map"},
        {"two modules", "Mod_Hdr name=A\nMod_End\nMod_Hdr name=B\nMod_End\n",
         "the file holds more than one module; a located module is a single one"},
        {"library", "library\nmodule A\nend\n", "the file is a library, not a located module"},
    };
    for (const Refusal_Case& c : cases) {
        // Fresh for each case, so an error text left by one refusal cannot satisfy the next.
        MPI_Module  m;
        std::string error;
        EXPECT_FALSE(Read(c.text, &m, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    MPI_Module  m;
    std::string error;
    ASSERT_TRUE(Read("Mod_Hdr name=M\nSeg_Def\n  seg CODE base=0x2000 size=1\n  seg rel:STACK align=1 size=0x40\nMod_End\n", &m,
                     &error))
        << error;
    // Just the CODE segment remains, because a segment without an address has no place in a bar.
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(m.unplaced_stack, 0x40u);
}

// Each range is a memory type with its first and last address, both inclusive. RAM and REGISTER
// both start at 1AH on purpose: a register segment then lies in two bars, and the tests can tell
// its primary box from the other one. No range covers the addresses below 1AH.
const std::vector<HXU_Range> default_map = {{M96_ROM, 0x2000, 0xFFFF}, {M96_RAM, 0x1A, 0x1FFF}, {M96_REGISTER, 0x1A, 0xFF}};

// The input holds a pointer to the caller's vector, not a copy. That works for braced lists in the
// tests too, since such a temporary lives until the whole call expression is done, but the pointer
// must not be used after that. With separate set, code and data have address spaces of their own;
// wide asks for the 24-bit reading with pages.
std::vector<MPL_Bar> Layout(const std::vector<MPI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate = false,
                            bool wide = false) {
    MPL_Input in;
    in.segments = &segments;
    in.ranges = ranges;
    in.separate = separate;
    in.wide = wide;
    return MPL_Layout(in);
}

// "BAR: seg+ seg- ..." per bar: the segments of its boxes, + primary, - also in its addresses.
std::string Boxes_Text(const std::vector<MPL_Bar>& bars) {
    std::string text;
    for (const MPL_Bar& bar : bars) {
        text += std::string(text.empty() ? "" : " | ") + MPL_Bar_Name(bar.kind) + ":";
        // The number is the segment's index in the input list, so "2+" is the primary box of the
        // third segment given.
        for (const MPL_Box& b : bar.boxes) text += UTL_Sprintf(" %d%s", b.seg, b.primary ? "+" : "-");
    }
    return text;
}

// The boxes field uses the notation of Boxes_Text. A bar without boxes still appears there with
// its name, as in "RAM:", so the text also fixes which bars exist and in what order.
struct Bars_Case {
    const char*              what;
    std::vector<MPI_Segment> segments;
    std::vector<HXU_Range>   ranges;
    bool                     separate;
    const char*              boxes;
};

// In the first case segment 0 covers 1AH to 29H, so it is primary in REGISTERS and drawn a second
// time in RAM; segment 3 is of type SEG_NULL and gets no box. In the second case one register
// range up to 1FFH yields two bars, and the overlay at 100H falls into the window bar. In the
// fourth, the constants at 9000H lie above RAM's end at 7FFFH, and with separate spaces ROM does
// not take them although its range covers the address.
TEST(MapLayout, EachSegmentInTheBarOfItsMemoryAndWhereverElseItLies) {
    const Bars_Case cases[] = {
        {"default map: registers lie in RAM too",
         {{SEG_REG, 0x1A, 0x10, "A"}, {SEG_DATA, 0x200, 0x40, "A"}, {SEG_CODE, 0x2000, 0x10, "A"}, {SEG_NULL, 0x10, 2, "A"}},
         default_map, false, "ROM: 2+ | RAM: 0- 1+ | REGISTERS: 0+"},
        {"upper registers are the window bar; constants prefer ROMDATA",
         {{SEG_OVRLY, 0x100, 4, "A"}, {SEG_REG, 0x1A, 4, "A"}, {SEG_CONST, 0x3000, 8, "A"}},
         {{M96_ROM, 0x2000, 0x2FFF}, {M96_ROM_D, 0x3000, 0x30FF}, {M96_REGISTER, 0x1A, 0x1FF}}, false,
         "ROM: | ROMDATA: 2+ | REGISTERS: 1+ | REGISTER WINDOWS: 0+"},
        {"INST: code and data at the same addresses, each in its own space",
         {{SEG_CODE, 0x100, 0x40, "A"}, {SEG_DATA, 0x100, 0x20, "A"}},
         {{M96_ROM, 0, 0xFFFF}, {M96_RAM, 0, 0xFFFF}}, true, "ROM: 0+ | RAM: 1+"},
        {"INST: constants are data; ROM holds code only",
         {{SEG_CONST, 0x9000, 0x10, "A"}, {SEG_CONST, 0x100, 0x10, "A"}},
         {{M96_ROM, 0, 0xFFFF}, {M96_RAM, 0, 0x7FFF}}, true, "ROM: | RAM: 1+ | OUTSIDE THE RANGES: 0+"},
        {"the same without INST would overlap",
         {{SEG_CODE, 0x100, 0x40, "A"}, {SEG_DATA, 0x100, 0x20, "A"}},
         {{M96_ROM, 0, 0xFFFF}, {M96_RAM, 0, 0xFFFF}}, false, "ROM: 0+ 1- | RAM: 0- 1+"},
        {"data in ROM's addresses is drawn there; code below every range is outside",
         {{SEG_DATA, 0x3000, 0x10, "A"}, {SEG_CODE, 0x10, 4, "A"}},
         default_map, false, "ROM: 0+ | RAM: | REGISTERS: | OUTSIDE THE RANGES: 1+"},
    };
    for (const Bars_Case& c : cases) EXPECT_EQ(Boxes_Text(Layout(c.segments, c.ranges, c.separate)), c.boxes) << c.what;
}

// Both ends of a piece are inclusive. The result points into bar.pieces, so the bar has to outlive
// it; an address that no piece covers gives null.
const MPL_Piece* Piece_At(const MPL_Bar& bar, uint64_t address) {
    for (const MPL_Piece& p : bar.pieces)
        if (p.first <= address && address <= p.last) return &p;
    return nullptr;
}

// The three segments lie end to end from 2000H to 2300H, so the rest of the range up to 0FFFFH is
// one free piece. The scale is shared by what remains after the minimum and squeezed widths are
// taken, which is why A still gets more than 200 units although it is 256 bytes out of 56 KB.
TEST(MapLayout, ToScaleWithMinimumWidthsAndSqueezedFreeStretches) {
    std::vector<MPI_Segment> segs = {{SEG_CODE, 0x2000, 0x100, "A"}, {SEG_CODE, 0x2100, 0x200, "B"}, {SEG_CODE, 0x2300, 1, "C"}};
    std::vector<MPL_Bar>     bars = Layout(segs, {{M96_ROM, 0x2000, 0xFFFF}});
    ASSERT_EQ(bars.size(), 1u);
    const MPL_Bar& rom = bars[0];
    ASSERT_EQ(rom.boxes.size(), 3u);
    // B is twice A; C, one byte, still gets the minimum width; the 56 KB left free is squeezed
    EXPECT_NEAR(rom.boxes[1].width, 2 * rom.boxes[0].width, 1);
    EXPECT_EQ(rom.boxes[2].width, MPL_MIN_USED);
    const MPL_Piece* free = Piece_At(rom, 0x8000);
    ASSERT_NE(free, nullptr);
    EXPECT_TRUE(free->squeezed);
    EXPECT_EQ(free->width, MPL_SQUEEZED_WIDTH);
    EXPECT_NEAR(rom.width, MPL_BAR_WIDTH, 3);
    EXPECT_GT(rom.boxes[0].width, 200);
    // pieces tile the bar, boxes sit on their pieces
    int x = 0;
    // Each piece has to start where the one before it ended; a gap or an overlap shows up as a
    // wrong x at the next piece.
    for (const MPL_Piece& p : rom.pieces) {
        EXPECT_EQ(p.x, x);
        x += p.width;
    }
    EXPECT_EQ(rom.boxes[1].x, rom.boxes[0].x + rom.boxes[0].width);
    // a free stretch below the squeeze size stays to scale
    std::vector<MPL_Bar> small = Layout({{SEG_DATA, 0x100, 0x100, "A"}}, {{M96_RAM, 0x100, 0x0FFF}});
    EXPECT_FALSE(Piece_At(small[0], 0x800)->squeezed);
    // The range has 0F00H bytes and the segment takes the first 100H, which leaves 0E00H free:
    // 14/15 of the bar's width.
    EXPECT_NEAR(Piece_At(small[0], 0x800)->width, MPL_BAR_WIDTH * 0xE00 / 0xF00, 2);
}

// One-byte segments at every second address, the last at 2000H + 2 * 399 = 231EH, fill the range
// of 800 bytes with 400 used and 400 free pieces. All of them need their minimum width, so the bar
// has to grow beyond its usual width instead of shrinking pieces below the minimum.
TEST(MapLayout, MoreSegmentsThanMinimumWidthsFitWidenTheBar) {
    std::vector<MPI_Segment> segs;
    for (uint32_t k = 0; k < 400; ++k) segs.push_back({SEG_CODE, 0x2000 + 2 * k, 1, "M"});
    std::vector<MPL_Bar> bars = Layout(segs, {{M96_ROM, 0x2000, 0x231F}});
    EXPECT_GE(bars[0].width, 400 * MPL_MIN_USED + 400 * MPL_MIN_FREE);
    for (const MPL_Box& b : bars[0].boxes) EXPECT_EQ(b.width, MPL_MIN_USED);
}

std::string Kinds_Text(const MPL_Bar& bar) {
    // Indexed by the piece's kind, so the order of these names must match the order of that
    // enumeration's values.
    static const char* const names[] = {"free", "used", "range-break", "page-break"};
    std::string text;
    for (const MPL_Piece& p : bar.pieces) text += UTL_Sprintf("%s%s %X-%X", text.empty() ? "" : ", ", names[p.kind], p.first, p.last);
    return text;
}

// A page is 64 KB. The free stretch after 1000FH first runs to the end of its own page, 1FFFFH;
// the pages from 20000H to 7EFFFFH are wholly free and collapse into one break; page 7F0000H holds
// B and is drawn. The stretch 500H-0FFFFH belongs to no range, so it is a range break in both
// readings. Segment C is given last but drawn first, since pieces follow the addresses.
TEST(MapLayout, BreaksBetweenRangesAndOverWholeFreePagesOf24BitLinks) {
    std::vector<MPI_Segment> segs = {{SEG_FARDATA, 0x10000, 0x10, "A"}, {SEG_FARDATA, 0x7F0000, 0x10, "B"}, {SEG_DATA, 0x400, 2, "C"}};
    std::vector<HXU_Range>   ranges = {{M96_RAM, 0x400, 0x4FF}, {M96_RAM, 0x10000, 0x7FFFFF}};
    EXPECT_EQ(Kinds_Text(Layout(segs, ranges, false, true)[0]),
              "used 400-401, free 402-4FF, range-break 500-FFFF, used 10000-1000F, free 10010-1FFFF, page-break 20000-7EFFFF, "
              "used 7F0000-7F000F, free 7F0010-7FFFFF");
    // a 16-bit reading of the same has no pages to break
    EXPECT_EQ(Kinds_Text(Layout(segs, ranges, false, false)[0]),
              "used 400-401, free 402-4FF, range-break 500-FFFF, used 10000-1000F, free 10010-7EFFFF, used 7F0000-7F000F, "
              "free 7F0010-7FFFFF");
    MPL_Bar bar = Layout(segs, ranges, false, true)[0];
    // A break has a fixed width whatever it spans: the page break here stands for 7D0000H bytes.
    EXPECT_EQ(Piece_At(bar, 0x600)->width, MPL_RANGE_BREAK_WIDTH);
    EXPECT_EQ(Piece_At(bar, 0x300000)->width, MPL_PAGE_BREAK_WIDTH);
}

// A, B and C overlap one another and need three lanes, while D starts again in lane 0 because
// nothing else lies at 20H. The boxes keep the order of the input, but the overlaps come in
// address order, so D and E's is first.
TEST(MapLayout, OverlapsGoToLanesAndAreMarked) {
    // three overlays share 0F8H-0F9H (the link means it); a REG segment under an overlay does not
    std::vector<MPI_Segment> segs = {{SEG_OVRLY, 0xF8, 8, "A"}, {SEG_OVRLY, 0xF8, 2, "B"}, {SEG_OVRLY, 0xF8, 6, "C"},
                                     {SEG_REG, 0x20, 0x10, "D"},  {SEG_OVRLY, 0x28, 8, "E"},  {SEG_DATA, 0x40, 0, "F"}};
    MPL_Bar bar = Layout(segs, {{M96_REGISTER, 0x1A, 0xFF}})[0];
    EXPECT_EQ(bar.lanes, 3);
    std::vector<int> lanes;
    for (const MPL_Box& b : bar.boxes) lanes.push_back(b.lane);
    EXPECT_EQ(lanes, (std::vector<int>{0, 1, 2, 0, 1, 0}));
    ASSERT_EQ(bar.overlaps.size(), 2u);
    EXPECT_EQ(bar.overlaps[0].first, 0x28u);
    EXPECT_EQ(bar.overlaps[0].last, 0x2Fu);
    EXPECT_FALSE(bar.overlaps[0].shared_registers);
    // A covers 0F8H-0FFH, B 0F8H-0F9H and C 0F8H-0FDH. The mark runs as far as at least two of
    // them meet, to 0FDH, and is a single one although three segments take part.
    EXPECT_EQ(bar.overlaps[1].first, 0xF8u);
    EXPECT_EQ(bar.overlaps[1].last, 0xFDu);
    EXPECT_TRUE(bar.overlaps[1].shared_registers);
    // the empty segment is a mark at its address, on a cut of its own
    const MPL_Box& empty = bar.boxes[5];
    EXPECT_TRUE(empty.empty);
    // Without a cut at 40H the address would lie inside the free piece that starts at 30H, behind
    // D, and the mark would be drawn at the wrong place.
    EXPECT_EQ(empty.x, Piece_At(bar, 0x40)->x);
    // data over data is no sharing either
    MPL_Bar ram = Layout({{SEG_DATA, 0x200, 0x10, "A"}, {SEG_DATA, 0x208, 0x10, "B"}}, {{M96_RAM, 0x200, 0x2FF}})[0];
    // A ends at 20FH and B begins at 208H, so 8 bytes are common.
    ASSERT_EQ(ram.overlaps.size(), 1u);
    EXPECT_EQ(ram.overlaps[0].first, 0x208u);
    EXPECT_EQ(ram.overlaps[0].last, 0x20Fu);
    EXPECT_FALSE(ram.overlaps[0].shared_registers);
}

struct Window_Case {
    uint32_t globals_end;  // last address of the global registers
    bool     upper;
    int      control;  // 0: not given
    bool     absstack;
    int      window;
};

// The expected sizes fit a window at the top of the 256 low registers: 128 bytes start at 80H, 64
// at 0C0H, 32 at 0E0H. Globals up to 7FH leave room for 128, one register more allows just 64, and
// up to 0E0H none fits. A control is an upper limit: with globals to 0B3H, 128 is asked for and 64
// results. Without absstack the default is 32, but a given 64 is kept.
TEST(MapLayout, WindowSizeAsTheLinkChoosesIt) {
    const Window_Case cases[] = {
        {0x7F, true, 0, true, 128},  {0x80, true, 0, true, 64},  {0xDF, true, 0, true, 32},
        {0xE0, true, 0, true, 0},    {0x7F, false, 0, true, 0},  {0xB3, true, 32, true, 32},
        {0xB3, true, 128, true, 64}, {0x7F, true, 0, false, 32}, {0x7F, true, 64, false, 64},
    };
    for (const Window_Case& c : cases) {
        // The overlay at 0F0H-0FFH must not count as global registers; if it did, the globals
        // would end at 0FFH and no window would fit in any case.
        std::vector<MPI_Segment> segs = {{SEG_REG, 0x1A, c.globals_end - 0x1A + 1, "G"}, {SEG_OVRLY, 0xF0, 0x10, "O"}};
        EXPECT_EQ(MPL_Window_Size(segs, c.upper, c.control, c.absstack), c.window)
            << std::hex << c.globals_end << " control " << c.control << " absstack " << c.absstack;
    }
}

std::vector<MPD_Total> Totals(const std::vector<MPI_Segment>& segments) { return MPD_Totals(segments); }

// A's two CODE segments in the new list add up to 12 + 4 = 16 bytes. Changes are ordered by size
// without regard to sign: 128, 6, 5, 4, then the two without a difference, where the vanished one
// comes before the unchanged one.
TEST(MapDiff, BytesPerModuleAndTypeAndWhatChanged) {
    std::vector<MPI_Segment> old_segs = {{SEG_CODE, 0x2000, 10, "A"}, {SEG_DATA, 0x200, 4, "A"}, {SEG_CODE, 0x200A, 8, "B"},
                                         {SEG_STACK, 0x400, 256, ""},  {SEG_CODE, 0x3000, 0, "Z"}, {SEG_NULL, 0, 9, "A"}};
    std::vector<MPI_Segment> new_segs = {{SEG_CODE, 0x2000, 12, "A"}, {SEG_CODE, 0x200C, 4, "A"}, {SEG_CODE, 0x2010, 8, "B"},
                                         {SEG_STACK, 0x400, 128, ""}, {SEG_CONST, 0x2100, 5, "C"}};
    std::vector<MPD_Total> totals = Totals(new_segs);
    ASSERT_EQ(totals.size(), 4u);
    EXPECT_EQ(totals[1].module, "A");
    EXPECT_EQ(totals[1].bytes, 16u);
    EXPECT_EQ(totals[1].segments, 2);
    std::vector<MPD_Change> changes = MPD_Changes(Totals(old_segs), totals);
    std::string             text;
    for (const MPD_Change& c : changes)
        text += UTL_Sprintf("%s %s %u %u %s; ", MPD_Module_Label(c.module, c.type), c.type, static_cast<uint32_t>(c.old_bytes),
                            static_cast<uint32_t>(c.new_bytes), MPD_Change_Name(c.kind));
    // largest change first; an empty segment that went away still vanished; NULL types are no memory
    EXPECT_EQ(text, "(stack) STACK 256 128 shrank; A CODE 10 16 grew; C CONST 0 5 appeared; A DATA 4 0 vanished; "
                    "Z CODE 0 0 vanished; B CODE 8 8 unchanged; ");
}

// The DATA total stays at 4 bytes: it has no line of its own, yet it counts in TOTAL (10 + 4 = 14,
// 17 + 4 = 21) and in "1 unchanged". The last columns describe the new side: 4096 - 17 = 4079
// bytes free and 17 / 4096 = 0.42% used.
TEST(MapDiff, SummaryText) {
    std::vector<MPD_Change> changes = MPD_Changes(Totals({{SEG_CODE, 0x2000, 10, "MAIN"}, {SEG_DATA, 0x200, 4, "MAIN"}}),
                                                  Totals({{SEG_CODE, 0x2000, 17, "MAIN"}, {SEG_DATA, 0x200, 4, "MAIN"}}));
    // A range is followed by its size in bytes and the bytes used in it, so the summary is given
    // these figures and does not work them out from segments.
    MPD_Side old_side{"old.abs", "APP", {{{M96_ROM, 0x2000, 0x2FFF}, 0x1000, 10}}};
    MPD_Side new_side{"new.abs", "APP", {{{M96_ROM, 0x2000, 0x2FFF}, 0x1000, 17}}};
    EXPECT_EQ(MPD_Summary_Text(old_side, new_side, changes),
              "MEMORY MAP CHANGES FROM old.abs(APP) TO new.abs(APP):\n\n"
              "MODULE          TYPE             OLD         NEW       DELTA\n"
              "MAIN            CODE              10          17          +7  grew\n\n"
              "TOTAL                             14          21          +7\n"
              "1 changed, 1 unchanged (modules and segment types).\n\n"
              "MEMORY      RANGE                   OLD USED    NEW USED       DELTA        FREE    USED %\n"
              "ROM         2000H-2FFFH                   10          17          +7        4079     0.42%\n");
    // The segment moves from 2000H to 2100H but keeps its 10 bytes. A move alone is no change.
    std::vector<MPD_Change> same = MPD_Changes(Totals({{SEG_CODE, 0x2000, 10, "MAIN"}}), Totals({{SEG_CODE, 0x2100, 10, "MAIN"}}));
    std::string unchanged = MPD_Summary_Text(old_side, old_side, same);
    EXPECT_NE(unchanged.find("\n\nNo module or segment type changed in size.\n0 changed, 1 unchanged"), std::string::npos) << unchanged;
    // With nothing to list, the table's heading has to go as well.
    EXPECT_EQ(unchanged.find("MODULE"), std::string::npos);
}

// The results are indexes into the input. B with 8 bytes leads; A and C have 4 each and stay in
// input order, so a limit of 2 drops C. The NULL segment is left out although its 99 bytes are the
// most, and a limit above the number of segments returns just those there are.
TEST(MapDiff, LargestSegmentsKeepTheirOrderAmongEquals) {
    std::vector<MPI_Segment> segs = {{SEG_CODE, 0, 4, "A"}, {SEG_NULL, 0, 99, "N"}, {SEG_CODE, 4, 8, "B"}, {SEG_CODE, 12, 4, "C"}};
    EXPECT_EQ(MPD_Largest(segs, 10), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(MPD_Largest(segs, 2), (std::vector<int>{2, 0}));
}

TEST(MapPage, NamesFromTheModuleAreEscaped) {
    MPI_Module m;
    m.name = "APP<1>";
    // The owner's name holds all five characters that HTML needs escaped, and it is looked for
    // inside a quoted attribute, where an unescaped quote would end the value early.
    m.segments = {{SEG_CODE, 0x2000, 0x40, "A&<B>\"C'"}};
    MPP_Map     map = MPP_Make_Map("x.abs", m, default_map, false, false, "KB", 0);
    std::string page = MPP_Map_Page(map);
    EXPECT_NE(page.find("data-module=\"A&amp;&lt;B&gt;&quot;C&#39;\""), std::string::npos);
    EXPECT_NE(page.find("<title>Memory map of x.abs(APP&lt;1&gt;)</title>"), std::string::npos);
    // The raw names must not occur anywhere in the page, which covers places other than the
    // attribute and the title checked above.
    EXPECT_EQ(page.find("A&<B>"), std::string::npos);
    EXPECT_EQ(page.find("APP<1>"), std::string::npos);
}
}  // namespace
