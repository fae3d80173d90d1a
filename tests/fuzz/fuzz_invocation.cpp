// The invocation under arbitrary text: command-line words and a command file from the fuzzer are
// read, checked and concluded, as the driver does before pass 1. Nothing is written: the print
// file is switched off before the conclusion, which would open it. Every run must end either
// normally or with a fatal message (SYS_Exit_Request), and leave no temporary file behind.
//
// Input layout: the words of the command line, one per line, then a NUL byte and the text of the
// command file "cmd.lnk" that follows them as "-f cmd.lnk" (no NUL: no command file). Words that
// would read standard input or another command file are dropped, so a run reads only what the
// fuzzer gave it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/fil.h"
#include "invocation/inv.h"
#include "support/sig.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/link_in_process.h"

namespace {
void Start() {
    Fuzz_Make_Scratch("inv");
    setenv("VANCLIB", "lib1;lib2", 1);
}

bool Reads_Elsewhere(const std::string& word) {
    return word == "&" || word == "@" || word.compare(0, 2, "-f") == 0;
}

void Check_No_Temporaries() {
    DIR* d = opendir(".");
    if (d == nullptr) abort();
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || name == "cmd.lnk") continue;
        fprintf(stderr, "file left behind: %s\n", e->d_name);
        abort();
    }
    closedir(d);
}

void Read_Invocation(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    KELOR_Start();
    INV_Read_Invocation(argc, argv.data());
    LIB_Complete_Dirs(argv[0]);
    INV_Settings_Edit().PRINT = false;
    INV_Conclude();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Fuzz_Scratch_State().folder.empty()) Start();
    if (chdir(Fuzz_Scratch_State().folder.c_str()) != 0) abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t           nul = text.find('\0');
    std::string_view line_part = text.substr(0, nul);
    std::vector<std::string> words = {"kelor"};
    for (size_t start = 0; start <= line_part.size();) {
        size_t      end = line_part.find('\n', start);
        std::string word(line_part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!word.empty() && !Reads_Elsewhere(word)) words.push_back(word);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (nul != std::string_view::npos) {
        FILE* f = fopen("cmd.lnk", "wb");
        if (f == nullptr) abort();
        std::string_view body = text.substr(nul + 1);
        if (!body.empty() && fwrite(body.data(), 1, body.size(), f) != body.size()) abort();
        if (fclose(f) != 0) abort();
        words.push_back("-f");
        words.push_back("cmd.lnk");
    }
    LIP_Reset();
    try {
        Read_Invocation(words);
        KELOR_Cleanup();
    } catch (const SYS_Exit_Request&) {
    }
    SIG_Initialize();
    Check_No_Temporaries();
    unlink("cmd.lnk");
    if (fchdir(Fuzz_Scratch_State().home) != 0) abort();
    return 0;
}
