// Unit tests of the print file writer: columns, both wrap modes, leaders, tabs, page headers,
// the echo stream, printf-style output and the invocation echo.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "invocation/inv.h"
#include "print/prt.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/sys.h"
#include "test_support.h"

namespace {
// Each test drives the print writer into a temporary file of its own and compares the bytes that
// reached the file with an expected string. The fixture opens and enables the writer before the
// test body, and closes it and removes the file afterwards. The PRT_ calls take no handle, so
// column, wrap mode, titles and echo stream are state shared between calls and have to be set
// before the output they shape. Written() closes the writer, which is why it comes last in each
// body.
class Print : public ::testing::Test {
protected:
    void SetUp() override {
        Start_Tables();
        // mkstemp writes the final name over the X characters, so the template has to be a
        // writable array, and path_ can be taken only after the call.
        char tmpl[] = "/tmp/kelor-prt-XXXXXX";
        int  fd = mkstemp(tmpl);
        close(fd);
        path_ = tmpl;
        PRT_Open(path_.c_str());
        PRT_Enable();
    }
    void TearDown() override {
        // Written() has already closed the writer by this point, so PRT_Close has to accept a
        // second call.
        PRT_Close();
        unlink(path_.c_str());
        SYS_Set_Message_Stream(nullptr);
    }
    // Everything written so far (the file is closed for that).
    std::string Written() {
        PRT_Close();
        FILE*       f = fopen(path_.c_str(), "rb");
        std::string out;
        // The character stays an int until it is compared, because a byte FFH narrowed to char
        // could not be told from EOF.
        for (int c = getc(f); c != EOF; c = getc(f)) out += static_cast<char>(c);
        fclose(f);
        return out;
    }
    std::string path_;
};
}  // namespace

TEST_F(Print, SplitModeCutsAtTheMarginWithAMarker) {
    PRT_Set_Page_Width(80);
    PRT_Set_Wrap(true, 56, '-');
    PRT_Tab(56);
    // Columns 56 to 79 hold 24 characters, A to X; the other 12 follow the marker, which itself
    // takes column 56 of the next line.
    PRT_Put_String("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");  // 36 characters from column 56
    PRT_New_Line();
    std::string expected = std::string(56, ' ') + "ABCDEFGHIJKLMNOPQRSTUVWX\n" + std::string(56, ' ') + "-YZ0123456789\n";
    EXPECT_EQ(Written(), expected);
}

TEST_F(Print, WordModeMovesAWholePieceWithoutMarker) {
    PRT_Set_Page_Width(72);
    PRT_Set_Wrap(false, 3, '-');
    PRT_Put_String(std::string(60, 'a').c_str());
    // The piece is 20 characters with its leading blank, and 60 + 20 exceeds 72. It moves whole to
    // column 3, where its own blank makes the fourth space.
    PRT_Put_String(" twenty-characters!!");
    PRT_New_Line();
    EXPECT_EQ(Written(), std::string(60, 'a') + "\n    twenty-characters!!\n");
}

TEST_F(Print, WordModeCutsWhatNoLineCouldHold) {
    PRT_Set_Page_Width(72);
    PRT_Set_Wrap(false, 3, '-');
    PRT_Put_String(std::string(80, 'b').c_str());
    PRT_New_Line();
    EXPECT_EQ(Written(), std::string(72, 'b') + "\n   -" + std::string(8, 'b') + "\n");
}

TEST_F(Print, PaddedTextPutsLeadersOnEvenColumns) {
    PRT_Put_Padded("AB", 8, '.');
    PRT_New_Line();
    // The leaders follow the column of the line, not the position in the field: starting at column
    // 1, the dots stand at 4, 6 and 8.
    PRT_Tab(1);
    PRT_Put_Padded("AB", 8, '.');
    PRT_New_Line();
    // Text longer than the field keeps its first seven characters and ends in an exclamation mark,
    // so the field stays eight wide.
    PRT_Put_Padded("ABCDEFGHIJ", 8, '.');
    PRT_Put_String("|");
    PRT_New_Line();
    EXPECT_EQ(Written(), "AB. . . \n AB . . .\nABCDEFG!|\n");
}

TEST_F(Print, TabsBlanksAndOverwriting) {
    PRT_Tab(56);
    PRT_New_Line();
    PRT_Put_String("ABCDEF");
    PRT_Tab(2);
    PRT_Put_String("x");
    PRT_New_Line();
    PRT_Put_Tabbed("a\tbcde\tf", 8);
    PRT_New_Line();
    PRT_Put_Char('q');
    PRT_Skip(3);
    PRT_Put_Char('r');
    PRT_New_Line();
    EXPECT_EQ(Written(), std::string(56, ' ') + "\nABxDEF\na   bcde    f\nq   r\n");
}

TEST_F(Print, TabPastTheMarginContinues) {
    PRT_Set_Page_Width(72);
    PRT_Set_Wrap(true, 6, '-');
    PRT_Put_String("abc");
    PRT_Tab(80);  // 77 columns: 69 on this line, 8 more from the continuation column
    // The remaining 8 columns count from continuation column 6, so z lands in column 14.
    PRT_Put_String("z");
    PRT_New_Line();
    // the first line keeps its length: the tab only moved the column
    EXPECT_EQ(Written(), "abc\n" + std::string(14, ' ') + "z\n");
}

TEST_F(Print, PrintfEndsLinesAtEachLineEnd) {
    PRT_printf("A\nB");
    // The previous call ended without a line end, so this text continues the line that holds B.
    PRT_printf("%s=%04X\n", "C", 0x1A);
    PRT_printf("100%% literal\n");
    EXPECT_EQ(Written(), "A\nBC=001A\n100% literal\n");
}

TEST_F(Print, PageHeaderAndEcho) {
    Captured_Stream echo;
    PRT_Set_Echo(echo.file());
    PRT_Page_Header();
    PRT_printf("line\n");
    PRT_Clear_Echo();
    PRT_printf("quiet\n");
    EXPECT_EQ(echo.text(), "line\n");  // page headers are never echoed
    EXPECT_EQ(Written(), "\f" + std::string(120, ' ') + "\n\nline\nquiet\n");
}

TEST_F(Print, TitlesPageNumbersAndShortPages) {
    PRT_Set_Page_Width(80);
    PRT_Set_Title("LEFT", "MIDDLE", "RIGHT", 100);
    PRT_Set_Header_Line(0, "head");
    PRT_Set_Page_Length(4);
    PRT_Page_Header();
    // The title and the header line use two of the four lines, so the third text line forces a new
    // page.
    PRT_printf("1\n2\n3\n");
    // the page number goes to column 75, where it cuts the title short
    std::string title = UTL_Sprintf("%-36s%-39s", "LEFT", "MIDDLE");
    std::string expected = UTL_Sprintf("\f%s    1\nhead\n1\n2\n\f%s    2\nhead\n3\n", title, title);
    EXPECT_EQ(Written(), expected);
}

TEST_F(Print, SuppressedOutputStillEchoes) {
    Captured_Stream echo;
    PRT_Suppress();
    PRT_Set_Echo(echo.file());
    PRT_Page_Header();
    PRT_printf("only echoed\n");
    PRT_Clear_Echo();
    EXPECT_EQ(echo.text(), "only echoed\n");
    EXPECT_EQ(Written(), "");
}

TEST_F(Print, InvocationEchoSections) {
    PRT_Echo_Init();
    PRT_Echo_Item(0, "MAIN.OBJ");
    PRT_Echo_Item(0, "LIB.LIB");
    PRT_Echo_Item(1, "main.abs");
    PRT_Echo_Item(-1, "");
    PRT_Echo_Item(2, "PRINT(main.m96)");
    PRT_Echo_Item(2, "PAGEWIDTH(80)");
    PRT_Echo_Item(-1, "\n");
    PRT_Echo_Print();
    EXPECT_EQ(Written(), "INPUT FILES: MAIN.OBJ, LIB.LIB\nOUTPUT FILE: main.abs\n"
                         "CONTROLS SPECIFIED IN INVOCATION COMMAND: \n   PRINT(main.m96) PAGEWIDTH(80)\n\n");
}

TEST_F(Print, InvocationEchoWrapsWholeWords) {
    PRT_Set_Page_Width(72);
    PRT_Set_Wrap(false, 3, ' ');
    PRT_Echo_Init();
    // Thirteen characters of heading and three items of 19 with their separators make 70; a fourth
    // item would pass column 72.
    for (int k = 0; k < 8; ++k) PRT_Echo_Item(0, "MODULE_NUMBER.OBJ");
    PRT_Echo_Item(-1, "\n");
    PRT_Echo_Print();
    EXPECT_EQ(Written(), "INPUT FILES: MODULE_NUMBER.OBJ, MODULE_NUMBER.OBJ, MODULE_NUMBER.OBJ, \n"
                         "   MODULE_NUMBER.OBJ, MODULE_NUMBER.OBJ, MODULE_NUMBER.OBJ, \n"
                         "   MODULE_NUMBER.OBJ, MODULE_NUMBER.OBJ\n\n");
}

// A character put after moving back shortens the line; what stood behind it is gone from the
// next line too, which starts all blank.
TEST_F(Print, ShortenedLineLeavesNothingForTheNext) {
    PRT_Put_String("ABCDEFGH");
    PRT_Tab(2);
    PRT_Put_Char('x');
    PRT_New_Line();
    // If D to G were still in the line buffer, this tab would uncover them in front of y.
    PRT_Tab(7);
    PRT_Put_Char('y');
    PRT_New_Line();
    PRT_printf("%s|%5d|\n", "long text formatted", 42);
    PRT_Tab(3);
    PRT_Put_Char('z');
    PRT_New_Line();
    EXPECT_EQ(Written(), "ABx\n       y\nlong text formatted|   42|\n   z\n");
}
