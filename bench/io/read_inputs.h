// read_inputs.h: the reading that the I/O floor and the bound of a link share: the list of input
// files, and every one of them opened, read whole through a buffered stream and closed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline bool Bench_Read_List(const char* list_name, std::vector<std::string>* names) {
    FILE* f = fopen(list_name, "r");
    if (f == nullptr) return false;
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names->push_back(name);
    }
    fclose(f);
    return true;
}

// Returns the bytes read, or -1 when a file cannot be read.
inline long long Bench_Read_All(const std::vector<std::string>& names, std::vector<char>* buffer) {
    long long total = 0;
    for (const std::string& name : names) {
        FILE* f = fopen(name.c_str(), "rb");
        if (f == nullptr) return -1;
        for (size_t n; (n = fread(buffer->data(), 1, buffer->size(), f)) > 0;) total += static_cast<long long>(n);
        fclose(f);
    }
    return total;
}
