// link_in_process.h: whole links run inside one process (fuzzers and fault tests). The driver's
// start of a link (KELOR_Start) closes what a fatal message of the last one left open and starts
// every table afresh, so that one run cannot leak into the next.
#pragma once
#include <string>
#include <vector>

#include "driver/kelor.h"

// argv[0] is "kelor"; the words follow. Returns the exit status of the whole run.
inline int LIP_Run(const std::vector<std::string>& words) {
    std::vector<std::string> copies = {"kelor"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    return KELOR_Main(static_cast<int>(copies.size()), argv.data());
}
