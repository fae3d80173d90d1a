// Unit tests of the symbol table listing: the heading, titles and publics, module parts with
// locals, blocks and line numbers and their indentation, FILE lines, the value field and the
// names of types.
#include <string>

#include "listing_support.h"
#include "omf96/o96out.h"

namespace {
// Drives the symbol table calls directly and compares everything they wrote, taken from Written(),
// with the exact expected text. Where a test lists entries, SYL_Heading comes first, then the
// publics or a module with its locals, blocks and lines. The calls share running state: the
// current indentation, the open run of line numbers and the last source file named, so their order
// decides the output. A second fixture also opens an output module, because names of a module's
// own types depend on it.
const std::string heading = "<page>\nSYMBOL TABLE FOR prog.abs(MAIN):\n";
const std::string titles =
    "\n"
    "ATTRIBUTES                   VALUE    NAME\n"
    "----------                   -----    ----\n"
    "\n";

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class Symbol_Listing : public Listing_Test {};
}  // namespace

TEST_F(Symbol_Listing, PublicsThenAModuleWithLocalsABlockAndLines) {
    IDN_Nd* file = Add_File("PROG.OBJ");
    Add_Module(file, "MAIN");
    Add_Public("MAIN", 0x00, 4, 0x2000);
    Add_Public("COUNT", 0x01, 2, 0x40);
    SYL_Heading();
    SYL_Publics();
    SYL_Module("MAIN");
    SYL_Local(0x01, 1, 0x42, "FLAG");
    SYL_Block(0x00, 0x2000, "MAIN", true);
    // 0x41 is the DATA segment 0x01 with bit 0x40 added, which shows as BASED. The name stands 2
    // columns further right than FLAG because the block of MAIN is open.
    SYL_Local(0x41, 2, 0x1C, "P");
    // The first line number of a run brings the LINE#: title with it; the second call adds only
    // its own row.
    SYL_Line(0x00, 0x2000, 12);
    SYL_Line(0x00, 0x2004, 13);
    SYL_Block_End();
    // Once entries have been listed, concluding adds no text, so the expected listing ends with
    // the last line number.
    SYL_Conclude();
    EXPECT_EQ(Written(), heading + titles +
                             "                                      PUBLICS:\n"
                             "CODE     ENTRY               2000H      MAIN\n"
                             "DATA     WORD                0040H      COUNT\n"
                             "\n"
                             "                                      MODULE: MAIN\n"
                             "DATA     BYTE                0042H      FLAG\n"
                             "                             2000H      PROC: MAIN\n"
                             "DATA     WORD      BASED     001CH        P\n"
                             "                                          LINE#:\n"
                             "                             2000H             12\n"
                             "                             2004H             13\n");
}

// Files given with PUBLICSONLY only lend their publics to the link; their publics are not listed.
TEST_F(Symbol_Listing, NoPublicsGivesNone) {
    // HIDDEN is a real public in the tables, so only the file's PUBLICSONLY mark can keep it out.
    // MAIN has no publics, which leaves nothing to list: neither the titles nor a PUBLICS: line
    // may appear.
    IDN_Nd* lib = Add_File("LIB.OBJ", FIL_SUB_PUBLICSONLY);
    Add_Module(lib, "LIBMOD");
    Add_Public("HIDDEN", 0x00, 4, 0x4000);
    IDN_Nd* file = Add_File("PROG.OBJ");
    Add_Module(file, "MAIN");
    SYL_Heading();
    SYL_Publics();
    SYL_Conclude();
    EXPECT_EQ(Written(), heading + "   <none>\n");
}

TEST_F(Symbol_Listing, PublicsOfEveryFileAndModuleInOrder) {
    IDN_Nd* first = Add_File("A.OBJ");
    Add_Module(first, "A1");
    // The names run backwards through the alphabet, Z to W, so a listing sorted by name would fail
    // here. The expected order is that of the files, then of the modules in each file, then of the
    // publics in each module.
    Add_Public("Z_IN_A1", 0x01, 1, 0x100);
    Add_Module(first, "A2");
    Add_Public("Y_IN_A2", 0x01, 1, 0x101);
    IDN_Nd* second = Add_File("B.OBJ");
    Add_Module(second, "B1");
    Add_Public("X_IN_B1", 0x01, 1, 0x102);
    Add_Public("W_IN_B1", 0x01, 1, 0x103);
    SYL_Heading();
    SYL_Publics();
    SYL_Conclude();
    EXPECT_EQ(Written(), heading + titles +
                             "                                      PUBLICS:\n"
                             "DATA     BYTE                0100H      Z_IN_A1\n"
                             "DATA     BYTE                0101H      Y_IN_A2\n"
                             "DATA     BYTE                0102H      X_IN_B1\n"
                             "DATA     BYTE                0103H      W_IN_B1\n");
}

// A public defined by an expression shows the value its tree was solved to.
TEST_F(Symbol_Listing, APublicByExpressionShowsItsTreesValue) {
    static EXP_Value value;
    // The symbol is given the address of this node, so node and value are static and stay valid
    // while the fixture is taken down after the test body.
    static BT_Node   root{nullptr, nullptr, &value};
    value.kind = EXP_INTEGER;
    value.value = 0x1234;
    IDN_Nd* file = Add_File("PROG.OBJ");
    Add_Module(file, "MAIN");
    SYM_Add("SUM", SYM_LIST_PUB);
    SYM_Set_Pub2_Info(0x06, 0, &root);
    // A base that differs from the tree's value: if the listing took the base, the row would show
    // 9999H instead of 1234H.
    SYM_Set_Base(0x9999);
    SYL_Heading();
    SYL_Publics();
    EXPECT_EQ(Written(), heading + titles +
                             "                                      PUBLICS:\n"
                             "NULL     NULL                1234H      SUM\n");
}

TEST_F(Symbol_Listing, LongNamesContinueAtTheNameColumnAfterAMarker) {
    // The change of letter marks the split. The 80 P's fill columns 40 to 119, and the 20 Q's go
    // to the next line behind 38 spaces and the "-" marker.
    const std::string name = std::string(80, 'P') + std::string(20, 'Q');  // 80 fit from column 40
    SYL_Heading();
    SYL_Public(0x01, 2, 0x40, name.c_str());
    EXPECT_EQ(Written(), heading + titles +
                             "                                      PUBLICS:\n"
                             "DATA     WORD                0040H      " + std::string(80, 'P') + "\n" +
                             std::string(38, ' ') + "-" + std::string(20, 'Q') + "\n");
}

TEST_F(Symbol_Listing, ALocalOfAStackNotLocatedShowsRel) {
    SYL_Heading();
    SYL_Module("MAIN");
    // 0x85 is a stack segment with the relocatable bit 0x80 set. Its offset FFFEH is not yet an
    // address, so REL is printed, ending in the column where the H of a value would stand.
    SYL_Local(0x85, 2, 0xFFFE, "SAVED");
    EXPECT_EQ(Written(), heading + titles +
                             "                                      MODULE: MAIN\n"
                             "STACK    WORD                  REL      SAVED\n");
}

// A module's FILE lines name the source file whenever it changes; the last file is kept from one
// module to the next, so a module continuing in the same file names it no more.
TEST_F(Symbol_Listing, FileLinesWhenTheSourceFileChangesAcrossModules) {
    int main_c = PS2_Add_Src_File("main.c");
    int util_h = PS2_Add_Src_File("util.h");
    SYL_Heading();
    SYL_Module("A");
    SYL_Line_File(0x00, main_c, 0x2000, 1);
    SYL_Line_File(0x00, main_c, 0x2002, 2);
    SYL_Line_File(0x00, util_h, 0x2004, 7);
    SYL_Module("B");
    // The new module gets its own LINE#: title, but no FILE line, as util.h was the last file
    // named in module A.
    SYL_Line_File(0x00, util_h, 0x3000, 8);
    // main.c is named a second time although module A named it already: the comparison is with the
    // last file only, not with all files seen.
    SYL_Line_File(0x00, main_c, 0x3002, 3);
    SYL_Conclude();
    EXPECT_EQ(Written(), heading + titles +
                             "                                      MODULE: A\n"
                             "                                        LINE#:\n"
                             "                                          FILE: main.c\n"
                             "                             2000H            1\n"
                             "                             2002H            2\n"
                             "                                          FILE: util.h\n"
                             "                             2004H            7\n"
                             "\n"
                             "                                      MODULE: B\n"
                             "                                        LINE#:\n"
                             "                             3000H            8\n"
                             "                                          FILE: main.c\n"
                             "                             3002H            3\n");
}

// Each open block moves names right by 2, and so does a run of line numbers; closing a block
// after line numbers brings names back to the level of the block's own line.
TEST_F(Symbol_Listing, BlocksAndLineRunsIndentNames) {
    SYL_Heading();
    SYL_Module("M");
    // Names start at column 40. OUTER is printed there, INNER at 42 and X at 44, since a block's
    // own line is printed before its indentation takes effect.
    SYL_Block(0x00, 0x2000, "OUTER", true);
    SYL_Block(0x00, 0x2010, "INNER", false);
    SYL_Local(0x01, 1, 0x50, "X");
    // Opens a run: LINE#: is printed at column 44, level with X, and the run then adds 2 more to
    // the level.
    SYL_Line(0x00, 0x2010, 5);
    // Has to undo two steps, the run's and the block's, so the level falls from 46 to 42 and Y
    // lines up with INNER. Taking back only one step would leave Y at 44.
    SYL_Block_End();
    SYL_Local(0x01, 1, 0x51, "Y");
    // No run is open now, so this end takes back a single step, from 42 to 40.
    SYL_Block_End();
    SYL_Local(0x01, 1, 0x52, "Z");
    SYL_Module("N");
    SYL_Local(0x01, 1, 0x53, "W");
    EXPECT_EQ(Written(), heading + titles +
                             "                                      MODULE: M\n"
                             "                             2000H      PROC: OUTER\n"
                             "                             2010H        BLOCK: INNER\n"
                             "DATA     BYTE                0050H          X\n"
                             "                                            LINE#:\n"
                             "                             2010H                5\n"
                             "DATA     BYTE                0051H        Y\n"
                             "DATA     BYTE                0052H      Z\n"
                             "\n"
                             "                                      MODULE: N\n"
                             "DATA     BYTE                0053H      W\n");
}

// Block ends that an input brings beyond its block starts must not move the names off the line.
TEST_F(Symbol_Listing, SurplusBlockEndsStopAtTheLineStart) {
    SYL_Heading();
    SYL_Module("M");
    // At 2 columns an end, 20 ends use up the 40 columns left of the names; the other 10 must
    // change nothing. The block's name is then printed at column 0, while its value keeps its
    // usual place.
    for (int k = 0; k < 30; ++k) SYL_Block_End();
    SYL_Block(0x00, 0x2000, "B", false);
    EXPECT_EQ(Written(), heading + titles +
                             "                                      MODULE: M\n"
                             "BLOCK: B                     2000H\n");
}

TEST_F(Symbol_Listing, ValueFieldByTypeModelAndPageprint) {
    // Each expected field is 9 characters wide, filled from the left with spaces. A 16-bit value
    // keeps its low four digits, so 12345H prints as 2345H; a far segment in the 24-bit model
    // keeps six, so 12345678H prints as 345678H.
    struct Case {
        uint8_t     seg_id;
        uint32_t    value;
        bool        model_24_bit;
        bool        pageprint;
        const char* printed;
    } cases[] = {
        {0x85, 0xFFFE, false, true, "      REL"},      // relocatable stack
        {0x81, 0x0010, false, true, "      REL"},      // relocatable data
        {0x84, 0x0010, false, true, "    0010H"},      // DYNAMIC shows its value all the same
        {0x0E, 0x12345678, false, true, "12345678H"},  // type 14: eight digits
        {0x01, 0x12345, false, true, "    2345H"},
        {0x08, 0xFF2000, false, true, "    2000H"},
        {0x08, 0xFF2000, true, true, "  FF2000H"},     // FARCODE
        {0x09, 0x12345678, true, true, "  345678H"},   // FARDATA
        {0x0F, 0xFF8000, true, false, "  FF8000H"},    // FARCONST
        {0x0A, 0xFF2000, true, true, "  FF2000H"},     // paged CODE under PAGEPRINT
        {0x0A, 0xFF2000, true, false, "    2000H"},    // and without it
        {0x01, 0x0042, true, true, "    0042H"},
    };
    std::string expected;
    for (const Case& c : cases) {
        // Model and PAGEPRINT are both set for every row, before the value is printed, so no row
        // depends on what the row before it left behind.
        MDL_Select(c.model_24_bit ? 60 : 30);
        INV_Settings_Edit().PAGEPRINT = c.pageprint;
        SYL_Value(c.seg_id, c.value);
        PRT_New_Line();
        expected += std::string(c.printed) + "\n";
    }
    EXPECT_EQ(Written(), expected);
}

TEST_F(Symbol_Listing, PredefinedTypeNames) {
    // Numbers 9 to 12 give the same names as 1 to 4, so BYTE, WORD, LONG and ENTRY are expected
    // twice.
    for (uint16_t g = 0; g <= 12; ++g) {
        SYL_Type_Name(g);
        PRT_New_Line();
    }
    EXPECT_EQ(Written(), "NULL\nBYTE\nWORD\nLONG\nENTRY\nSHORTINT\nINTEGER\nLONGINT\nREAL\nBYTE\nWORD\nLONG\nENTRY\n");
}

namespace {
// Types of the module's own: their names come from their definitions, which the output gets
// first (the output module is open for that).
class Type_Names : public Listing_Test {
protected:
    void SetUp() override {
        Listing_Test::SetUp();
        // mkstemp writes the chosen name over the X's, so this must be a writable array. It also
        // creates and opens the file; that descriptor is closed at once because the output module
        // opens the file by its path.
        char tmpl[] = "/tmp/kelor-out-XXXXXX";
        int  fd = mkstemp(tmpl);
        close(fd);
        output_path_ = tmpl;
        O96_Open_Output(output_path_.c_str());
        O96_Put_Mod_Hdr("MAIN", 0xE1 | 8, "01-Jan-2024 00:00:00");
    }
    // Undoes SetUp in reverse: the output is closed if it is still open, the file is removed, as
    // mkstemp leaves it on disk, and the base fixture goes last.
    void TearDown() override {
        if (O96_Output_Is_Open()) O96_Close_Output();
        unlink(output_path_.c_str());
        Listing_Test::TearDown();
    }
    // A new type of these leaves (then EOB), not merged with an equal one.
    uint16_t Type_Of(std::initializer_list<uint8_t> leaves) {
        BR_Branch_Nd* branch = BR1_New_Branch();
        for (uint8_t leaf : leaves) BR0_Add_Leaf(branch, leaf, 0, nullptr);
        BR0_Add_Leaf(branch, LEAF_EOB, 0, nullptr);
        return BR1_Add(branch);
    }
    std::string output_path_;
};
}  // namespace

TEST_F(Type_Names, NamedByTheirLeaves) {
    // The first leaf selects the kind, and for some kinds later leaves refine it. For 110 and 99
    // the second leaf is the size, 2 for PTR and 4 for FARPTR, though a 99 is a pointer only when
    // 110 or 104 follows. For 97 the third leaf chooses the name, but the second counts too: 97,
    // 100, 91 is PROCEDURE while 97, 1, 91 is ENTRY.
    struct Case {
        std::initializer_list<uint8_t> leaves;
        const char*                    name;
    } cases[] = {
        {{110, 2, 1}, "PTR"},
        {{110, 4, 1}, "FARPTR"},
        {{99, 2, 110}, "PTR"},        // a scalar that is a pointer
        {{99, 4, 104}, "FARPTR"},
        {{99, 2, 95}, "SCALAR"},
        {{97, 100, 91}, "PROCEDURE"},
        {{97, 100, 88}, "FPL_PROC"},
        {{97, 100, 87}, "VPL_PROC"},
        {{97, 100, 90}, "ENTRY"},
        {{97, 1, 91}, "ENTRY"},
        {{86}, "WSR_PTR"},
        {{89}, "WHOLE"},
        {{92}, "LIST"},
        {{93, 2}, "STRUCTURE"},
        {{94}, "ARRAY"},
        {{96}, "UNSGN_INT"},
        {{98}, "REAL"},
        {{107}, "UNION"},
        {{108}, "ENUM"},
        {{109}, "BIT"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SYL_Type_Name(Type_Of(c.leaves));
        PRT_New_Line();
        expected += std::string(c.name) + "\n";
    }
    EXPECT_EQ(Written(), expected);
}

TEST_F(Type_Names, AnUnnamedLeafShowsTheOutputIndex) {
    uint16_t type = Type_Of({120});
    // The number shown is the type's index in the output, which need not equal the one Type_Of
    // returned, so the test asks for it instead of assuming a fixed number.
    uint16_t output = BR2_Output_Index(type);
    SYL_Type_Name(type);
    PRT_New_Line();
    EXPECT_EQ(Written(), UTL_Sprintf("'%u'\n", output));
}

TEST_F(Type_Names, APointerOfAnotherSizeIsAnInternalError) {
    // Sizes 3 and 1 are neither 2 nor 4. One list reaches the size check as a plain pointer, the
    // other as a scalar that is a pointer.
    for (auto leaves : {std::initializer_list<uint8_t>{110, 3, 1}, std::initializer_list<uint8_t>{99, 1, 110}}) {
        uint16_t type = Type_Of(leaves);
        // An internal error ends the run by throwing SYS_Exit_Request, which lets the test catch
        // it and go on to the next list.
        EXPECT_THROW(SYL_Type_Name(type), SYS_Exit_Request);
        // The message is searched in two pieces so that the text between "lst, " and ", Invalid
        // pointer size" is not fixed by the test.
        EXPECT_NE(Messages().find("Internal error, please report: lst, "), std::string::npos);
        EXPECT_NE(Messages().find(", Invalid pointer size"), std::string::npos);
    }
}
