// fuzz_scratch.h: the scratch folder of one whole fuzzer run, where its links write; TMPDIR points
// into it, and it is removed when the run ends (after a crash it stays, with the input that did it).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

struct Fuzz_Scratch {
    std::string folder;
    int         home = -1;  // the fuzzer's own folder: its corpus and artifact paths may be relative
};

inline Fuzz_Scratch& Fuzz_Scratch_State() {
    static Fuzz_Scratch scratch;
    return scratch;
}

inline void Fuzz_Remove_Scratch() {
    const std::string& folder = Fuzz_Scratch_State().folder;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder.c_str());
}

// Makes the folder (named after the target) on the first call.
inline void Fuzz_Make_Scratch(const char* target) {
    Fuzz_Scratch& s = Fuzz_Scratch_State();
    if (!s.folder.empty()) return;
    const char*       tmp = getenv("TMPDIR");
    std::string       pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-" + target + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    s.home = open(".", O_RDONLY | O_DIRECTORY);
    if (s.home < 0 || mkdtemp(buffer.data()) == nullptr) abort();
    s.folder = buffer.data();
    atexit(Fuzz_Remove_Scratch);
    setenv("TMPDIR", s.folder.c_str(), 1);
}
