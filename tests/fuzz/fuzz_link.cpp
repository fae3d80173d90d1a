// A whole link of mutated inputs, in process: two object files and a library whose bytes come from
// the fuzzer, under one of a few fixed sets of controls. Every run must end with a status (the
// fatal path throws SYS_Exit_Request), leave no temporary file behind and change no input.
//
// Input layout: one byte choosing the controls, then A.OBJ, B.OBJ and C.LIB separated by the
// four bytes "KLSP" (an empty or missing part is no file). make_seeds.py writes seeds of this form.
// Each run works in a scratch folder of its own and returns to the fuzzer's folder afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/link_in_process.h"

namespace {
const char* const SEPARATOR = "KLSP";
const char* const FILES[3] = {"a.obj", "b.obj", "c.lib"};

// Each set also names the output and print files, so nothing is written outside the scratch folder.
const std::vector<std::vector<std::string>> CONTROLS = {
    {"TO", "out.abs", "PRINT(out.m96)"},
    {"TO", "out.abs", "PRINT(out.m96)", "IXREF"},
    {"TO", "out.abs", "NOPRINT", "OMF(1)"},
    {"TO", "out.abs", "PRINT(out.m96)", "MODEL(NT)", "IXREF"},
    {"TO", "out.abs", "PRINT(out.m96)", "OMF(0)", "NOTYPECHECK"},
    {"TO", "out.abs", "PRINT(out.m96)", "PURGE", "STACKSIZE(+20)"},
    {"TO", "out.abs", "PRINT(out.m96)", "ROM(2000H-7FFFH)", "RAM(100H-1FFFH)", "BOTTOMUP"},
    {"TO", "out.abs", "PRINT(out.m96)", "MODEL(NP)", "HEAP", "IXREF"},
};

void Start() {
    Fuzz_Make_Scratch("link");
    setenv("SOURCE_DATE_EPOCH", "0", 1);
    setenv("COPYRIGHT", "QUORIST", 1);
    setenv("VANCLIB", "", 1);
}

void Write_File(const char* name, std::string_view bytes) {
    FILE* f = fopen(name, "wb");
    if (f == nullptr) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    if (fclose(f) != 0) abort();
}

std::string Read_File(const char* name) {
    std::string text;
    FILE*       f = fopen(name, "rb");
    if (f == nullptr) return "<missing>";
    for (int c = getc(f); c != EOF; c = getc(f)) text += static_cast<char>(c);
    fclose(f);
    return text;
}

// A temporary file still there after the run is a fault of the run.
void Check_No_Temporaries() {
    DIR* d = opendir(".");
    if (d == nullptr) abort();
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        bool err_file = name.size() > 4 && name.substr(name.size() - 4) == ".err";
        bool work_file = name.size() > 6 && name.substr(0, 2) == "xx" && name.substr(name.size() - 4) == ".tmp";
        if (err_file || work_file) {
            fprintf(stderr, "temporary file left behind: %s\n", e->d_name);
            abort();
        }
    }
    closedir(d);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (Fuzz_Scratch_State().folder.empty()) Start();
    if (chdir(Fuzz_Scratch_State().folder.c_str()) != 0) abort();
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view parts[3];
    for (int k = 0; k < 3; ++k) {
        size_t cut = k < 2 ? rest.find(SEPARATOR) : std::string_view::npos;
        parts[k] = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + strlen(SEPARATOR));
    }
    for (int k = 0; k < 3; ++k) Write_File(FILES[k], parts[k]);

    // an empty part is left off the list: an empty input file would end every such link in pass 1
    std::vector<std::string> words;
    for (int k = 0; k < 3; ++k)
        if (!parts[k].empty()) words.push_back(words.empty() ? FILES[k] : std::string(",") + FILES[k]);
    const std::vector<std::string>& controls = CONTROLS[data[0] % CONTROLS.size()];
    words.insert(words.end(), controls.begin(), controls.end());
    int status = LIP_Run(words);
    if (status != 0 && status != 1) abort();

    Check_No_Temporaries();
    for (int k = 0; k < 3; ++k)
        if (Read_File(FILES[k]) != parts[k]) {
            fprintf(stderr, "input changed by the run: %s\n", FILES[k]);
            abort();
        }
    unlink("out.abs");
    unlink("out.m96");
    if (fchdir(Fuzz_Scratch_State().home) != 0) abort();
    return 0;
}
