// Two links of the same inputs write the same output module and print file: byte for byte when
// SOURCE_DATE_EPOCH fixes the date, and apart from the module header's date text when it does not.
// The program runs in processes of its own (addresses differ from run to run there, so an order
// that hung on them would show), and in process, where what one link leaves behind would show.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_faults_support.h"
#include "tests/fuzz/link_in_process.h"

namespace {
const char* const MAIN_TEXT =
    "module  MAIN main\n"
    "segment CODE relocatable size=6 bytes=EF 00 00 EF 00 00\n"
    "segment DATA relocatable size=2\n"
    "extern  HELPER\n"
    "extern  COUNT\n"
    "public  START CODE+0\n"
    "fixup   CODE+1 word HELPER\n"
    "fixup   CODE+4 word COUNT\n"
    "end\n";
const char* const LIB_TEXT =
    "library\n"
    "module  HELPER\n"
    "segment CODE relocatable size=2 bytes=F0 F0\n"
    "public  HELPER CODE+0\n"
    "end\n"
    "module  COUNTER\n"
    "segment DATA relocatable size=4\n"
    "public  COUNT DATA+2\n"
    "end\n";

struct Link_Result {
    int                  status;
    std::vector<uint8_t> output;
    std::vector<uint8_t> print;
};

// The same inputs and the same names each time: the print file names the output.
std::vector<std::string> Link_Words(const Scratch& s) {
    return {s.Path("main.obj") + ",", s.Path("rt.lib"), "TO", s.Path("app.abs"), "PRINT(" + s.Path("app.m96") + ")",
            "IXREF"};
}

Link_Result Link(const Scratch& s) {
    int status = LIP_Run(Link_Words(s));
    return Link_Result{status, s.Read("app.abs"), s.Read("app.m96")};
}

// The program itself, in the scratch folder, its output streams discarded.
Link_Result Link_In_Own_Process(const Scratch& s) {
    std::vector<std::string> words = {KELOR_PROGRAM};
    for (const std::string& w : Link_Words(s)) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(s.Path("").c_str()) != 0) _exit(120);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(121);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000;
    return Link_Result{status, s.Read("app.abs"), s.Read("app.m96")};
}

void Write_Inputs(const Scratch& s) {
    s.Write("main.obj", Assembled(MAIN_TEXT));
    s.Write("rt.lib", Assembled(LIB_TEXT));
}

// The date text of the output's module header: type, length word, then the module name and the
// translator byte, then the date as a name field.
size_t Date_Offset(const std::vector<uint8_t>& module) {
    if (module.size() < 4) return 0;
    size_t name_length = module[3];
    return 3 + 1 + name_length + 1;
}

std::string Date_Text(const std::vector<uint8_t>& module) {
    size_t at = Date_Offset(module);
    if (at == 0 || at >= module.size() || at + 1 + module[at] > module.size()) return "";
    return std::string(module.begin() + static_cast<long>(at) + 1, module.begin() + static_cast<long>(at) + 1 + module[at]);
}

// The module with its date text and the header's checksum (which covers the date) blanked.
std::vector<uint8_t> Without_Date(std::vector<uint8_t> module) {
    size_t at = Date_Offset(module);
    if (at == 0 || at >= module.size()) return module;
    for (size_t k = at + 1; k < at + 1 + module[at] && k < module.size(); ++k) module[k] = '?';
    size_t header_end = 3 + (module[1] | (module[2] << 8));
    if (header_end <= module.size()) module[header_end - 1] = 0;
    return module;
}

TEST(Determinism, SeparateRunsUnderSourceDateEpochWriteIdenticalFiles) {
    Scratch s;
    Write_Inputs(s);
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    Link_Result first = Link_In_Own_Process(s);
    Link_Result second = Link_In_Own_Process(s);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(Date_Text(first.output), "14-Nov-2023 22:13:20");
    EXPECT_FALSE(first.print.empty());
    EXPECT_EQ(first.output, second.output);
    EXPECT_EQ(first.print, second.print);
}

TEST(Determinism, SeparateRunsWithoutSourceDateEpochDifferOnlyInTheDate) {
    Scratch s;
    Write_Inputs(s);
    unsetenv("SOURCE_DATE_EPOCH");
    Link_Result first = Link_In_Own_Process(s);
    Link_Result second = Link_In_Own_Process(s);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(Date_Text(first.output).size(), 20u);
    EXPECT_EQ(Without_Date(first.output), Without_Date(second.output));
    EXPECT_EQ(first.print, second.print);
}

TEST(Determinism, InProcessRunsUnderSourceDateEpochWriteIdenticalFiles) {
    Scratch s;
    Write_Inputs(s);
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    Link_Result first = Link(s);
    Link_Result second = Link(s);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(Date_Text(first.output), "14-Nov-2023 22:13:20");
    EXPECT_FALSE(first.output.empty());
    EXPECT_FALSE(first.print.empty());
    EXPECT_EQ(first.output, second.output);
    EXPECT_EQ(first.print, second.print);
}

TEST(Determinism, InProcessRunsWithoutSourceDateEpochDifferOnlyInTheDate) {
    Scratch s;
    Write_Inputs(s);
    unsetenv("SOURCE_DATE_EPOCH");
    time_t      before = time(nullptr);
    Link_Result first = Link(s);
    Link_Result second = Link(s);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(Without_Date(first.output), Without_Date(second.output));
    EXPECT_EQ(first.print, second.print);
    // the date is the local time of the run, to the second
    char      expected[21];
    struct tm t {};
    localtime_r(&before, &t);
    strftime(expected, sizeof expected, "%d-%b-%Y", &t);
    EXPECT_EQ(Date_Text(first.output).substr(0, 11), expected);
    EXPECT_EQ(Date_Text(first.output).size(), 20u);
}

// Every link of a process starts from the driver's one start-up list: links under other controls
// before it (another model, a heap, another page width, no type check; an input that is missing,
// which ends that link in pass 1 with a fatal message and leaves its files open) change nothing in
// what it writes, which is what it writes in a process of its own.
TEST(Determinism, AnEarlierLinkOfTheProcessLeavesNothingBehind) {
    Scratch s;
    Write_Inputs(s);
    // an external that stays unresolved: numbered for the output and listed as unresolved
    s.Write("main.obj", Assembled("module  MAIN main\n"
                                  "segment CODE relocatable size=9 bytes=EF 00 00 EF 00 00 EF 00 00\n"
                                  "segment DATA relocatable size=2\n"
                                  "extern  HELPER\n"
                                  "extern  COUNT\n"
                                  "extern  NOWHERE\n"
                                  "public  START CODE+0\n"
                                  "fixup   CODE+1 word HELPER\n"
                                  "fixup   CODE+4 word COUNT\n"
                                  "fixup   CODE+7 word NOWHERE\n"
                                  "end\n"));
    Link_Result own = Link_In_Own_Process(s);
    ASSERT_EQ(own.status, 0);
    const std::vector<std::vector<std::string>> earlier = {
        {s.Path("main.obj") + ",", s.Path("rt.lib"), "TO", s.Path("other.abs"), "PRINT(" + s.Path("other.m96") + ")",
         "MODEL(NP)", "HEAP", "PAGEWIDTH(80)", "NOTYPECHECK", "STACKSIZE(+20)"},
        {s.Path("main.obj") + ",", s.Path("missing.obj") + ",", s.Path("rt.lib"), "TO", s.Path("other.abs"),
         "PRINT(" + s.Path("other.m96") + ")", "IXREF"},
    };
    for (const std::vector<std::string>& words : earlier) {
        int status = LIP_Run(words);
        Link_Result after = Link(s);
        ASSERT_EQ(after.status, 0) << words[3] << " (the earlier link ended with " << status << ")";
        EXPECT_EQ(after.output, own.output) << words[3];
        EXPECT_EQ(after.print, own.print) << words[3];
    }
    EXPECT_EQ(LIP_Run(earlier[1]), 1);  // the missing input: the fatal path did run
}

// A value that is no count of seconds the header's date can show ends the run before any file
// is written; the last second it can show is taken.
TEST(Determinism, SourceDateEpochTheDateCannotShowEndsTheRunBeforeAnyFile) {
    Scratch s;
    Write_Inputs(s);
    for (const char* value : {"yesterday", "-1", "1.5", " 1700000000", "253402300800", "99999999999999999999999"}) {
        setenv("SOURCE_DATE_EPOCH", value, 1);
        Link_Result result = Link(s);
        EXPECT_EQ(result.status, 1) << value;
        EXPECT_TRUE(result.output.empty()) << value;
        EXPECT_TRUE(result.print.empty()) << value;
    }
    setenv("SOURCE_DATE_EPOCH", "253402300799", 1);
    Link_Result last = Link(s);
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(last.status, 0);
    EXPECT_EQ(Date_Text(last.output), "31-Dec-9999 23:59:59");
}
}  // namespace
