// Unit tests of the controls: number syntax, module names, the settings each control leaves, the
// file list and echo of a whole invocation, the range and overlay controls and the conclusion.
// Invocations that end in a fatal message are end-to-end cases (tests/e2e/invocation).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "invocation/getargs.h"
#include "inv_support.h"
#include "test_support.h"

namespace {
// A number as typed in a control, with its value and whether it is an error. In the rows marked as
// errors the value must come back as 0.
struct Number_Case {
    const char* text;
    uint32_t    value;
    bool        error;
};

TEST(InvNumber, SuffixesDigitsAndErrors) {
    // The last character selects the base: B is binary, O or Q octal, H hexadecimal, D or none
    // decimal. A hexadecimal number must begin with a digit, so 0FH is 15 and FH is an error. A
    // value too large wraps without an error: 100000000H becomes 0.
    const Number_Case cases[] = {
        {"1010B", 10, false},        {"17Q", 15, false},       {"17O", 15, false},   {"17o", 15, false},
        {"0FH", 15, false},          {"0ffh", 255, false},     {"12", 12, false},    {"12D", 12, false},
        {"0FFFFFFFFH", 0xFFFFFFFF, false}, {"100000000H", 0, false},  // modulo 2^32
        {"FH", 0, true},             {"H", 0, true},           {"", 0, true},        {"12X", 0, true},
        {"102B", 0, true},           {"19Q", 0, true},         {"1 2", 0, true},     {"0G0H", 0, true},
        {"A", 0, true},              {"-1", 0, true},
    };
    for (const Number_Case& c : cases) {
        // Seeded with the opposite of the expectation, so the parser has to write the flag on
        // success as well as on failure.
        bool     error = !c.error;
        uint32_t value = INV_Parse_Number(c.text, &error);
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(InvModuleName, FirstAndFollowingCharacters) {
    // Letters, underscore, question mark and at sign may begin a name; digits may follow but not
    // lead. The empty name is refused.
    for (const char* good : {"MAIN", "_x", "?A1", "@b_2?", "m"}) EXPECT_TRUE(INV_Valid_Module_Name(good)) << good;
    for (const char* bad : {"", "1A", "A-B", "A.B", "A B"}) EXPECT_FALSE(INV_Valid_Module_Name(bad)) << bad;
}

// Fixture that runs whole invocations against the linker's global tables. Tests look at the result
// through the table cursors, which are shared state: walking a list moves them.
class InvTest : public ::testing::Test {
public:
    // Collects the messages of the linker. Its text keeps growing within a test, so loops over
    // fatal cases remember the length before each run and look at what came after.
    Inv_Capture capture;
    // Gives every test fresh tables. Tests that read more than one invocation call the same
    // function again in between, because settings, files and modules would otherwise add up.
    void SetUp() override { Start_Invocation_Tables(); }
    // Reads the words but stops before the conclusion, so default file names, default memory
    // ranges and the print file are not made yet. The object p holds the words and outlives the
    // call that uses its argv.
    void Read(std::vector<std::string> args) {
        Inv_Args p(std::move(args));
        INV_Read_Invocation(p.Argc(), p.Argv());
    }
    // Reads the words and also runs the conclusion, which fills in defaults and opens the print
    // file unless NOPRINT is given.
    void Parse(std::vector<std::string> args) {
        Inv_Args p(std::move(args));
        INV_Parse_Invocation(p.Argc(), p.Argv());
    }
    const INV_Settings_Rec& S() { return INV_Settings(); }
    // Lists the input files as name/sub-type. In these tests 8 stands with a plain file, 4 with a
    // file that has a module list and 12 with one from PUBLICSONLY. The walk leaves the file
    // cursor at the end, so a caller that wants a file afterwards must call FIL_First again.
    std::vector<std::string> Inputs() {
        std::vector<std::string> out;
        for (FIL_First(); !FIL_At_End(); FIL_Set_Next())
            out.push_back(UTL_Sprintf("%s/%d", FIL_Get_Name(), FIL_Get_Sub_Type()));
        return out;
    }
    // Lists the modules attached to one file, in the order they were added. It moves the module
    // cursor, not the file cursor.
    std::vector<std::string> Modules(IDN_Nd* file) {
        std::vector<std::string> out;
        for (MOD_Initialize_Control_S(file); !MOD_End_Of_List(); MOD_Set_Next()) out.push_back(MOD_Get_Name());
        return out;
    }
};

struct Setting_Case {
    std::vector<std::string>                      args;
    // The condition the settings must meet. The lambdas are generic, and this signature makes
    // their parameter a const record.
    std::function<bool(const INV_Settings_Rec&)> holds;
};

TEST_F(InvTest, ControlsAndOptionsSetTheirSettings) {
    // Short names are paired with long ones, and options are tried before and after the file. The
    // first LIST clears the listings not named, while a second adds to it: LIST(SB) with
    // LIST(LINES) leaves symbols and lines. The unknown word FOO passes. A stack size keeps its
    // sign apart from its value, so +20H is 32 with '+' and 0FFFEH has sign 0. PURGE leaves the
    // list settings alone.
    const Setting_Case cases[] = {
        {{"a.obj", "NOPRINT"}, [](auto& s) { return !s.PRINT; }},
        {{"a.obj", "NOPR"}, [](auto& s) { return !s.PRINT; }},
        {{"-M-", "-tc", "a.obj"}, [](auto& s) { return !s.PRINT && s.TYPECHECK; }},
        {{"a.obj", "-tc-"}, [](auto& s) { return !s.TYPECHECK; }},
        {{"-tc-", "a.obj"}, [](auto& s) { return !s.TYPECHECK; }},
        {{"a.obj", "NOAS", "BU", "NOCASE", "HE", "IA", "IN", "IX", "LB", "NOPP", "QU", "QW", "RF", "SFR", "NOUM", "WA"},
         [](auto& s) {
             return !s.ABSSTACK && s.BOTTOMUP && !s.CASE && s.HEAP && s.IGNOREABS && s.INST && s.IXREF &&
                    s.LIMIT_BITNO && !s.PAGEPRINT && s.QUIET && s.QUIETWARNS && s.REGFIRST && s.SFR && !s.UNIQUEMODS &&
                    s.WARNING;
         }},
        {{"-QW", "a.obj"}, [](auto& s) { return s.QUIETWARNS && !s.QUIET; }},
        {{"-Q", "a.obj"}, [](auto& s) { return s.QUIET && !s.QUIETWARNS; }},
        {{"-omf2", "a.obj"}, [](auto& s) { return s.omf_version == 2; }},
        {{"a.obj", "OMF(0x1)"}, [](auto& s) { return s.omf_version == 1; }},
        {{"a.obj", "OMF(0)"}, [](auto& s) { return s.omf_version == 0; }},
        {{"a.obj", "OO"}, [](auto& s) { return s.omf_version == 0; }},
        {{"a.obj", "NOOLDOBJECT"}, [](auto& s) { return s.omf_version == 2; }},
        {{"a.obj", "STACKSIZE(+20H)"}, [](auto& s) { return s.stack_size == 32 && s.stack_sign == '+' && s.stack_size_given; }},
        {{"a.obj", "SS(-10)"}, [](auto& s) { return s.stack_size == 10 && s.stack_sign == '-'; }},
        {{"a.obj", "SS(0FFFEH)"}, [](auto& s) { return s.stack_size == 0xFFFE && s.stack_sign == 0; }},
        {{"a.obj", "PAGEWIDTH(72)"}, [](auto& s) { return s.page_width == 72; }},
        {{"a.obj", "PW(132)"}, [](auto& s) { return s.page_width == 132; }},
        {{"-pw", "80", "a.obj"}, [](auto& s) { return s.page_width == 80; }},
        {{"a.obj", "WINDOWSIZE(40H)"}, [](auto& s) { return s.window_size == 64; }},
        {{"a.obj", "FARCODE", "NEARDATA", "FK"},
         [](auto& s) { return s.code_setting == 2 && s.data_setting == 1 && s.const_setting == 2; }},
        {{"a.obj", "LIST(SYMBOLS,FOO)"},
         [](auto& s) { return s.list_symbols && !s.list_lines && !s.list_publics && !s.list_segments; }},
        {{"a.obj", "LIST(SB)", "LIST(LINES)"},
         [](auto& s) { return s.list_symbols && s.list_lines && !s.list_publics && !s.list_segments; }},
        {{"a.obj", "NOLIST"}, [](auto& s) { return !s.list_symbols && !s.list_lines && !s.list_publics && !s.list_segments; }},
        {{"a.obj", "NOLIST(PL)", "LIST(SM)"},
         [](auto& s) { return !s.list_symbols && !s.list_publics && s.list_segments; }},
        {{"a.obj", "PURGE(PUBLICS,ln)"},
         [](auto& s) { return s.purge_publics && s.purge_lines && !s.purge_symbols && !s.purge_segments && s.list_symbols; }},
        {{"a.obj", "PURGE"}, [](auto& s) { return s.purge_publics && s.purge_lines && s.purge_symbols && s.purge_segments; }},
        {{"a.obj", "REGOVERLAY(A)", "NODATAOVERLAY"}, [](auto& s) { return s.REGOVERLAY && !s.DATAOVERLAY; }},
    };
    for (const Setting_Case& c : cases) {
        // Without fresh tables a setting from one row, such as NOPRINT, would carry into the next.
        Start_Invocation_Tables();
        Read(c.args);
        std::string text;
        // Joins the words to a readable label, since a failed condition alone does not tell which
        // invocation it belongs to.
        for (const std::string& a : c.args) text += a + " ";
        EXPECT_TRUE(c.holds(S())) << text;
    }
}

// An odd size is rounded up, not refused: 101 becomes 102, and the warning quotes the value as
// given.
TEST_F(InvTest, OddStackSizeIsMadeEvenWithAWarning) {
    Read({"a.obj", "STACKSIZE(101)"});
    EXPECT_EQ(S().stack_size, 102);
    EXPECT_EQ(capture.Text(), "WARNING 11: STACKSIZE parameter is odd (=101), incremented to make it even.\n");
}

TEST_F(InvTest, FileListOutputAndModules) {
    // Commas may cling to a word or be left out before TO. Input names are folded to upper case,
    // the output name is kept as typed.
    Read({"a.obj,", "b.lib", "TO", "out.abs"});
    EXPECT_EQ(Inputs(), (std::vector<std::string>{"A.OBJ/8", "B.LIB/8"}));
    EXPECT_STREQ(FIL_Output_Name(), "out.abs");
    EXPECT_EQ(FIL_Print_Name(), nullptr);  // made by the conclusion

    Start_Invocation_Tables();
    // A list may be spread over several words, as with M1 and m2, and the parts are joined before
    // the parentheses are matched. PUBLICSONLY and its short form po add their files to the same
    // input list.
    Read({"x.lib(M1,", "m2)", "PUBLICSONLY(p.obj,", "q.obj)", "po(r.obj)"});
    EXPECT_EQ(Inputs(), (std::vector<std::string>{"X.LIB/4", "P.OBJ/12", "Q.OBJ/12", "R.OBJ/12"}));
    // Needed because Inputs has run the file cursor to its end; the next line asks for the current
    // file.
    FIL_First();
    EXPECT_EQ(Modules(FIL_Get_Current()), (std::vector<std::string>{"M1", "M2"}));
    // the STACK pseudo-module waits in the dummy file
    EXPECT_EQ(Modules(FIL_Dummy_File()), (std::vector<std::string>{"STACK"}));

    // controls are not recognised before the first file: this is a file with the module X
    Start_Invocation_Tables();
    Read({"PRINT(x)", "a.obj"});
    EXPECT_EQ(Inputs(), (std::vector<std::string>{"PRINT/4", "A.OBJ/8"}));
    FIL_First();
    EXPECT_EQ(Modules(FIL_Get_Current()), (std::vector<std::string>{"X"}));
    // PRINT was taken as a file name here, so the print setting still has its default.
    EXPECT_TRUE(S().PRINT);
}

// An invocation with empty words and one of two outcomes: the fatal message, or the name of the
// output file.
struct Empty_Word_Case {
    std::vector<std::string> args;
    bool                     missing;  // fatal 201 "Missing filename"
    const char*              output;   // else the output's name
};

// An empty word (a "" on the command line) after "TO" or "-o" names no file; elsewhere it is
// skipped as blanks are, so it never turns the next word into the output's name.
TEST_F(InvTest, EmptyWordsNameNoFile) {
    // In the failing rows the empty word stands where a name is due. With PRINT(map.m96) behind
    // it, skipping the empty word would make the control the output name. The last row puts empty
    // words everywhere else, and they leave no trace.
    const Empty_Word_Case cases[] = {
        {{"a.obj", "TO", "", "PRINT(map.m96)"}, true, nullptr},
        {{"a.obj", "to", ""}, true, nullptr},
        {{"-o", "", "a.obj"}, true, nullptr},
        {{"a.obj", "-o", "", "PRINT(map.m96)"}, true, nullptr},
        {{"", "a.obj", "", ",", "b.obj", "", "TO", "x.abs", ""}, false, "x.abs"},
    };
    for (const Empty_Word_Case& c : cases) {
        Start_Invocation_Tables();
        // The capture still holds the messages of earlier rows, so the length is noted here and
        // just the new text is compared.
        size_t before = capture.Text().size();
        // A fatal message ends the invocation with status 1; -1 means that the call returned
        // normally.
        int    status = Exit_Status_Of([&] { Read(c.args); });
        std::string text = capture.Text().substr(before);
        if (c.missing) {
            EXPECT_EQ(status, 1) << c.args.size();
            EXPECT_EQ(text, "\n\nFATAL KELOR ERROR 201: Invalid command line syntax: Missing filename\n");
            // After a fatal message the file tables are only partly filled, so the checks below
            // are left to the rows that succeed.
            continue;
        }
        EXPECT_EQ(status, -1) << text;
        EXPECT_STREQ(FIL_Output_Name(), c.output);
        EXPECT_EQ(Inputs(), (std::vector<std::string>{"A.OBJ/8", "B.OBJ/8"}));
    }
}

TEST_F(InvTest, CaseRulesNames) {
    // NOCASE anywhere folds output and print names to lower case and NAME to upper case
    Read({"a.obj", "TO", "Out.ABS", "PRINT(X.M96)", "NAME(main)", "NOCS"});
    EXPECT_STREQ(FIL_Output_Name(), "out.abs");
    EXPECT_STREQ(FIL_Print_Name(), "x.m96");
    // The name given by NAME is kept as a module of the output file.
    EXPECT_EQ(Modules(FIL_Output_File()), (std::vector<std::string>{"MAIN"}));
    EXPECT_TRUE(S().output_name_given);
    // CASE on: names stay as written
    Start_Invocation_Tables();
    Read({"a.obj", "-o", "Out.ABS", "NAME(main)"});
    EXPECT_STREQ(FIL_Output_Name(), "Out.ABS");
    EXPECT_EQ(Modules(FIL_Output_File()), (std::vector<std::string>{"main"}));
}

TEST_F(InvTest, EchoOfFilesOutputAndControls) {
    // Files named after the controls open a second INPUT FILES line in the echo and do not join
    // the first. The echo shows input names folded to upper case, but controls as typed.
    Read({"main.obj,", "lib.lib", "TO", "main.abs", "PRINT(main.m96)", "PW(80)", "-tc-", "x.lib(a,b)"});
    EXPECT_STREQ(PRT_Echo_Buffer(), "INPUT FILES: MAIN.OBJ, LIB.LIB\n"
                                    "OUTPUT FILE: main.abs\n"
                                    "CONTROLS SPECIFIED IN INVOCATION COMMAND: \n"
                                    "   PRINT(main.m96) PW(80) -tc-\n"
                                    "INPUT FILES: X.LIB(A,B)");
    // no control: "<none>"; leading options are not echoed
    Start_Invocation_Tables();
    // The option before the first file still takes effect, yet the echo reports no controls.
    Read({"-tc", "a.obj"});
    EXPECT_STREQ(PRT_Echo_Buffer(), "INPUT FILES: A.OBJ\nCONTROLS SPECIFIED IN INVOCATION COMMAND: \n   <none>\n");
}

// The empty words between commas are passed over by the echo as by the item reader: every
// control is echoed as typed.
TEST_F(InvTest, EchoOfControlsAfterEmptyWords) {
    struct Case {
        std::vector<std::string> args;
        const char*              controls;
    };
    // Runs of commas and blanks shrink to a single blank between two controls, while the spelling
    // of a control such as Print is kept.
    const Case cases[] = {
        {{"A.OBJ", "PW(80),", "IXREF"}, "   PW(80) IXREF"},
        {{"A.OBJ,,PW(80)"}, "   PW(80)"},
        {{"A.OBJ", "PW(80),,,Print(x.m96),", "-tc-"}, "   PW(80) Print(x.m96) -tc-"},
    };
    for (const Case& c : cases) {
        Start_Invocation_Tables();
        Read(c.args);
        // The label is the second word where there is one. For the row with one word, 1 % 1 is 0,
        // which keeps the index inside the vector.
        EXPECT_EQ(std::string(PRT_Echo_Buffer()),
                  std::string("INPUT FILES: A.OBJ\nCONTROLS SPECIFIED IN INVOCATION COMMAND: \n") + c.controls)
            << c.args[1 % c.args.size()];
    }
}

TEST_F(InvTest, ConclusionMakesDefaultNamesAndWritesThePrintFile) {
    // No output is named, so the conclusion derives A.abs from the first input. The echo was
    // already written by then, which is why OUTPUT FILE comes after the controls here and before
    // them when TO is used.
    Parse({"a.obj", "PRINT(:BB:)", "OMF(1)"});
    EXPECT_STREQ(FIL_Output_Name(), "A.abs");
    EXPECT_TRUE(PRT_Is_Open());
    EXPECT_STREQ(PRT_Echo_Buffer(), "INPUT FILES: A.OBJ\n"
                                    "CONTROLS SPECIFIED IN INVOCATION COMMAND: \n"
                                    "   PRINT(:BB:) OMF(1)\n"
                                    "OUTPUT FILE: A.abs\n\n");
    // The output version follows the OMF setting: OMF(1) gives 6, and the next test shows 8 for
    // the default and 4 for OMF(0).
    EXPECT_EQ(S().output_version, 6);
    EXPECT_TRUE(S().INITTABLE);
    // The conclusion leaves the print file open. It is closed here because its state is global and
    // the next test expects no open print file.
    PRT_Close();
}

TEST_F(InvTest, ConclusionDerivesVersionInittableAndListings) {
    struct Case {
        std::vector<std::string> args;
        uint8_t                  version;
        bool                     inittable;
    };
    // The initialization table setting depends on the version unless it is given: OMF(0) turns it
    // off, INITTABLE keeps it on even with the old object format, and NOIT turns it off with the
    // new one.
    const Case cases[] = {
        {{"a.obj", "NOPRINT"}, 8, true},
        {{"a.obj", "NOPRINT", "OMF(0)"}, 4, false},
        {{"a.obj", "NOPRINT", "OLDOBJECT", "INITTABLE"}, 4, true},
        {{"a.obj", "NOPRINT", "NOIT"}, 8, false},
    };
    for (const Case& c : cases) {
        Start_Invocation_Tables();
        Parse(c.args);
        EXPECT_EQ(S().output_version, c.version) << c.args.back();
        EXPECT_EQ(S().INITTABLE, c.inittable) << c.args.back();
        // Symbols are listed by default, so with NOPRINT the conclusion has to switch the listings
        // off; there is no print file to hold them.
        EXPECT_FALSE(S().list_symbols || S().list_lines || S().list_publics || S().list_segments || S().IXREF);
        EXPECT_STREQ(FIL_Output_Name(), "A.abs");
        EXPECT_EQ(FIL_Print_Name(), nullptr);
        EXPECT_FALSE(PRT_Is_Open());
    }
}

// Lists the free blocks of one memory kind as start-end in hexadecimal, without leading zeros. It
// uses the shared cursor of the free list, so it must not be called within another walk of that
// list.
std::vector<std::string> Free_Blocks(int kind) {
    std::vector<std::string> out;
    for (M96_First_Free(kind); !M96_Free_At_End(); M96_Set_Next_Free())
        out.push_back(UTL_Sprintf("%X-%X", M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr()));
    return out;
}

// Lists which modules are asked into which range, as name@start-end/mask. The mask tells the
// segment classes concerned and is padded to four digits, so 2 reads as 0002.
std::vector<std::string> Demands(int kind) {
    std::vector<std::string> out;
    for (M96_First_Demand(kind); !M96_Demand_At_End(); M96_Next_Demand())
        out.push_back(UTL_Sprintf("%s@%X-%X/%04X", M96_Get_Demand_Module()->name, M96_Get_Demand_Start_Addr(),
                                  M96_Get_Demand_End_Addr(), M96_Get_Demand_Mask()));
    return out;
}

TEST_F(InvTest, RangeControlsAddRangesAndDemands) {
    // The second control is spread over three words and nests class lists in module lists in
    // ranges. Its range 8000H-0BFFFH names no module and so leaves no demand.
    Read({"a.obj", "RAM(100H-1FFH(STACK))", "ROM(2000H-7FFFH(MAIN,", "LIB1(CODE)),", "8000H-0BFFFH)",
          "ROM(0C000H-0FFFFH(M1(co,KO)))", "REGISTERS(1AH-0FFH(R1(DT)))"});
    EXPECT_EQ(Free_Blocks(M96_RAM), (std::vector<std::string>{"100-1FF"}));
    EXPECT_EQ(Free_Blocks(M96_ROM), (std::vector<std::string>{"2000-FFFF"}));  // adjacent ranges merge
    EXPECT_EQ(Free_Blocks(M96_REGISTER), (std::vector<std::string>{"1A-FF"}));
    EXPECT_EQ(Demands(M96_RAM), (std::vector<std::string>{"STACK@100-1FF/1002"}));
    // Demands keep the bounds as typed although the free blocks have merged: MAIN asks for
    // 2000H-7FFFH, not 2000H-FFFFH. Without a class list MAIN gets 0181; CODE alone gives LIB1
    // 0001, and co with KO gives M1 0081.
    EXPECT_EQ(Demands(M96_ROM), (std::vector<std::string>{"MAIN@2000-7FFF/0181", "LIB1@2000-7FFF/0001",
                                                          "M1@C000-FFFF/0081"}));
    EXPECT_EQ(Demands(M96_REGISTER), (std::vector<std::string>{"R1@1A-FF/0002"}));
    // Modules named by a range control but by no file wait in the dummy file, in the order of
    // first mention. STACK was there from the start and is not added twice.
    EXPECT_EQ(Modules(FIL_Dummy_File()), (std::vector<std::string>{"STACK", "MAIN", "LIB1", "M1", "R1"}));
    ASSERT_TRUE(IDN_Lookup("M1", IDN_MODULE));
    // The module's own record carries the same class mask as its demand.
    EXPECT_EQ(MOD_Record(IDN_Current())->class_mask, 0x0081);
    EXPECT_TRUE(INV_Range_Given());
}

TEST_F(InvTest, RangeMasksFollowTheModel) {
    Read({"a.obj", "MODEL(NT)", "ROM(0FF2000H-0FFFFFFH(M1(CODE,KO),M2))", "RAM(1AH-1FFFH(D1))"});
    // Code and constants give M1 the mask 0580 here, against 0081 for M1 in the test before, with
    // no model given and a range below 64K. The same class words thus need not mean the same bits.
    EXPECT_EQ(Demands(M96_ROM), (std::vector<std::string>{"M1@FF2000-FFFFFF/0580", "M2@FF2000-FFFFFF/8500"}));
    // the far data types count on a 24-bit model
    EXPECT_EQ(Demands(M96_RAM), (std::vector<std::string>{"D1@1A-1FFF/3202"}));
}

// Writes a tree with parentheses around every inner node, so the grouping chosen by the parser is
// visible in the text. A missing tree or branch becomes a dash, and a leaf is its module name.
std::string Tree(const OVL_Tree_Nd* n) {
    if (n == nullptr) return "-";
    if (n->kind == OVL_MODULE) return n->module->name;
    std::string text = "(";
    text += Tree(n->left);
    text += n->kind == OVL_SEQUENCE ? "->" : ",";
    text += Tree(n->right);
    text += ")";
    return text;
}

TEST_F(InvTest, OverlayDescriptionsBecomeTrees) {
    struct Case {
        const char* control;
        const char* tree;
        int         count;
    };
    // Arrows bind tighter than commas, so A->B,C groups as ((A->B),C), and both group to the
    // right, so A,B,C is (A,(B,C)). The count is of different modules, not of leaves: A,B,A has
    // three leaves but counts 2. All four spellings of the arrow give the same node.
    const Case cases[] = {
        {"REGOVERLAY(A->B,C)", "((A->B),C)", 3},
        {"REGOVERLAY(A=>B)", "(A->B)", 2},
        {"OV(A-]B=]C)", "(A->(B->C))", 3},
        {"REGOVERLAY(A,B,C)", "(A,(B,C))", 3},
        {"REGOVERLAY(A->(B,C)->D)", "(A->((B,C)->D))", 4},
        {"REGOVERLAY(A, B ,A)", "(A,(B,A))", 2},
        {"REGOVERLAY(A(B))", "A", 1},  // text after the longest list is ignored
    };
    for (const Case& c : cases) {
        Start_Invocation_Tables();
        Read({"a.obj", c.control});
        EXPECT_EQ(Tree(INV_Overlay_Tree(INV_OVERLAY_REG)), c.tree) << c.control;
        EXPECT_EQ(INV_Overlay_Count(INV_OVERLAY_REG), c.count) << c.control;
        // The two overlay kinds have separate trees; a register overlay leaves the data tree
        // empty.
        EXPECT_EQ(INV_Overlay_Tree(INV_OVERLAY_DATA), nullptr);
    }
}

TEST_F(InvTest, OverlayKindsMarkModulesOncePerKind) {
    // A appears in a file's list and in both overlay controls, B in both overlays. Each kind must
    // count its own two modules, whatever the other has marked.
    Read({"x.lib(A)", "DATAOVERLAY(A,B)", "REGOVERLAY(b->a)", "NOREGOVERLAY", "NOCASE"});
    EXPECT_EQ(Tree(INV_Overlay_Tree(INV_OVERLAY_DATA)), "(A,B)");
    EXPECT_EQ(INV_Overlay_Count(INV_OVERLAY_DATA), 2);  // A was listed by the file, not yet marked
    EXPECT_EQ(Tree(INV_Overlay_Tree(INV_OVERLAY_REG)), "(B->A)");  // kept by NOREGOVERLAY
    EXPECT_EQ(INV_Overlay_Count(INV_OVERLAY_REG), 2);
    // NOREGOVERLAY clears the setting but does not discard the tree that was read before it.
    EXPECT_FALSE(S().REGOVERLAY);
    EXPECT_TRUE(S().DATAOVERLAY);
    ASSERT_TRUE(IDN_Lookup("A", IDN_MODULE));
    // The queries below take no module argument and answer for the current one, so the node found
    // by the lookup has to be made current first.
    MOD_Set_Current(IDN_Current());
    EXPECT_TRUE(MOD_Is_Overlay_Spec(MOD_OVERLAY_REG));
    EXPECT_TRUE(MOD_Is_Overlay_Spec(MOD_OVERLAY_DATA));
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_LISTED);  // a module of a list keeps its status
    // A already belongs to x.lib, so B alone joins STACK in the dummy file.
    EXPECT_EQ(Modules(FIL_Dummy_File()), (std::vector<std::string>{"STACK", "B"}));
}

TEST_F(InvTest, DefaultMapForKindsNotGiven) {
    // Parse is needed because the default ranges come with the conclusion. ROMCODE counts as
    // having given ROM, so no default ROM is added beside it, while RAM and REGISTERS get their
    // defaults.
    Parse({"a.obj", "NOPRINT", "ROMCODE(4000H-5FFFH)"});
    EXPECT_EQ(Free_Blocks(M96_ROM), std::vector<std::string>{});
    EXPECT_EQ(Free_Blocks(M96_ROM_C), (std::vector<std::string>{"4000-5FFF"}));
    EXPECT_EQ(Free_Blocks(M96_RAM), (std::vector<std::string>{"1A-1FFF"}));
    EXPECT_EQ(Free_Blocks(M96_REGISTER), (std::vector<std::string>{"1A-FF"}));
    // The stack has no range of its own here, so the conclusion asks for it in the default RAM.
    EXPECT_EQ(Demands(M96_RAM), (std::vector<std::string>{"STACK@1A-1FFF/0002"}));
}

TEST_F(InvTest, SearchlibAppendsDirectoriesInOrder) {
    // The long control, its short form and the option -L all add to one list; a later one does not
    // replace what is there. Order matters, as the directories are kept in the order given.
    Read({"a.obj", "SEARCHLIB(d1,d2)", "SL(d3)", "-L", "d4"});
    std::vector<std::string> dirs;
    for (int k = 0; k < LIB_Dir_Count(); ++k) dirs.push_back(LIB_Dir(k));
    EXPECT_EQ(dirs, (std::vector<std::string>{"d1", "d2", "d3", "d4"}));
}

TEST_F(InvTest, SfrAddsTheModelsRegisterFile) {
    // MODEL comes after SFR, yet its value forms the file name, so the name is built at the
    // conclusion. The added file goes behind the files of the invocation.
    Parse({"a.obj", "NOPRINT", "SFR", "MODEL(KC)"});
    EXPECT_EQ(Inputs(), (std::vector<std::string>{"A.OBJ/8", "KC_SFRS.OBJ/8"}));
}
}  // namespace

namespace {
// Calls the overlay handler directly with texts that skip the reader, to reach its own error
// messages: a missing parenthesis, a broken arrow, an arrow with no module behind it, and a name
// that is already used in another role.
TEST_F(InvTest, OverlayTextsTheReaderCannotDeliver) {
    // unbalanced texts never come from the invocation, but the handler still refuses them
    const std::pair<const char*, const char*> cases[] = {
        {"A,(B->C", "Invalid command line syntax: Expecting )"},
        {"A=B", "Invalid command line syntax: Expecting -> or -]"},
        {"A->", "Invalid module name: \n"},
        {"heap", "Module used in conflicting contexts: (heap)"},
    };
    for (const auto& [text, message] : cases) {
        Start_Invocation_Tables();
        // A plain invocation first, so the handler works on tables that a normal read has filled.
        Read({"a.obj"});
        size_t before = capture.Text().size();
        // A fatal message leaves the handler by an exception, which the test can catch in place of
        // ending the process.
        EXPECT_THROW(INV_Overlay_Handler(INV_ID_REGOVERLAY, text), SYS_Exit_Request) << text;
        // The search starts at the noted length, so a message from an earlier row cannot satisfy
        // this one.
        EXPECT_NE(capture.Text().find(message, before), std::string::npos) << text << capture.Text();
    }
}
}  // namespace
