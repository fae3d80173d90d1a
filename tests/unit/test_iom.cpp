// Unit tests of the file and device layer: devices, name checks, unique names, date text,
// extensions and the case-insensitive lookup of names read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/err.h"
#include "invocation/inv.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/sys.h"
#include "test_support.h"

namespace {
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelor-iom-XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_cwd_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        PATH_Set_Current_Dir((dir_ + "/").c_str());
        Start_Services();  // the file layer alone: its system errors have the support library's titles
    }
    void TearDown() override {
        SYS_Set_Message_Stream(nullptr);
        ASSERT_EQ(chdir(old_cwd_), 0);
        PATH_Set_Current_Dir(nullptr);
        free(old_cwd_);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void Write_File(const char* name, const char* text) {
        FILE* f = fopen(name, "w");
        fputs(text, f);
        fclose(f);
    }
    std::string dir_;
    char*       old_cwd_ = nullptr;
};
}  // namespace

TEST_F(Files, DevicesAndTheirRefusals) {
    EXPECT_EQ(IOM_Open_Write(":co:"), stdout);
    EXPECT_EQ(IOM_Open_Write(":CO:"), stdout);
    EXPECT_EQ(IOM_Open_Read("stdin"), stdin);
    FILE* null1 = IOM_Open_Write_Bin(":BB:");
    IOM_Close(null1);
    EXPECT_EQ(IOM_Open_Write(":bb:"), null1);  // the same null stream, still usable
    IOM_Write_Block(null1, "abc", 3);
    EXPECT_TRUE(IOM_Exists(":BB:"));
    EXPECT_FALSE(IOM_Is_Device("STDOUT"));
    struct Case {
        const char* name;
        bool        read;
        const char* expected;
    } cases[] = {
        {":BB:", true, "\n\nFATAL I/O ERROR 5: Cannot read from null device: :BB:\n"},
        {":CO:", true, "\n\nFATAL I/O ERROR 2: Cannot read from standard output: :CO:\n"},
        {":CI:", false, "\n\nFATAL I/O ERROR 1: Cannot write to standard input: :CI:\n"},
        {"ab:c.obj", false, "\n\nFATAL I/O ERROR 4: Filename not conform DOS standard: ab:c.obj\n"},
    };
    for (const Case& c : cases) {
        Captured_Messages captured;
        EXPECT_EQ(Exit_Status_Of([&] { c.read ? IOM_Open_Read(c.name) : IOM_Open_Write(c.name); }), 1) << c.name;
        EXPECT_EQ(captured.text(), c.expected);
    }
}

TEST_F(Files, NameChecksAcceptFoldersWithDotsAndDrives) {
    Write_File("a.obj", "x");
    EXPECT_TRUE(IOM_Exists("c:a.obj"));
    ASSERT_EQ(mkdir("dir.d", 0700), 0);
    Write_File("dir.d/a.obj", "y");
    EXPECT_TRUE(IOM_Exists("dir.d\\a.obj"));
    // several dots, and parts longer than eight letters: Linux names, read and written
    for (const char* name : {"a.b.obj", "app.v2.obj", "main.obj.o96", "dir.d/firmware.release.abs", "c:x..y"}) {
        FILE* out = IOM_Open_Write_Bin(name);
        IOM_Write_Block(out, "z", 1);
        IOM_Close(out);
        EXPECT_TRUE(IOM_Exists(name)) << name;
        FILE* in = IOM_Open_Read_Bin(name);
        EXPECT_EQ(IOM_Read_Byte(in), 'z') << name;
        IOM_Close(in);
        IOM_Delete(name);
        EXPECT_FALSE(IOM_Exists(name)) << name;
    }
    EXPECT_FALSE(IOM_Exists("missing.obj"));
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([] { IOM_Open_Read_Bin("missing.obj"); }), 1);
    EXPECT_EQ(captured.text(), "\n\nFATAL SYSTEM ERROR 2: No such file or directory: missing.obj\n");
}

TEST_F(Files, FoldedNamesAreFoundIgnoringCase) {
    ASSERT_EQ(mkdir("Lib", 0700), 0);
    Write_File("Lib/Main.obj", "main");
    FILE* f = IOM_Open_Read("LIB/MAIN.OBJ");
    char  buf[5] = {};
    IOM_Read_Block(f, buf, 4);
    IOM_Close(f);
    EXPECT_STREQ(buf, "main");
    // several spellings: the exact one wins, else the first in byte order
    Write_File("Lib/MAIN.obj", "MAIN");
    Write_File("Lib/main.obj", "low!");
    f = IOM_Open_Read("LIB/MAIN.OBJ");
    IOM_Read_Block(f, buf, 4);
    IOM_Close(f);
    EXPECT_STREQ(buf, "MAIN");
    f = IOM_Open_Read("Lib/main.obj");
    IOM_Read_Block(f, buf, 4);
    IOM_Close(f);
    EXPECT_STREQ(buf, "low!");
}

// Kept listings find what fresh lookups find, and forget what a file made or removed through the
// layer could change: its folder's listing and the lookups of its name.
TEST_F(Files, KeptListingsResolveAsFreshOnesUntilTheLayerChangesThem) {
    auto first_four = [](const char* name) {
        char  buf[5] = {};
        FILE* f = IOM_Open_Read(name);
        IOM_Read_Block(f, buf, 4);
        IOM_Close(f);
        return std::string(buf);
    };
    auto write_through_layer = [](const char* name, const char* text) {
        FILE* f = IOM_Open_Write_Bin(name);
        IOM_Write_Block(f, text, strlen(text));
        IOM_Close(f);
    };
    ASSERT_EQ(mkdir("Lib", 0700), 0);
    Write_File("Lib/main.obj", "low!");
    Write_File("Lib/Main.obj", "main");
    IOM_Keep_Listings(true);
    EXPECT_EQ(first_four("LIB/MAIN.OBJ"), "main");  // first in byte order
    EXPECT_EQ(first_four("Lib/main.obj"), "low!");  // the exact spelling wins
    EXPECT_TRUE(IOM_Exists("LIB/MAIN.OBJ"));
    EXPECT_FALSE(IOM_Exists("LIB/OTHER.OBJ"));
    // made behind the layer's back: the kept answers stand, also after writes of other names
    Write_File("Lib/MAIN.obj", "MAIN");
    Write_File("Lib/other.obj", "othr");
    write_through_layer("out.abs", "out!");
    EXPECT_EQ(first_four("LIB/MAIN.OBJ"), "main");
    EXPECT_FALSE(IOM_Exists("LIB/OTHER.OBJ"));
    // a file of such a name made through the layer is found, and its folder read afresh
    write_through_layer("Lib/MAIN.OBJ", "NEW!");
    EXPECT_EQ(first_four("LIB/MAIN.OBJ"), "NEW!");
    EXPECT_TRUE(IOM_Exists("lib/other.obj"));
    IOM_Delete("Lib/MAIN.OBJ");
    EXPECT_EQ(first_four("LIB/MAIN.OBJ"), "MAIN");
    IOM_Keep_Listings(false);
    Write_File("Lib/OTHER.obj", "OTHR");
    EXPECT_EQ(first_four("LIB/OTHER.OBJ"), "OTHR");  // not kept: read afresh
}

TEST_F(Files, EndOfFileIsFatalAndNamesTheFile) {
    Write_File("short.obj", "ab");
    FILE* f = IOM_Open_Read_Bin("short.obj");
    EXPECT_EQ(IOM_Read_Word(f), 0x6261);
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([&] { IOM_Read_Byte(f); }), 1);
    EXPECT_EQ(captured.text(), "\n\nFATAL I/O ERROR 0: Unexpected end of file detected: short.obj\n");
    IOM_Close(f);
}

TEST_F(Files, UniqueNamesDifferInTheirLastLetter) {
    char* a = IOM_Unique_Name(nullptr, "xx", ".tmp");
    char* b = IOM_Unique_Name(nullptr, "xx", ".tmp");
    ASSERT_EQ(strlen(a), 12u);
    EXPECT_EQ(std::string(a, 2), "xx");
    EXPECT_EQ(std::string(a + 8), ".tmp");
    EXPECT_EQ(std::string(a, 7), std::string(b, 7));
    EXPECT_EQ(b[7], a[7] + 1);
    char* c = IOM_Unique_Name("/some/dir", "ke", ".err");
    EXPECT_EQ(std::string(c).rfind("/some/dir/ke", 0), 0u);
    MEM_Free(a);
    MEM_Free(b);
    MEM_Free(c);
}

TEST_F(Files, TemporaryFilesAreCreatedExclusively) {
    char* name = nullptr;
    FILE* f = IOM_Create_Temp(dir_.c_str(), "ke", ".err", &name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(access(name, F_OK), 0);
    IOM_Close(f);
    // a name that is taken (here by a link planted in advance) is never opened through: the
    // next candidate is the name after this one, whose last letter is one further on
    char*       next = IOM_Unique_Name(dir_.c_str(), "ke", ".err");
    std::string planted = next;
    planted[planted.size() - 5] = static_cast<char>(planted[planted.size() - 5] + 1);
    std::string target = dir_ + "/target";
    Write_File(target.c_str(), "keep");
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    char* again = nullptr;
    FILE* g = IOM_Create_Temp(dir_.c_str(), "ke", ".err", &again);
    fputs("written", g);
    IOM_Close(g);
    EXPECT_NE(std::string(again), planted);
    FILE* t = fopen(target.c_str(), "r");
    char  buf[8] = {};
    ASSERT_EQ(fread(buf, 1, 7, t), 4u);
    fclose(t);
    EXPECT_STREQ(buf, "keep");
    MEM_Free(name);
    MEM_Free(next);
    MEM_Free(again);
}

TEST_F(Files, WorkFileIsDeletedQuietly) {
    IOM_Delete(":WORK:");  // never written: nothing reported
    FILE* w = IOM_Open_Write_Bin(":WORK:");
    IOM_Write_Byte(w, 7);
    IOM_Close(w);
    EXPECT_EQ(access(IOM_Work_Name(), F_OK), 0);
    FILE* r = IOM_Open_Read_Bin(":work:");
    EXPECT_EQ(IOM_Read_Byte(r), 7);
    IOM_Close(r);
    IOM_Delete(":WORK:");
    EXPECT_NE(access(IOM_Work_Name(), F_OK), 0);
}

TEST_F(Files, WorkFileOfAnotherRunIsNeverDeleted) {
    std::string other = IOM_Work_Name();  // another run in this folder got the same name first
    Write_File(other.c_str(), "theirs");
    EXPECT_FALSE(IOM_Exists(":WORK:"));
    IOM_Delete(":WORK:");  // this run never wrote it: the clean-up of a fatal exit leaves it alone
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
}

TEST_F(Files, WorkFileNameTakenByAnotherRunGivesWay) {
    std::string taken = IOM_Work_Name();
    Write_File(taken.c_str(), "other run");
    FILE* w = IOM_Open_Write_Bin(":WORK:");
    IOM_Write_Byte(w, 1);
    IOM_Close(w);
    EXPECT_NE(std::string(IOM_Work_Name()), taken);
    FILE* t = fopen(taken.c_str(), "r");
    char  buf[10] = {};
    ASSERT_EQ(fread(buf, 1, 9, t), 9u);
    fclose(t);
    EXPECT_STREQ(buf, "other run");
    IOM_Delete(":WORK:");
    EXPECT_NE(access(IOM_Work_Name(), F_OK), 0);
}

TEST_F(Files, SourceDateEpochIsSecondsTheDateTextCanShow) {
    struct Case {
        const char* value;  // null: unset
        const char* date;   // null: refused
    } cases[] = {
        {"0", "01-Jan-1970 00:00:00"},           {"253402300799", "31-Dec-9999 23:59:59"},
        {"0001709629623", "05-Mar-2024 09:07:03"}, {"253402300800", nullptr},
        {"99999999999999999999999", nullptr},    {"-1", nullptr},
        {"+1", nullptr},                         {"1.5", nullptr},
        {"12 ", nullptr},                        {"0x10", nullptr},
        {"yesterday", nullptr},
    };
    for (const Case& c : cases) {
        setenv("SOURCE_DATE_EPOCH", c.value, 1);
        const char* refused = IOM_Invalid_Date_Epoch();
        if (c.date == nullptr) {
            EXPECT_STREQ(refused, c.value);
            continue;
        }
        EXPECT_EQ(refused, nullptr) << c.value;
        char date[21];
        IOM_Date_Text(date);
        EXPECT_STREQ(date, c.date) << c.value;
    }
    // unset and empty: the local time
    for (bool empty : {false, true}) {
        if (empty) setenv("SOURCE_DATE_EPOCH", "", 1);
        else unsetenv("SOURCE_DATE_EPOCH");
        EXPECT_EQ(IOM_Invalid_Date_Epoch(), nullptr);
    }
    unsetenv("SOURCE_DATE_EPOCH");
}

TEST_F(Files, DateTextAndExtensions) {
    setenv("SOURCE_DATE_EPOCH", "1709629623", 1);  // 2024-03-05 09:07:03 UTC
    char date[21];
    IOM_Date_Text(date);
    EXPECT_STREQ(date, "05-Mar-2024 09:07:03");
    unsetenv("SOURCE_DATE_EPOCH");
    IOM_Date_Text(date);
    EXPECT_EQ(strlen(date), 20u);
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"A.OBJ", "abs", "A.abs"}, {"main", "abs", "main.abs"}, {"dir.x/prog", "m96", "dir.x/prog.m96"}, {"d.x\\P.OBJ", "m96", "d.x\\P.m96"},
        {":CO:", "m96", ":CO:"},   {":WORK:", "abs", ":WORK:"},
    };
    for (const Case& c : cases) {
        char* out = IOM_Set_Extension(c.name, c.ext);
        EXPECT_STREQ(out, c.expected);
        MEM_Free(out);
    }
    std::string long_name(253, 'n');
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([&] { IOM_Set_Extension(long_name.c_str(), "abs"); }), 1);
    EXPECT_NE(captured.text().find("FATAL I/O ERROR 3: Filename to long"), std::string::npos);
}

TEST_F(Files, SameFileWhateverTheSpelling) {
    Write_File("A.OBJ", "x");
    EXPECT_TRUE(IOM_Same_File("a.obj", "./A.OBJ"));
    EXPECT_FALSE(IOM_Same_File("a.obj", "b.obj"));
    EXPECT_FALSE(IOM_Same_File("a.obj", ":BB:"));
}

struct Same_Case {
    const char* a;
    const char* b;
    bool        same;
};

// One comparison for every check that a file written is no other file of the link: where each
// name lands, existing or not (folder resolved, last part ignoring case), or one file on disk.
TEST_F(Files, SameFileComparesWhereNamesLandWhetherTheFilesExistOrNot) {
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(symlink("sub", "lnk"), 0);          // a folder reached through a link
    ASSERT_EQ(symlink("x.abs", "p.m96"), 0);      // dangling: writing p.m96 makes x.abs
    ASSERT_EQ(symlink("p.m96", "q.m96"), 0);      // a chain of links to the same place
    ASSERT_EQ(symlink("loop2", "loop1"), 0);
    ASSERT_EQ(symlink("loop1", "loop2"), 0);
    Write_File("a.obj", "a");
    ASSERT_EQ(link("a.obj", "sub/hard.obj"), 0);  // another name of the same file
    Write_File("Main.obj", "m");
    Write_File("main.obj", "n");
    const Same_Case cases[] = {
        {"x.abs", "./x.abs", true},
        {"sub/../x.abs", "x.abs", true},
        {"x.abs", "X.ABS", true},
        {"x.abs", "y.abs", false},
        {"p.m96", "x.abs", true},
        {"q.m96", "X.abs", true},
        {"lnk/x.abs", "sub/x.abs", true},
        {"lnk/../x.abs", "x.abs", true},  // ".." of a name is taken as written, before links
        {"sub/x.abs", "x.abs", false},
        {"missing/x.abs", "missing/X.ABS", true},
        {"missing/x.abs", "other/x.abs", false},
        {"sub/hard.obj", "A.OBJ", true},
        {"MAIN.OBJ", "main.obj", true},
        {"Main.obj", "main.obj", true},  // two files, but names read are found ignoring case
        {"loop1", "./loop1", true},
        {"a.obj", ":BB:", false},
        {":CO:", "stdout", false},
    };
    for (bool keep : {false, true}) {
        IOM_Keep_Listings(keep);
        for (const Same_Case& c : cases) {
            EXPECT_EQ(IOM_Same_File(c.a, c.b), c.same) << c.a << " " << c.b << (keep ? " (kept)" : "");
            EXPECT_EQ(IOM_Same_File(c.b, c.a), c.same) << c.b << " " << c.a << (keep ? " (kept)" : "");
        }
    }
    IOM_Keep_Listings(false);
    EXPECT_TRUE(IOM_Names_A_File("A.OBJ"));
    EXPECT_TRUE(IOM_Names_A_File(":CI:"));
    EXPECT_FALSE(IOM_Names_A_File("p.m96"));
}

std::string Text_Of(const char* name) {
    std::string text;
    if (FILE* f = fopen(name, "rb")) {
        for (int c; (c = getc(f)) != EOF;) text += static_cast<char>(c);
        fclose(f);
    }
    return text;
}

// The temporary files in the current folder.
int Temporaries() {
    int n = 0;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

void Write_Staged(const char* name, const char* text) {
    FILE* f = IOM_Open_Staged(name);
    IOM_Write_Block(f, text, strlen(text));
    IOM_Close(f);
}

// The output is written beside the file it replaces and takes its name only when committed; the
// replaced file's mode stays, a new file gets the usual one, a link at the name stays a link.
TEST_F(Files, StagedOutputTakesItsNameOnlyWhenCommitted) {
    Write_File("out.abs", "earlier");
    ASSERT_EQ(chmod("out.abs", 0640), 0);
    Write_Staged("out.abs", "new");
    EXPECT_EQ(Text_Of("out.abs"), "earlier");
    EXPECT_EQ(Temporaries(), 1);
    IOM_Commit_Staged();
    EXPECT_EQ(Text_Of("out.abs"), "new");
    EXPECT_EQ(Temporaries(), 0);
    struct stat st {};
    ASSERT_EQ(stat("out.abs", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    mode_t mask = umask(022);
    umask(mask);
    Write_Staged("fresh.abs", "made");
    IOM_Commit_Staged();
    ASSERT_EQ(stat("fresh.abs", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(symlink("sub/real.abs", "lnk.abs"), 0);
    Write_Staged("lnk.abs", "through");
    EXPECT_EQ(Temporaries(), 0);  // beside the link's end, in sub/
    IOM_Commit_Staged();
    ASSERT_EQ(lstat("lnk.abs", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Text_Of("sub/real.abs"), "through");
    IOM_Commit_Staged();  // nothing staged: nothing happens
    EXPECT_EQ(Text_Of("sub/real.abs"), "through");
}

// A run that ends before the commit deletes the new file; the earlier one stays as it was.
TEST_F(Files, RemovedStagedOutputLeavesTheEarlierFile) {
    Write_File("out.abs", "earlier");
    FILE* f = IOM_Open_Staged("out.abs");
    IOM_Write_Block(f, "half", 4);
    IOM_Remove_Staged();
    EXPECT_EQ(Temporaries(), 0);
    IOM_Write_Block(f, "more", 4);  // the stream stays its owner's to close
    IOM_Close(f);
    IOM_Commit_Staged();
    EXPECT_EQ(Text_Of("out.abs"), "earlier");
}

// A FIFO (like a device) is written directly: nothing is made beside it, nothing renamed.
TEST_F(Files, StagedOutputToAFifoIsWrittenDirectly) {
    ASSERT_EQ(mkfifo("pipe.abs", 0600), 0);
    int reader = open("pipe.abs", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Write_Staged("pipe.abs", "abc");
    EXPECT_EQ(Temporaries(), 0);
    IOM_Commit_Staged();
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    close(reader);
    struct stat st {};
    ASSERT_EQ(lstat("pipe.abs", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The dependency file's kind of staged file takes the name itself: a link there is replaced, not
// written through; the new file has the usual mode of a new file, even over a read-only one; until
// the commit the earlier file stays, and a removal before it leaves that file as it was.
TEST_F(Files, StagedReplacingTakesTheNameItself) {
    auto write = [](const char* name, const char* text) {
        FILE* f = IOM_Open_Staged_Replacing(name);
        IOM_Write_Block(f, text, strlen(text));
        IOM_Close(f);
    };
    mode_t mask = umask(022);
    umask(mask);
    Write_File("real.d", "earlier");
    ASSERT_EQ(symlink("real.d", "lnk.d"), 0);
    write("lnk.d", "rule");
    EXPECT_EQ(Temporaries(), 1);
    EXPECT_EQ(Text_Of("lnk.d"), "earlier");
    IOM_Commit_Staged();
    struct stat st {};
    ASSERT_EQ(lstat("lnk.d", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(Text_Of("lnk.d"), "rule");
    EXPECT_EQ(Text_Of("real.d"), "earlier");

    ASSERT_EQ(chmod("real.d", 0400), 0);
    write("real.d", "again");
    IOM_Remove_Staged();
    EXPECT_EQ(Temporaries(), 0);
    EXPECT_EQ(Text_Of("real.d"), "earlier");
    write("real.d", "again");
    IOM_Commit_Staged();
    ASSERT_EQ(stat("real.d", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(Text_Of("real.d"), "again");
    EXPECT_EQ(Temporaries(), 0);
}

TEST_F(Files, LoadReadsARegularFileWholeAndClosesIt) {
    Write_File("lib.obj", "0123456789");
    IOM_File_Image image;
    IOM_Load("LIB.OBJ", &image);  // folded as input names are, found ignoring case
    EXPECT_EQ(image.size, 10u);
    EXPECT_EQ(image.start, 0u);
    EXPECT_EQ(image.stream, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "0123456789");
    EXPECT_TRUE(IOM_Image_Has(&image, 10));
    EXPECT_FALSE(IOM_Image_Has(&image, 11));
    // the storage is reused, the contents are the new file's
    Write_File("b.obj", "xy");
    IOM_Load("b.obj", &image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "xy");
    IOM_Free_Image(&image);
}

TEST_F(Files, LoadReportsAMissingFileAndAReadPastTheEndAsAStreamWould) {
    IOM_File_Image image;
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([&] { IOM_Load("none.obj", &image); }), 1);
    EXPECT_NE(captured.text().find("none.obj"), std::string::npos) << captured.text();
    Write_File("short.obj", "ab");
    IOM_Load("short.obj", &image);
    Captured_Messages eof;
    EXPECT_EQ(Exit_Status_Of([&] { IOM_End_Of_File(image.name.c_str()); }), 1);
    EXPECT_EQ(eof.text(), "\n\nFATAL I/O ERROR 0: Unexpected end of file detected: short.obj\n");
    IOM_Free_Image(&image);
}

// A device has no size to read whole: it stays open and is read only as far as it is asked for.
TEST_F(Files, LoadReadsWhatIsNoRegularFileOnDemand) {
    IOM_File_Image image;
    IOM_Load("/dev/zero", &image);
    ASSERT_NE(image.stream, nullptr);
    EXPECT_EQ(image.size, 0u);
    EXPECT_TRUE(IOM_Image_Has(&image, 3));
    EXPECT_EQ(image.size, 3u);
    EXPECT_EQ(image.bytes[2], 0);
    IOM_Unload(&image);
    EXPECT_EQ(image.stream, nullptr);
    IOM_Free_Image(&image);
}

// The descriptor of an existence test serves the load right after it, but never a file that has
// been deleted (or made) through the layer since.
TEST_F(Files, ExistenceTestHandsItsDescriptorOnlyToTheSameFile) {
    IOM_Keep_Listings(true);
    Write_File("a.obj", "AAAA");
    Write_File("b.obj", "BBBB");
    IOM_File_Image image;
    ASSERT_TRUE(IOM_Exists("A.OBJ"));
    IOM_Load("B.OBJ", &image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "BBBB");
    ASSERT_TRUE(IOM_Exists("A.OBJ"));
    IOM_Load("A.OBJ", &image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "AAAA");
    ASSERT_TRUE(IOM_Exists("b.obj"));
    IOM_Delete("b.obj");
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([&] { IOM_Load("b.obj", &image); }), 1);
    EXPECT_NE(captured.text().find("b.obj"), std::string::npos) << captured.text();
    IOM_Keep_Listings(false);
    IOM_Free_Image(&image);
}

// The identity of the first name is kept between comparisons, but not past a file this layer
// makes: a new output file that an input was then linked to is seen to be that input.
TEST_F(Files, SameFileSeesAnOutputMadeSinceTheLastComparison) {
    IOM_Keep_Listings(true);
    Write_File("a.obj", "a");
    EXPECT_FALSE(IOM_Same_File("out.abs", "a.obj"));  // no output yet
    FILE* out = IOM_Open_Write("out.abs");
    IOM_Close(out);
    ASSERT_EQ(link("out.abs", "b.obj"), 0);
    EXPECT_TRUE(IOM_Same_File("out.abs", "b.obj"));
    EXPECT_FALSE(IOM_Same_File("out.abs", "a.obj"));
    // an input's kept identity goes when the layer deletes a file of its name
    IOM_Delete("a.obj");
    ASSERT_EQ(link("out.abs", "a.obj"), 0);
    EXPECT_TRUE(IOM_Same_File("out.abs", "A.OBJ"));
    EXPECT_TRUE(IOM_Same_File("out.abs", "a.obj"));
    IOM_Keep_Listings(false);
}

// Files written go through a buffer of the layer's own, larger than a block: contents longer than
// it arrive whole, and a discarded stream releases it as a closed one does.
TEST_F(Files, LongWritesArriveWholeThroughTheLayersBuffer) {
    std::string text;
    for (int k = 0; k < 30000; ++k) text += static_cast<char>('a' + k % 26);
    FILE* f = IOM_Open_Write_Bin("long.abs");
    IOM_Write_Block(f, text.data(), text.size());
    IOM_Write_Byte(f, '!');
    IOM_Close(f);
    FILE*       r = fopen("long.abs", "rb");
    std::string back;
    for (int c; (c = getc(r)) != EOF;) back += static_cast<char>(c);
    fclose(r);
    EXPECT_EQ(back, text + "!");
    FILE* d = IOM_Open_Write("discarded.m96");
    IOM_Write_Block(d, text.data(), 5000);
    IOM_Discard(d);
    EXPECT_EQ(IOM_Stream_Name(d), nullptr);
}

// Names from several folders, one of them missing, in turns: each is resolved in its own folder.
TEST_F(Files, NamesOfSeveralFoldersInTurnsResolveEachInItsOwn) {
    ASSERT_EQ(mkdir("Src", 0700), 0);
    ASSERT_EQ(mkdir("Lib", 0700), 0);
    Write_File("Src/a.obj", "srcA");
    Write_File("Lib/b.obj", "libB");
    IOM_Keep_Listings(true);
    EXPECT_TRUE(IOM_Exists("SRC/A.OBJ"));
    EXPECT_FALSE(IOM_Exists("NONE/A.OBJ"));
    EXPECT_FALSE(IOM_Exists("SRC/B.OBJ"));
    EXPECT_TRUE(IOM_Exists("LIB/B.OBJ"));
    EXPECT_FALSE(IOM_Exists("NONE/B.OBJ"));
    EXPECT_FALSE(IOM_Exists("LIB/A.OBJ"));
    IOM_File_Image image;
    IOM_Load("SRC/A.OBJ", &image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "srcA");
    IOM_Load("LIB/B.OBJ", &image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.bytes), image.size), "libB");
    IOM_Free_Image(&image);
    IOM_Keep_Listings(false);
}
