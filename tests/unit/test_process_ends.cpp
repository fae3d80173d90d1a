// The program itself, in processes of its own, ended by what it writes to or reads from: a
// closed pipe or a full device as standard output, a limit of file size or of memory, an endless
// command file. Every such run ends with a numbered message and status 1, and leaves no temporary
// file and no new output module behind; an earlier output stays as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_faults_support.h"

namespace {
const char* const MAIN_TEXT =
    "module  MAIN main\n"
    "segment CODE relocatable size=4 bytes=EF 00 00 F0\n"
    "public  START CODE+0\n"
    "end\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

struct Run_Setup {
    std::vector<std::string> words;       // after the program's name
    int                      in = -1;     // standard input, or /dev/null
    int                      out = -1;    // standard output, or a file of the scratch folder
    rlim_t                   file_size = RLIM_INFINITY;
    rlim_t                   address_space = RLIM_INFINITY;
    int                      seconds = 20;  // killed after that (a run that never ends fails)
};

struct Run_Result {
    int         status;  // exit status, 1000 + a signal that killed it, -1 when killed for time
    std::string out;     // standard output when it went to the scratch folder
    std::string err;
};

std::string Read_Back(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string          text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        for (int c; (c = getc(f)) != EOF;) text += static_cast<char>(c);
        fclose(f);
    }
    return text;
}

// Runs the program in the scratch folder (which is TMPDIR too).
Run_Result Run_Program(const Scratch& s, const Run_Setup& setup) {
    std::vector<std::string> words = {KELOR_PROGRAM};
    words.insert(words.end(), setup.words.begin(), setup.words.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string out_file = s.Path("stdout.txt"), err_file = s.Path("stderr.txt");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = setup.in >= 0 ? setup.in : open("/dev/null", O_RDONLY);
        int out = setup.out >= 0 ? setup.out : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(s.Path("").c_str()) != 0) _exit(120);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        struct rlimit size = {setup.file_size, setup.file_size}, space = {setup.address_space, setup.address_space};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(122);
        setenv("COPYRIGHT", "QUORIST", 1);
        execv(argv[0], argv.data());
        _exit(121);
    }
    int wstatus = 0, status = -1;
    for (int k = 0; k < setup.seconds * 100; ++k) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
            break;
        }
        usleep(10000);
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    Run_Result r{status, setup.out >= 0 ? "" : Read_Back(out_file), Read_Back(err_file)};
    unlink(out_file.c_str());
    unlink(err_file.c_str());
    return r;
}

// What a run that failed may leave: nothing but its inputs and the print file.
void Expect_Nothing_Left(const Scratch& s, const std::vector<std::string>& allowed) {
    for (const std::string& n : s.Names()) {
        bool ok = false;
        for (const std::string& a : allowed) ok = ok || n == a;
        EXPECT_TRUE(ok) << "left behind: " << n;
    }
}

struct Closed_Output_Case {
    const char*              what;
    std::vector<std::string> controls;
    bool                     print_file;  // a print file of the scratch folder is written
};

const Closed_Output_Case closed_output_cases[] = {
    {"the completion line", {"PRINT(out.m96)"}, true},
    {"the print file on the console", {"PRINT(:CO:)"}, false},
};

// Standard output is a pipe whose reader has gone: the write fails (no signal ends the run) and
// is the file layer's message for a failed write.
TEST(Process_Ends, ClosedPipeAsStandardOutputIsAFailedWrite) {
    for (const Closed_Output_Case& c : closed_output_cases) {
        Scratch s;
        s.Write("main.obj", Assembled(MAIN_TEXT));
        s.Write("out.abs", {'o', 'l', 'd'});
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);
        Run_Setup setup;
        setup.words = {"main.obj", "TO", "out.abs"};
        setup.words.insert(setup.words.end(), c.controls.begin(), c.controls.end());
        setup.out = pipe_fds[1];
        Run_Result r = Run_Program(s, setup);
        close(pipe_fds[1]);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "\n\nFATAL KELOR SYSTEM ERROR 32: Broken pipe\n") << c.what;
        EXPECT_EQ(s.Read("out.abs"), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.what;
        std::vector<std::string> allowed = {"main.obj", "out.abs"};
        if (c.print_file) allowed.push_back("out.m96");
        Expect_Nothing_Left(s, allowed);
    }
}

TEST(Process_Ends, FullDeviceAsStandardOutputIsAFailedWrite) {
    Scratch s;
    s.Write("main.obj", Assembled(MAIN_TEXT));
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full on this machine";
    Run_Setup setup;
    setup.words = {"main.obj", "TO", "out.abs", "NOPRINT"};
    setup.out = full;
    Run_Result r = Run_Program(s, setup);
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n\nFATAL KELOR SYSTEM ERROR 28: No space left on device\n");
    Expect_Nothing_Left(s, {"main.obj"});
}

// A file grows beyond the limit of file size: the signal that tells it ends the run as an
// interrupt does, and the unfinished module goes with the temporary files.
TEST(Process_Ends, FileSizeLimitEndsTheRunLikeAnInterrupt) {
    Scratch s;
    s.Write("main.obj", Assembled(MAIN_TEXT));
    s.Write("out.abs", {'o', 'l', 'd'});
    Run_Setup setup;
    setup.words = {"main.obj", "TO", "out.abs", "NOPRINT"};
    setup.file_size = 64;  // the module is some 200 bytes
    Run_Result r = Run_Program(s, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n\nFATAL KELOR ERROR: Interrupted by signal " + std::to_string(SIGXFSZ) + "\n");
    EXPECT_EQ(s.Read("out.abs"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    Expect_Nothing_Left(s, {"main.obj", "out.abs"});
}

// A child that writes count copies of the text (endlessly when count is 0, until the reader
// goes) and a line end to the returned descriptor's pipe; *writer is its pid.
int Feeding_Pipe(const std::string& text, size_t count, pid_t* writer) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(nullptr);
    *writer = fork();
    if (*writer == 0) {
        close(fds[0]);
        std::string block;
        while (block.size() < 65536) block += text;
        size_t per_block = block.size() / text.size();
        for (size_t sent = 0; count == 0 || sent < count;) {
            size_t n = count == 0 ? per_block : std::min(per_block, count - sent);
            if (write(fds[1], block.data(), n * text.size()) < 0) _exit(0);  // the reader has gone
            sent += n;
        }
        _exit(write(fds[1], "\n", 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    return fds[0];
}

struct Endless_Case {
    const char* what;
    std::string text;
    size_t      count;          // 0: endless
    rlim_t      address_space;  // RLIM_INFINITY: no limit
    const char* message;        // the start of standard error
};

// Standard input as the command file, fed by a child; the run must end with the message, status
// 1 and nothing left behind.
void Expect_Ended(const Endless_Case& c) {
    Scratch s;
    pid_t   writer = -1;
    int     in = Feeding_Pipe(c.text, c.count, &writer);
    ASSERT_GE(in, 0);
    Run_Setup setup;
    setup.words = {"&"};
    setup.in = in;
    setup.address_space = c.address_space;
    setup.seconds = 60;
    Run_Result r = Run_Program(s, setup);
    close(in);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.compare(0, strlen(c.message), c.message), 0) << c.what << ": " << r.err;
    Expect_Nothing_Left(s, {});
}

// An endless source of ordinary text (as "yes" writes it, a word a line) is no invocation:
// refused once it passes 256 MiB.
TEST(Process_Ends, EndlessCommandFileIsTooLong) {
    Expect_Ended({"an endless source of text", std::string(1000, 'y') + "\n", 0, RLIM_INFINITY,
                  "\n\nFATAL KELOR ERROR 230: Invocation line too long\n"});
}

// Memory that runs out while a command file is read is the memory manager's fatal message.
TEST(Process_Ends, CommandFileBeyondTheMemoryLimitIsAMemoryFatal) {
    if (UNDER_ASAN) GTEST_SKIP() << "the address sanitizer cannot run under a limit of memory";
    const Endless_Case cases[] = {
        {"an endless source of text", "y\n", 0, rlim_t{64} << 20, "\n\nFATAL MEMORY ERROR "},
        {"a word of 64 MB", "A", size_t{64} << 20, rlim_t{64} << 20, "\n\nFATAL MEMORY ERROR "},
    };
    for (const Endless_Case& c : cases) Expect_Ended(c);
}
}  // namespace
