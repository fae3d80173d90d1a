// invocation_run.h: one invocation under arbitrary text, for the invocation fuzzers: command-line
// words and a command file are read, checked and concluded, as the driver does before pass 1.
// Nothing is written: the print file is switched off before the conclusion, which would open it.
// Every run must end either normally or with a fatal message (SYS_Exit_Request), and leave no
// file but the command file behind, which is removed afterwards.
//
// Input layout: the words of the command line, one per line, then a NUL byte and the text of the
// command file "cmd.lnk" that follows them as "-f cmd.lnk" (no NUL: no command file). Words that
// would read standard input or another command file are dropped, so a run reads only what the
// fuzzer gave it.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/fil.h"
#include "invocation/inv.h"
#include "support/sig.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "driver/kelor.h"
#include "support/sys.h"

namespace fuzz_invocation {
inline bool Reads_Elsewhere(const std::string& word) {
    return word == "&" || word == "@" || word.compare(0, 2, "-f") == 0;
}

inline void Check_No_Temporaries() {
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

inline void Read_Invocation(std::vector<std::string>& words) {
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
}  // namespace fuzz_invocation

// One run of the input in the layout above, in the scratch folder of the target.
inline void Fuzz_Invocation_Run(const char* target, std::string_view text) {
    using namespace fuzz_invocation;
    if (Fuzz_Scratch_State().folder.empty()) {
        Fuzz_Make_Scratch(target);
        setenv("VANCLIB", "lib1;lib2", 1);
    }
    if (chdir(Fuzz_Scratch_State().folder.c_str()) != 0) abort();
    size_t                   nul = text.find('\0');
    std::string_view         line_part = text.substr(0, nul);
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
    try {
        Read_Invocation(words);
        KELOR_Cleanup();
    } catch (const SYS_Exit_Request&) {
    }
    SIG_Initialize();
    Check_No_Temporaries();
    unlink("cmd.lnk");
    if (fchdir(Fuzz_Scratch_State().home) != 0) abort();
}
