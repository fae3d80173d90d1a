// Unit tests of the input file list, the output and print names, the library directories and the
// path rules they rest on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "invocation/fil.h"
#include "invocation/inv.h"
#include "inv_support.h"
#include "link/idn.h"
#include "link/mod.h"
#include "locate/mdl.h"
#include "support/path.h"

namespace {
// Copies the result of PATH_Join and frees the buffer, so that a failing comparison leaks nothing.
std::string Joined(const char* base, const char* name) {
    char*       r = PATH_Join(base, name);
    std::string s = r;
    MEM_Free(r);
    return s;
}

struct Join_Case {
    const char* base;
    const char* name;
    const char* result;
};

TEST(PathJoin, RootsSeparatorsAndDotSegments) {
    // Each ".." removes one name before it, and one that finds none is kept: "a/b/" with
    // "../../../x" loses b, then a, and the third ".." stays, giving "../x". A rooted name
    // replaces the base's folders but keeps its drive or host, so "C:\a\" with "\x\y" gives
    // "C:/x/y". Results have forward slashes whatever the inputs used.
    const Join_Case cases[] = {
        {"C:\\tools\\bin\\", "../lib/", "C:/tools/lib/"},
        {"C:\\tools\\bin", "..\\lib\\", "C:/tools/lib/"},
        {"/opt/kelor/bin/", "../lib/", "/opt/kelor/lib/"},
        {"d1", "kb", "d1/kb"},
        {"d1/kb", "lib.lib", "d1/kb/lib.lib"},
        {"", "../lib/", "../lib/"},
        {"a/b/", "../../../x", "../x"},
        {"../", "../x", "../../x"},
        {"a/", "./b/./c", "a/b/c"},
        {"./", "../lib/", "./../lib/"},  // "." is no name that ".." could remove
        {"C:\\a\\", "\\x\\y", "C:/x/y"},
        {"C:\\a\\", "D:y", "D:y"},
        {"\\\\host\\share\\a\\", "\\z", "//host/z"},
        {"/usr/lib/", "/etc/x", "/etc/x"},
    };
    for (const Join_Case& c : cases) EXPECT_EQ(Joined(c.base, c.name), c.result) << c.base << " + " << c.name;
}

TEST(PathProgramDir, FromTheProgramPath) {
    // The program's own name is dropped before the join, so "/opt/kelor/bin/" and "../lib/" give
    // "/opt/kelor/lib/".
    char* dir = PATH_Program_Dir("/opt/kelor/bin/kelor", "kelor", "../lib/");
    EXPECT_STREQ(dir, "/opt/kelor/lib/");
    MEM_Free(dir);
    dir = PATH_Program_Dir("C:\\k\\bin\\kelor.exe", "kelor", "../lib/");
    EXPECT_STREQ(dir, "C:/k/lib/");
    MEM_Free(dir);
}

TEST(PathProgramDir, ABareNameIsSearchedAlongPath) {
    char        pattern[] = "/tmp/kelor-path-XXXXXX";
    std::string folder = mkdtemp(pattern);
    mkdir((folder + "/bin").c_str(), 0700);
    // The file is empty and gets no execute permission from fopen, so the search has to accept a
    // file that merely exists.
    FILE* f = fopen((folder + "/bin/kelor").c_str(), "wb");
    fclose(f);
    const char* old = getenv("PATH");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string saved = old != nullptr ? old : "";
    // The first entry does not exist and has to be passed over for the second to be reached.
    setenv("PATH", ("/no/such/dir:" + folder + "/bin").c_str(), 1);
    char* dir = PATH_Program_Dir("kelor", "kelor", "../lib/");
    // With an empty program path the second argument supplies the name to search for, hence the
    // same result.
    char* unnamed = PATH_Program_Dir("", "kelor", "../lib/");
    // PATH is put back before the clean-up, whose shell needs it to find rm.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(std::string(dir), folder + "/lib/");
    EXPECT_EQ(std::string(unnamed), folder + "/lib/");
    MEM_Free(dir);
    MEM_Free(unnamed);
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// Gives each test freshly started invocation tables, captured messages and a scratch folder of its
// own. The tables are shared by the whole process, so they are started again at the end too and no
// file names reach a later test.
class FileListTest : public ::testing::Test {
protected:
    Inv_Capture capture;
    std::string     folder;
    void SetUp() override {
        Start_Invocation_Tables();
        char pattern[] = "/tmp/kelor-fil-XXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override {
        // The folder may hold subdirectories made by Make_Dir, so it is removed recursively.
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        Start_Invocation_Tables();
    }
    void Make_Dir(const std::string& relative) { mkdir((folder + "/" + relative).c_str(), 0700); }
    // The parent folder must exist already, since fopen creates none; call Make_Dir first.
    std::string Make_File(const std::string& relative) {
        std::string path = folder + "/" + relative;
        FILE*       f = fopen(path.c_str(), "wb");
        fputs("x", f);
        fclose(f);
        return path;
    }
    // Returns a copy and frees the buffer that LIB_Find_File hands over, also when the name comes
    // back unchanged.
    std::string Found(const std::string& name) {
        char*       r = LIB_Find_File(name.c_str());
        std::string s = r;
        MEM_Free(r);
        return s;
    }
};

TEST_F(FileListTest, InputsKeepTheirOrderAndMayRepeat) {
    FIL_Add_Input("A.OBJ", FIL_SUB_PLAIN);
    FIL_Add_Input("B.LIB", FIL_SUB_LIST);
    FIL_Add_Input("A.OBJ", FIL_SUB_PUBLICSONLY);
    std::vector<std::string> seen;
    // The list has one current file, which FIL_First and FIL_Set_Next move; the getters take no
    // argument and answer for that file.
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next())
        seen.push_back(UTL_Sprintf("%s/%d", FIL_Get_Name(), FIL_Get_Sub_Type()));
    // The number after the slash is the sub type: 8 for plain, 4 for list and 12 for publics only.
    // The second A.OBJ is an entry of its own with its own type.
    EXPECT_EQ(seen, (std::vector<std::string>{"A.OBJ/8", "B.LIB/4", "A.OBJ/12"}));
    FIL_First();
    // The change applies to the current file, here the first A.OBJ, and FIL_Get_Mod_List then
    // answers with that file itself.
    FIL_Set_Type(FIL_SUB_LIST);
    EXPECT_EQ(FIL_Get_Sub_Type(), FIL_SUB_LIST);
    EXPECT_EQ(FIL_Get_Mod_List(), FIL_Get_Current());
}

TEST_F(FileListTest, OperationsWithoutACurrentFileAreInternalErrors) {
    // SetUp has just started the tables and no input was added, so there is no current file. The
    // fatal path arrives here as an exception, and its message names the function called.
    EXPECT_THROW(FIL_Get_Name(), SYS_Exit_Request);
    EXPECT_NE(capture.Text().find("FIL_Get_Name"), std::string::npos);
}

TEST_F(FileListTest, NamedFilesAreRefusedWhenTheNameIsTaken) {
    FIL_Add_Input("A.OBJ", FIL_SUB_PLAIN);
    // True means refused: the name is already in the list, even though it was entered for another
    // purpose.
    EXPECT_TRUE(FIL_Add_Named("A.OBJ", FIL_SUB_OUTPUT));
    EXPECT_FALSE(FIL_Add_Named("out.abs", FIL_SUB_OUTPUT));
    EXPECT_TRUE(FIL_Add_Named("out.abs", FIL_SUB_PRINT));
    EXPECT_STREQ(FIL_Output_Name(), "out.abs");
    // the bit bucket serves any number of purposes
    EXPECT_FALSE(FIL_Add_Named(":BB:", FIL_SUB_PRINT));
    EXPECT_FALSE(FIL_Add_Named(":bb:", FIL_SUB_PRINT));
    // The later naming replaces the earlier one, and the spelling is kept as given.
    EXPECT_STREQ(FIL_Print_Name(), ":bb:");
}

TEST_F(FileListTest, DefaultNamesFollowTheFirstInput) {
    // The dot in the folder name must not be taken for the start of the extension: only ".OBJ" is
    // replaced.
    FIL_Add_Input("DIR.X/A.OBJ", FIL_SUB_PLAIN);
    FIL_Add_Input("B.OBJ", FIL_SUB_PLAIN);
    FIL_Make_Default_Names();
    EXPECT_STREQ(FIL_Output_Name(), "DIR.X/A.abs");
    EXPECT_STREQ(FIL_Print_Name(), "DIR.X/A.m96");
    // no print file under NOPRINT, and a named output is kept
    Start_Invocation_Tables();
    INV_Settings_Edit().PRINT = false;
    // There is no extension to replace here, so one is appended.
    FIL_Add_Input("NOEXT", FIL_SUB_PLAIN);
    FIL_Make_Default_Names();
    EXPECT_STREQ(FIL_Output_Name(), "NOEXT.abs");
    EXPECT_EQ(FIL_Print_Name(), nullptr);
}

TEST_F(FileListTest, PrintToTheConsole) {
    FIL_Add_Named(":co:", FIL_SUB_PRINT);
    EXPECT_TRUE(FIL_Print_Is_Console());
    // The name :co: is still entered; switching PRINT off is enough to change the answer.
    INV_Settings_Edit().PRINT = false;
    EXPECT_FALSE(FIL_Print_Is_Console());
}

TEST_F(FileListTest, AnOutputThatIsAnInputUnderAnotherSpellingIsRefused) {
    std::string input = Make_File("a.obj");
    // The disk holds a.obj while the input is named A.OBJ, so the two names differ as text but
    // mean one file.
    FIL_Add_Input((folder + "/A.OBJ").c_str(), FIL_SUB_PLAIN);
    // FIL_Add_Named compares the names as text and accepts this one; the clash shows only in
    // FIL_Check_Conflicts, which therefore has to run after all names are entered.
    EXPECT_FALSE(FIL_Add_Named(input.c_str(), FIL_SUB_OUTPUT));
    EXPECT_THROW(FIL_Check_Conflicts(), SYS_Exit_Request);
    EXPECT_NE(capture.Text().find("File used in conflicting contexts: " + input), std::string::npos) << capture.Text();
}

TEST_F(FileListTest, PrintFileNamingTheOutputFileIsRefused) {
    std::string out = Make_File("out.abs");
    FIL_Add_Input("A.OBJ", FIL_SUB_PLAIN);
    FIL_Add_Named(out.c_str(), FIL_SUB_OUTPUT);
    // The extra "/./" makes another text for the same file, so it is accepted here and refused
    // below.
    FIL_Add_Named((folder + "/./out.abs").c_str(), FIL_SUB_PRINT);
    EXPECT_THROW(FIL_Check_Conflicts(), SYS_Exit_Request);
    // distinct files pass
    Start_Invocation_Tables();
    FIL_Add_Input("A.OBJ", FIL_SUB_PLAIN);
    FIL_Add_Named(out.c_str(), FIL_SUB_OUTPUT);
    FIL_Add_Named(":BB:", FIL_SUB_PRINT);
    // There is no expectation to state: an exception from this call would fail the test.
    FIL_Check_Conflicts();
}

// The dependency file is checked like the output and the print file: against every input, and
// against the other files written, under any spelling of one file on disk.
TEST_F(FileListTest, TheDependencyFileIsNoOtherFileOfTheLink) {
    std::string input = Make_File("a.obj"), out = Make_File("out.abs"), print = Make_File("out.m96");
    struct Case {
        std::string depend;
        const char* refused_name;  // null: accepted
    } cases[] = {
        {folder + "/./a.obj", "/./a.obj"},      // the input A.OBJ
        {folder + "/OUT.ABS", "/OUT.ABS"},      // the output, another spelling
        {folder + "//out.m96", "//out.m96"},    // the print file
        {folder + "/out.d", nullptr},
        {":BB:", nullptr},
    };
    for (const Case& c : cases) {
        // Names entered in one round would be refused as taken in the next, so every round starts
        // with empty tables.
        Start_Invocation_Tables();
        FIL_Add_Input((folder + "/A.OBJ").c_str(), FIL_SUB_PLAIN);
        ASSERT_FALSE(FIL_Add_Named(out.c_str(), FIL_SUB_OUTPUT));
        ASSERT_FALSE(FIL_Add_Named(print.c_str(), FIL_SUB_PRINT));
        ASSERT_FALSE(FIL_Add_Named(c.depend.c_str(), FIL_SUB_DEPENDENCY)) << c.depend;
        EXPECT_STREQ(FIL_Dependency_File()->name, c.depend.c_str());
        if (c.refused_name == nullptr) {
            FIL_Check_Conflicts();
            continue;
        }
        EXPECT_THROW(FIL_Check_Conflicts(), SYS_Exit_Request) << c.depend;
        // Each refused case has its own spelling in the message, so text captured in an earlier
        // round could not satisfy this search.
        std::string expected = "File used in conflicting contexts: " + folder + c.refused_name + "\n";
        EXPECT_NE(capture.Text().find(expected), std::string::npos) << capture.Text();
    }
    // a name already taken is refused at once, either way round
    EXPECT_TRUE(FIL_Add_Named(out.c_str(), FIL_SUB_DEPENDENCY));
    // The check above relied on the last round's tables, where out is still the output. The
    // reverse order needs tables in which x.d is entered first as the dependency file.
    Start_Invocation_Tables();
    ASSERT_FALSE(FIL_Add_Named("x.d", FIL_SUB_DEPENDENCY));
    EXPECT_TRUE(FIL_Add_Named("x.d", FIL_SUB_OUTPUT));
    EXPECT_TRUE(FIL_Add_Named("x.d", FIL_SUB_PRINT));
}

TEST_F(FileListTest, LibraryDirectoriesFromSearchlibVanclibAndTheProgram) {
    LIB_Add_Dir("first");
    // Semicolons and blanks both separate directories, and empty entries are dropped: this text
    // gives d1, d2 and d3.
    setenv("VANCLIB", "d1;d2  d3;;", 1);
    LIB_Complete_Dirs("/opt/kelor/bin/kelor");
    unsetenv("VANCLIB");
    std::vector<std::string> dirs;
    for (int k = 0; k < LIB_Dir_Count(); ++k) dirs.push_back(LIB_Dir(k));
    // The order is the search order: directories added by LIB_Add_Dir, then those of VANCLIB, then
    // the one derived from the program path.
    EXPECT_EQ(dirs, (std::vector<std::string>{"first", "d1", "d2", "d3", "/opt/kelor/lib/"}));
}

TEST_F(FileListTest, FindFileSearchesModelSubdirectoriesFirst) {
    MDL_Select(30);  // KB: subdirectories kb, bh
    // The subdirectories come from the selected model, so MDL_Select has to run first.
    MDL_Build_Lib_Subdirs();
    for (const char* d : {"d1", "d1/kb", "d1/bh", "d2", "d2/kb", "d2/bh"}) Make_Dir(d);
    LIB_Add_Dir((folder + "/d1").c_str());
    LIB_Add_Dir((folder + "/d2").c_str());
    // The files are made from the least preferred place to the most preferred, so each new one has
    // to win over all those already there.
    Make_File("d2/bh/lib.lib");
    EXPECT_EQ(Found("lib.lib"), folder + "/d2/bh/lib.lib");
    // The order of directories outranks the subdirectories: d1 itself comes before d2/bh.
    Make_File("d1/lib.lib");
    EXPECT_EQ(Found("lib.lib"), folder + "/d1/lib.lib");
    // Within one directory the model's subdirectories are tried before the directory itself, and
    // kb before bh.
    Make_File("d1/bh/lib.lib");
    EXPECT_EQ(Found("lib.lib"), folder + "/d1/bh/lib.lib");
    Make_File("d1/kb/lib.lib");
    EXPECT_EQ(Found("lib.lib"), folder + "/d1/kb/lib.lib");
    // a rooted name, a device and a name found nowhere stay as they are
    EXPECT_EQ(Found("/no/such.lib"), "/no/such.lib");
    EXPECT_EQ(Found(":CI:"), ":CI:");
    EXPECT_EQ(Found("none.lib"), "none.lib");
    EXPECT_EQ(Found(""), "");
}

TEST_F(FileListTest, DummyFileHoldsTheStackPseudoModule) {
    FIL_Make_Dummy();
    ASSERT_NE(FIL_Dummy_File(), nullptr);
    EXPECT_STREQ(FIL_Dummy_File()->name, "<Dummy>");
    EXPECT_EQ(FIL_Record(FIL_Dummy_File())->sub_type, FIL_SUB_DUMMY);
    ASSERT_NE(FIL_Stack_Module(), nullptr);
    EXPECT_STREQ(FIL_Stack_Module()->name, "STACK");
    // Makes the first module of the given file current, which for the dummy file is the STACK
    // module.
    MOD_Initialize_Control_S(FIL_Dummy_File());
    EXPECT_EQ(MOD_Get_Current(), FIL_Stack_Module());
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_CONTROL);
    // the dummy file is not an input
    FIL_First();
    EXPECT_TRUE(FIL_At_End());
}
}  // namespace
