// Unit tests of the segment map and the link summaries: the map's columns, gaps, the reserved
// area, overlaps and their messages, the INST split, the relocatable stack, and the lists of
// unallocated segments and unresolved externals.
#include <string>

#include "listing_support.h"

namespace {
// The segment map and the link summaries are printed to a file and compared as text, together with
// the messages raised on the way. The fixture provides one file with the modules MAIN and TABLES;
// a test adds segments or externals, calls an LST function and reads Written() and Messages(). The
// map walks the segments upward with a mark at the end of occupied memory: a segment above the
// mark leaves a gap line, one below it is an overlap, and the last gap runs to the top of memory.
const std::string map_heading =
    "SEGMENT MAP FOR prog.abs(MAIN):\n"
    "\n"
    "            TYPE          BASE    LENGTH   ALIGNMENT    MODULE NAME\n"
    "            ----          ----    ------   ---------    -----------\n"
    "\n";

class Segment_Map : public Listing_Test {
protected:
    // The base class goes first, since the file and the modules go into the tables it sets up.
    // TABLES is added last, so externals a test adds next land there.
    void SetUp() override {
        Listing_Test::SetUp();
        file_ = Add_File("PROG.OBJ");
        main_ = Add_Module(file_, "MAIN");
        tables_ = Add_Module(file_, "TABLES");
    }
    IDN_Nd* file_ = nullptr;
    IDN_Nd* main_ = nullptr;
    IDN_Nd* tables_ = nullptr;
};

int Count_Of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}
}  // namespace

// A CONST segment inside the CODE segment is a code overlap even though constants sit on the
// data side: the code mark reaches past its base.
TEST_F(Segment_Map, ListsSegmentsGapsAndACodeOverlap) {
    // REG ends at 2AH, so the gap is 2000H - 2AH = 1FD6H. CONST ends at 2320H but CODE reaches
    // 2400H; the mark keeps the higher end, and the last gap is 10000H - 2400H = DC00H. A segment
    // id without 80H prints ABSOLUTE in place of an alignment.
    Add_Segment(main_, 0x82, 0x1A, 0x10, 1);
    Add_Segment(main_, 0x00, 0x2000, 0x400);
    Add_Segment(tables_, 0x87, 0x2300, 0x20, 0);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*              0000H     001AH\n"
                             "            REG          001AH     0010H   WORD         MAIN\n"
                             "*** GAP ***              002AH     1FD6H\n"
                             "            CODE         2000H     0400H   ABSOLUTE     MAIN\n"
                             "**OVERLAP** CONST        2300H     0020H   BYTE         TABLES\n"
                             "*** GAP ***              2400H     DC00H\n"
                             "\n\n");
    EXPECT_EQ(Messages(), "ERROR 101: Code memory overlap: 2300h-231Fh\n");
    EXPECT_EQ(ERR_Error_Count(), 1);
}

TEST_F(Segment_Map, TwentyFourBitModelsShowSixDigits) {
    // The model sets the width of the numbers and the top of memory: the last gap is 1000000H -
    // FF3234H = CDCCH long.
    MDL_Select(60);  // NT
    Add_Segment(main_, 0x82, 0x1A, 0x10, 1);
    Add_Segment(tables_, 0x89, 0x10000, 0x100, 3);  // FARDATA, quad word
    Add_Segment(main_, 0x88, 0xFF2000, 0x1234, 2);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*            000000H   00001AH\n"
                             "            REG        00001AH   000010H   WORD         MAIN\n"
                             "*** GAP ***            00002AH   00FFD6H\n"
                             "            FARDATA    010000H   000100H   QUAD WORD    TABLES\n"
                             "*** GAP ***            010100H   FE1F00H\n"
                             "            FARCODE    FF2000H   001234H   DOUBLE WORD  MAIN\n"
                             "*** GAP ***            FF3234H   00CDCCH\n"
                             "\n\n");
    EXPECT_EQ(Messages(), "");
}

// With INST the data side and the code side are two address spaces: each list starts with fresh
// marks, so a constant at the address of code does not overlap it.
TEST_F(Segment_Map, InstListsTheCodeSideSeparately) {
    // Without INST the CONST at 2000H would lie on the CODE there. Both lists begin with the
    // reserved area and run to 10000H: the data side has a gap of 2000H - 120H = 1EE0H before
    // CONST, the code side one of 2000H - 1AH = 1FE6H before CODE.
    INV_Settings_Edit().INST = true;
    Add_Segment(main_, 0x82, 0x1A, 0x10, 1);
    Add_Segment(main_, 0x81, 0x100, 0x20, 1);
    Add_Segment(main_, 0x00, 0x2000, 0x400);
    Add_Segment(tables_, 0x87, 0x2000, 0x100, 0);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*              0000H     001AH\n"
                             "            REG          001AH     0010H   WORD         MAIN\n"
                             "*** GAP ***              002AH     00D6H\n"
                             "            DATA         0100H     0020H   WORD         MAIN\n"
                             "*** GAP ***              0120H     1EE0H\n"
                             "            CONST        2000H     0100H   BYTE         TABLES\n"
                             "*** GAP ***              2100H     DF00H\n"
                             "\n"
                             "  INST Segments:\n"
                             "\n"
                             "**RESERVED*              0000H     001AH\n"
                             "*** GAP ***              001AH     1FE6H\n"
                             "            CODE         2000H     0400H   ABSOLUTE     MAIN\n"
                             "*** GAP ***              2400H     DC00H\n"
                             "\n\n");
    EXPECT_EQ(Messages(), "");
}

TEST_F(Segment_Map, InstPutsFarAndPagedCodeOnTheCodeSide) {
    MDL_Select(60);
    INV_Settings_Edit().INST = true;
    Add_Segment(main_, 0x8A, 0xFF2000, 0x10, 0);
    Add_Segment(tables_, 0x88, 0xFF4000, 0x10, 0);
    Add_Segment(tables_, 0x8F, 0xFF8000, 0x10, 0);  // FARCONST: data side
    LST_Segment_Map();
    std::string text = Written();
    // Positions in the text tell the sides apart: what stands before this heading is on the data
    // side, what stands after it on the code side.
    size_t      inst = text.find("  INST Segments:");
    ASSERT_NE(inst, std::string::npos);
    EXPECT_LT(text.find("FARCONST"), inst);
    EXPECT_GT(text.find("            CODE       FF2000H"), inst);
    EXPECT_GT(text.find("            FARCODE    FF4000H"), inst);
}

TEST_F(Segment_Map, NoSegmentLeavesOneGapAfterTheReservedArea) {
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*              0000H     001AH\n"
                             "*** GAP ***              001AH     FFE6H\n"
                             "\n\n");
}

TEST_F(Segment_Map, ARelocatableStackThatWasNotPlacedGetsARelLine) {
    // A stack size with no stack segment in the tables is what brings out the REL line. It has no
    // base to show and stands in for one of the two closing blank lines.
    PS1_Stack_Rec stack = PS1_Stack();
    stack.size = 0x40;
    PS1_Set_Stack(stack);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*              0000H     001AH\n"
                             "*** GAP ***              001AH     FFE6H\n"
                             "*** REL *** STACK                  0040H   WORD\n"
                             "\n");
}

// The stack segment belongs to the linker's STACK module; the map names the module that defined
// a stack segment of its own, or nobody.
TEST_F(Segment_Map, TheStackLineNamesOnlyAUserStackModule) {
    IDN_Nd* stack = Add_Module(file_, "STACK");
    Add_Segment(stack, 0x85, 0x200, 0x40, 1);
    LST_Segment_Map();
    std::string without = Written();
    // The pattern ends the line right after WORD, so a module name, even STACK itself, would make
    // it fail.
    EXPECT_NE(without.find("\n            STACK        0200H     0040H   WORD\n"), std::string::npos) << without;

    // Written() has already been called for the first map, so the print file is opened and enabled
    // again before the second.
    PRT_Open(print_path_.c_str());
    PRT_Enable();
    PS1_User_Stack_Rec user = PS1_User_Stack();
    user.present = true;
    user.module = main_;
    PS1_Set_User_Stack(user);
    LST_Segment_Map();
    std::string with = Written();
    EXPECT_NE(with.find("\n            STACK        0200H     0040H   WORD         MAIN\n"), std::string::npos) << with;
}

TEST_F(Segment_Map, LongModuleNamesContinueAtTheModuleColumn) {
    // The first line ends at column 56 + 64 = 120; the other four characters go to the next line
    // behind a dash.
    const std::string name = std::string(64, 'L') + "REST";  // 64 characters fit from column 56
    IDN_Nd*           module = Add_Module(file_, name.c_str());
    Add_Segment(module, 0x81, 0x100, 0x10, 1);
    LST_Segment_Map();
    EXPECT_NE(Written().find("            DATA         0100H     0010H   WORD         " + std::string(64, 'L') + "\n" +
                             std::string(56, ' ') + "-REST\n"),
              std::string::npos);
}

TEST_F(Segment_Map, AnEmptySegmentLastStartsTheTrailingGapAtItsBase) {
    Add_Segment(main_, 0x00, 0x1000, 0x1000);
    // The empty segment still gets its line and splits the free space: 3000H - 2000H = 1000H
    // before it and 10000H - 3000H = D000H after it.
    Add_Segment(tables_, 0x87, 0x3000, 0, 0);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "**RESERVED*              0000H     001AH\n"
                             "*** GAP ***              001AH     0FE6H\n"
                             "            CODE         1000H     1000H   ABSOLUTE     MAIN\n"
                             "*** GAP ***              2000H     1000H\n"
                             "            CONST        3000H     0000H   BYTE         TABLES\n"
                             "*** GAP ***              3000H     D000H\n"
                             "\n\n");
}

// Segments that failed allocation have no address: they belong to the unallocated list.
TEST_F(Segment_Map, OnlyAllocatedSegmentsAreMapped) {
    // The last argument is the allocation state, 2 for failed and 0 for not placed. Both segments
    // have base 100H, so mapping them would also raise an overlap message.
    Add_Segment(main_, 0x81, 0x100, 0x10, 1, 2);
    Add_Segment(main_, 0x81, 0x100, 0x10, 1, 0);
    LST_Segment_Map();
    EXPECT_EQ(Count_Of(Written(), "DATA"), 0);
    EXPECT_EQ(Messages(), "");
}

// Memory that starts below the reserved area leaves no reserved line; the first gap then starts
// at address 0.
TEST_F(Segment_Map, LowMemoryRangesDropTheReservedLine) {
    // With RAM from address 0 nothing is reserved, so the 10H bytes below the segment are an
    // ordinary gap.
    M96_Add_Free_Mem_Block(M96_RAM, 0, 0x1FFF);
    Add_Segment(main_, 0x81, 0x10, 0x10, 1);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "*** GAP ***              0000H     0010H\n"
                             "            DATA         0010H     0010H   WORD         MAIN\n"
                             "*** GAP ***              0020H     FFE0H\n"
                             "\n\n");
}

// A one-byte segment at address 0 leaves the mark at 0: memory is still occupied there, so a
// segment right after it has no gap before it, and one on top of it overlaps.
TEST_F(Segment_Map, ASegmentAtAddressZeroCountsAsOccupied) {
    M96_Add_Free_Mem_Block(M96_RAM, 0, 0x1FFF);
    M96_Add_Free_Mem_Block(M96_ROM, 0, 0xFFFF);
    // MAIN's byte fills address 0, the first one of TABLES lies on top of it, and the DATA byte at
    // 1 follows directly. The overlap is one address, printed as 0000h-0000h because the end is
    // inclusive.
    Add_Segment(main_, 0x02, 0, 1);
    Add_Segment(tables_, 0x02, 0, 1);
    Add_Segment(tables_, 0x01, 1, 1);
    LST_Segment_Map();
    EXPECT_EQ(Written(), map_heading +
                             "            REG          0000H     0001H   ABSOLUTE     MAIN\n"
                             "**OVERLAP** REG          0000H     0001H   ABSOLUTE     TABLES\n"
                             "            DATA         0001H     0001H   ABSOLUTE     TABLES\n"
                             "*** GAP ***              0002H     FFFEH\n"
                             "\n\n");
    EXPECT_EQ(Messages(), "WARNING 10: Data memory overlap: 0000h-0000h\n");
}

// Which overlaps are reported, and how: code overlaps are errors, data overlaps warnings, overlay
// segments only meeting one another nothing.
TEST_F(Segment_Map, OverlapMessagesByKindOfSegment) {
    struct Seg {
        uint8_t  seg_id;
        uint32_t base, size;
    };
    // The range reported is the part of the second segment below the end of the first: 100H-10FH
    // meeting 108H-117H gives 108H-10FH. One code segment in the pair is enough for the error, and
    // so is the reserved area, which ends at 19H. An empty message means the overlap shows only in
    // the map.
    struct Case {
        const char* what;
        Seg         first, second;
        const char* message;
    } cases[] = {
        {"register in the reserved area", {0x02, 0x18, 4}, {0, 0, 0}, "ERROR 101: Code memory overlap: 0018h-0019h\n"},
        {"two data segments", {0x01, 0x100, 0x20}, {0x01, 0x110, 0x20}, "WARNING 10: Data memory overlap: 0110h-011Fh\n"},
        {"two ODATA segments", {0x9E, 0x100, 0x10}, {0x9E, 0x100, 0x10}, ""},
        {"two OVRLY segments", {0x83, 0x40, 0x10}, {0x83, 0x44, 0x10}, ""},
        {"ODATA over DATA", {0x01, 0x100, 0x20}, {0x9E, 0x110, 0x10}, "WARNING 10: Data memory overlap: 0110h-011Fh\n"},
        {"DATA over ODATA", {0x9E, 0x100, 0x10}, {0x01, 0x108, 0x10}, "WARNING 10: Data memory overlap: 0108h-010Fh\n"},
        {"two code segments", {0x00, 0x2000, 0x100}, {0x80, 0x2080, 0x100}, "ERROR 101: Code memory overlap: 2080h-20FFh\n"},
        {"data inside code", {0x00, 0x2000, 0x100}, {0x01, 0x2010, 0x10}, "ERROR 101: Code memory overlap: 2010h-201Fh\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarts the tables for each row, so the segments and messages of the row before are
        // gone. SetUp also renews main_ and tables_, which the next lines use.
        TearDown();
        SetUp();
        Add_Segment(main_, c.first.seg_id, c.first.base, c.first.size, 1);
        // Size 0 marks a row with a single segment, which then meets the reserved area.
        if (c.second.size != 0) Add_Segment(tables_, c.second.seg_id, c.second.base, c.second.size, 1);
        LST_Segment_Map();
        // The mark in the map is expected in each row, also where no message is.
        EXPECT_EQ(Count_Of(Written(), "**OVERLAP**"), 1);
        EXPECT_EQ(Messages(), c.message);
    }
}

TEST_F(Segment_Map, WithoutSegmentsListedOnlyTheOverlapsAreReported) {
    // The option silences the printed map but not the walk over the segments, which is what finds
    // the overlaps.
    INV_Settings_Edit().list_segments = false;
    Add_Segment(tables_, 0x81, 0x100, 0x10, 0);
    Add_Segment(main_, 0x81, 0x108, 0x10, 0);
    Add_Segment(main_, 0x00, 0x2000, 0x400);
    Add_Segment(tables_, 0x87, 0x2300, 0x20, 0);
    LST_Segment_Map();
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(Messages(),
              "WARNING 10: Data memory overlap: 0108h-010Fh\n"
              "ERROR 101: Code memory overlap: 2300h-231Fh\n");
}

TEST_F(Segment_Map, UnallocatedSegmentsAreListedByFileAndModule) {
    // The segments in state 2 are listed; the second one is in state 1 and so left out. A line
    // names file, module and type but no address, as a failed segment has none.
    Add_Segment(main_, 0x81, 0, 0x4000, 1, 2);
    Add_Segment(main_, 0x81, 0x100, 0x10, 1, 1);
    Add_Segment(tables_, 0x87, 0, 0x100, 0, 2);
    LST_Unallocated();
    EXPECT_EQ(Written(),
              "UNALLOCATED SEGMENTS:\n"
              "   PROG.OBJ(MAIN) DATA\n"
              "   PROG.OBJ(TABLES) CONST\n"
              "\n\n");
}

TEST_F(Segment_Map, NothingUnallocatedPrintsNothing) {
    Add_Segment(main_, 0x81, 0x100, 0x10, 1, 1);
    LST_Unallocated();
    LST_Unresolved();
    EXPECT_EQ(Written(), "");
}

// ?WSR is supplied by pass 2, and a PUBLICSONLY file only lends its publics.
TEST_F(Segment_Map, UnresolvedExternalsSkipWsrAndPublicsOnlyFiles) {
    Add_External("PUTCH", 0x00, 4);  // in TABLES
    Add_External("?WSR", 0x06, 0);
    // The order of calls matters: Add_External puts a symbol in the module added last, so HIDDEN
    // belongs to the PUBLICSONLY file and the long name to LAST.
    IDN_Nd* other = Add_File("LIB.OBJ", FIL_SUB_PUBLICSONLY);
    Add_Module(other, "LIBMOD");
    Add_External("HIDDEN", 0x00, 4);
    IDN_Nd* last = Add_File("LAST.OBJ");
    Add_Module(last, "LAST");
    // 130 characters do not fit: three blanks and 117 characters fill the first line to column
    // 120, and the other 13 follow behind a dash.
    Add_External(std::string(130, 'N').c_str(), 0x01, 2);
    LST_Unresolved();
    EXPECT_EQ(Written(),
              "UNRESOLVED EXTERNAL SYMBOLS:\n"
              "   PUTCH\n"
              "   " + std::string(117, 'N') + "\n"
              "      -" + std::string(13, 'N') + "\n");
}

TEST_F(Segment_Map, WithoutAPrintFileTheSummariesPrintNothing) {
    // Both lists would have something to print here, a failed segment and an open external, so the
    // empty result is due to PRINT alone.
    INV_Settings_Edit().PRINT = false;
    Add_Segment(main_, 0x81, 0, 0x4000, 1, 2);
    Add_External("PUTCH", 0x00, 4);
    LST_Unallocated();
    LST_Unresolved();
    EXPECT_EQ(Written(), "");
}
