// Faults that no input file can show: an input that changes between pass 1 and pass 2, and a run
// interrupted by a signal. The links run in process, phase by phase as the driver calls them, so
// that a test can act between two phases; the interrupted ones run in a child process.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/err.h"
#include "driver/kelor.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/ps1.h"
#include "locate/alc.h"
#include "resolve/itp.h"
#include "resolve/ps2.h"
#include "support/iom.h"
#include "support/sig.h"
#include "support/sys.h"
#include "test_faults_support.h"
#include "test_support.h"
#include "tools/common/asm.h"

namespace {
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

const char* const MAIN_TEXT =
    "module  MAIN main\n"
    "segment CODE relocatable size=4 bytes=EF 00 00 F0\n"
    "extern  HELPER\n"
    "fixup   CODE+1 word HELPER\n"
    "end\n";
const char* const HELPER_TEXT =
    "module  HELPER\n"
    "segment CODE relocatable size=2 bytes=F0 F0\n"
    "segment DATA relocatable size=2\n"
    "public  HELPER CODE+0\n"
    "end\n";


// The phases up to and including resolution, as the driver runs them.
void Link_Up_To_Pass_2(std::vector<std::string>& words) {
    std::vector<char*> argv = Argv(words);
    INV_Parse_Invocation(static_cast<int>(words.size()), argv.data());
    PS1_Pass1();
    ALC_Allocate();
    ITP_Resolve();
}

struct Change_Case {
    const char* what;
    void (*change)(const Scratch& s);
    const char* message;  // expected in the fatal line
};

// Pass 2 reads every included module again; what it finds then is not what pass 1 saw.
const Change_Case changes[] = {
    {"deleted", [](const Scratch& s) { unlink(s.Path("helper.obj").c_str()); },
     "FATAL KELOR ERROR 2: No such file or directory: "},
    {"emptied", [](const Scratch& s) { s.Write("helper.obj", {}); },
     "FATAL I/O ERROR 0: Unexpected end of file detected: "},
    {"cut in half",
     [](const Scratch& s) {
         std::vector<uint8_t> bytes = Assembled(HELPER_TEXT);
         bytes.resize(bytes.size() / 2);
         s.Write("helper.obj", bytes);
     },
     "FATAL I/O ERROR 0: Unexpected end of file detected: "},
    {"replaced by the main module", [](const Scratch& s) { s.Write("helper.obj", Assembled(MAIN_TEXT)); },
     "FATAL KELOR ERROR 254: Internal error, please report: ps2, "},
    {"replaced by a larger module of the same name",
     [](const Scratch& s) {
         s.Write("helper.obj", Assembled("module  HELPER\n"
                                         "segment CODE relocatable size=8 bytes=EF 00 00 F0 F0 F0 F0 F0\n"
                                         "segment DATA relocatable size=40\n"
                                         "extern  A\n"
                                         "extern  B\n"
                                         "public  HELPER CODE+6\n"
                                         "public  OTHER DATA+30\n"
                                         "fixup   CODE+1 word B\n"
                                         "end\n"));
     },
     "FATAL KELOR ERROR 254: Internal error, please report: ps2, "},
};

class Input_Changes_Between_Passes : public ::testing::TestWithParam<Change_Case> {};

TEST_P(Input_Changes_Between_Passes, EndsWithFatalMessageAndNoCollectionFile) {
    const Change_Case& c = GetParam();
    Scratch            s;
    s.Write("main.obj", Assembled(MAIN_TEXT));
    s.Write("helper.obj", Assembled(HELPER_TEXT));
    std::vector<std::string> words = {"kelor", s.Path("main.obj") + ",", s.Path("helper.obj"),
                                      "TO", s.Path("out.abs"), "NOPRINT"};
    KELOR_Start();
    Captured_Messages messages;
    int status = Exit_Status_Of([&] {
        Link_Up_To_Pass_2(words);
        c.change(s);
        PS2_Pass2();
    });
    SIG_Initialize();
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_NE(messages.text().find(c.message), std::string::npos) << c.what << ":\n" << messages.text();
    EXPECT_FALSE(s.Has_Collection_File()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Faults, Input_Changes_Between_Passes, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<Change_Case>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != '\0'; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The same link with nothing changed completes: the staged phases are the driver's.
TEST(Faults, StagedLinkWithoutChangeCompletes) {
    Scratch s;
    s.Write("main.obj", Assembled(MAIN_TEXT));
    s.Write("helper.obj", Assembled(HELPER_TEXT));
    std::vector<std::string> words = {"kelor", s.Path("main.obj") + ",", s.Path("helper.obj"),
                                      "TO", s.Path("out.abs"), "NOPRINT"};
    KELOR_Start();
    Captured_Messages messages;
    int status = Exit_Status_Of([&] {
        Link_Up_To_Pass_2(words);
        PS2_Pass2();
    });
    KELOR_Cleanup();
    SIG_Initialize();
    EXPECT_EQ(status, -1) << messages.text();
    EXPECT_EQ(messages.text(), "");
}

// Runs fn in a child process with standard error going to a file; returns the child's pid.
template <class F>
pid_t Child(const std::string& stderr_file, F fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    FILE* err = freopen(stderr_file.c_str(), "w", stderr);
    if (err == nullptr) _exit(3);
    fn();
    _exit(4);  // fn was to end the process itself
}

std::string Read_Text(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        for (int c = getc(f); c != EOF; c = getc(f)) text += static_cast<char>(c);
        fclose(f);
    }
    return text;
}

// The child's exit status, 1000 + the signal that killed it, or -1 when it did not end within
// five seconds (it is killed then, so a broken handler cannot hang the tests).
int Exit_Code_Of(pid_t pid) {
    int wstatus = 0;
    for (int k = 0; k < 500; ++k) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
        if (done < 0) return -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    return -1;
}

class Interrupted_Run : public ::testing::TestWithParam<int> {};

// A link that waits for its command file on standard input is interrupted from outside: the
// collection file it made at start-up is gone afterwards, and the status is 1.
TEST_P(Interrupted_Run, SignalFromOutsideDeletesCollectionFile) {
    int     number = GetParam();
    Scratch s;
    int     pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::string err_file = "/tmp/kelor-faults-stderr-" + std::to_string(getpid());
    pid_t       pid = Child(err_file, [&] {
        dup2(pipe_fds[0], STDIN_FILENO);
        close(pipe_fds[1]);
        std::vector<std::string> words = {"kelor", "&"};
        std::vector<char*>       argv = Argv(words);
        _exit(KELOR_Main(2, argv.data()) == 1 ? 5 : 6);  // reading standard input never ends
    });
    close(pipe_fds[0]);
    bool made = false;
    for (int k = 0; k < 500 && !made; ++k) {
        made = s.Has_Collection_File();
        if (!made) usleep(10000);
    }
    EXPECT_TRUE(made) << "the run never started";
    kill(pid, number);
    int code = Exit_Code_Of(pid);
    close(pipe_fds[1]);
    std::string text = Read_Text(err_file);
    unlink(err_file.c_str());
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("FATAL KELOR ERROR: Interrupted by signal " + std::to_string(number)), std::string::npos) << text;
    EXPECT_FALSE(s.Has_Collection_File());
}

// Interrupted after pass 2 under IXREF, when the work file holds the cross-reference records and
// the new module is written but not yet complete: both temporary files and the new module exist
// before the signal and none after it; the earlier output stays as it was.
TEST_P(Interrupted_Run, SignalAfterPass2DeletesTemporaryFilesAndTheUnfinishedOutput) {
    int     number = GetParam();
    Scratch s;
    s.Write("main.obj", Assembled(MAIN_TEXT));
    s.Write("helper.obj", Assembled(HELPER_TEXT));
    s.Write("out.abs", {'o', 'l', 'd'});
    std::string err_file = s.Path("stderr.txt");
    std::string names_file = s.Path("names.txt");
    pid_t       pid = Child(err_file, [&] {
        std::vector<std::string> words = {"kelor", s.Path("main.obj") + ",", s.Path("helper.obj"), "TO",
                                          s.Path("out.abs"), "PRINT(" + s.Path("out.m96") + ")", "IXREF"};
        // the work file goes to the current folder (unless an earlier test of this process fixed
        // it): tests running side by side must not share it
        if (chdir(s.Path("").c_str()) != 0) _exit(8);
        KELOR_Start();
        Exit_Status_Of([&] {
            Link_Up_To_Pass_2(words);
            PS2_Pass2();
        });
        FILE* names = fopen(names_file.c_str(), "w");
        fprintf(names, "%s\n%s\n", ERR_Message_File_Name(), IOM_Work_Name());
        fclose(names);
        if (access(ERR_Message_File_Name(), F_OK) != 0 || access(IOM_Work_Name(), F_OK) != 0) _exit(7);
        int temporaries = 0;  // the work file and the new module, both in this folder
        for (const std::string& n : s.Names())
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) ++temporaries;
        if (temporaries != 2) _exit(9);
        raise(number);
    });
    int         code = Exit_Code_Of(pid);
    std::string names = Read_Text(names_file);
    std::string text = Read_Text(err_file);
    ASSERT_EQ(code, 1) << text;
    size_t      cut = names.find('\n');
    std::string collection = names.substr(0, cut);
    std::string work = names.substr(cut + 1, names.size() - cut - 2);
    EXPECT_NE(access(collection.c_str(), F_OK), 0) << collection;
    EXPECT_NE(access(work.c_str(), F_OK), 0) << work;
    EXPECT_NE(text.find("Interrupted by signal"), std::string::npos) << text;
    for (const std::string& n : s.Names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    EXPECT_EQ(s.Read("out.abs"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    unlink(s.Path("out.m96").c_str());
}

// Every signal that would end the run is one: a user's interrupt or quit, a terminal that hangs
// up, a build tool's termination, a user signal or alarm, a limit of processor time or file size.
INSTANTIATE_TEST_SUITE_P(Faults, Interrupted_Run,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int>& param) {
                             const char* name = sigabbrev_np(param.param);
                             return std::string("SIG") + (name != nullptr ? name : "UNKNOWN");
                         });

// Outside a run nothing is caught: SIG_Initialize gives back the disposition from before.
TEST(Faults, SignalDispositionRestoredAfterRun) {
    struct sigaction before {}, after {};
    sigaction(SIGTERM, nullptr, &before);
    SIG_Install("/nonexistent/a", nullptr);
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    SIG_Initialize();
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
}  // namespace

namespace {
struct Overlay_Case {
    const char* what;
    std::string argument;
    bool        refused;  // fatal 237
};

std::string Nested(int levels) { return std::string(levels, '(') + "M0,M1" + std::string(levels, ')'); }

// With blanks between its words: no word of an invocation may be longer than 4096 bytes.
std::string Chain(int modules) {
    std::string text = "M0";
    for (int k = 1; k < modules; ++k) text += " -> M" + std::to_string(k);
    return text;
}

// The overlay description is parsed by recursion, and the overlay analysis walks its tree by
// recursion: its depth is limited (it once overflowed the stack at some 50000 levels).
TEST(Faults, OverlayDescriptionDepthIsLimited) {
    const Overlay_Case cases[] = {
        {"100000 levels of parentheses", "REGOVERLAY(" + Nested(100000) + ")", true},
        {"600 levels of parentheses", "DATAOVERLAY(" + Nested(600) + ")", true},
        {"400 levels of parentheses", "REGOVERLAY(" + Nested(400) + ")", false},
        {"a chain of 999 modules", "REGOVERLAY(" + Chain(999) + ")", false},
        {"a chain of 1000 modules", "REGOVERLAY(" + Chain(1000) + ")", true},
    };
    for (const Overlay_Case& c : cases) {
        Scratch                  s;
        std::vector<std::string> words = {"kelor", "a.obj", c.argument};
        std::vector<char*>       argv = Argv(words);
        KELOR_Start();
        Captured_Messages messages;
        int status = Exit_Status_Of([&] { INV_Read_Invocation(static_cast<int>(words.size()), argv.data()); });
        KELOR_Cleanup();
        SIG_Initialize();
        if (c.refused) {
            EXPECT_EQ(status, 1) << c.what;
            EXPECT_EQ(messages.text(), "\n\nFATAL KELOR ERROR 237: REGOVERLAY parameter too complex\n") << c.what;
        } else {
            EXPECT_EQ(status, -1) << c.what << ": " << messages.text();
        }
    }
}
}  // namespace
