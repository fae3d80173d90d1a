// io_floor.cpp: kelor-bench-io, the I/O floor of a link: every input file opened, read whole and
// closed, the list twice over (as the two passes read them), then an output file of the given
// size written. Buffered streams, as the linker's file layer uses; nothing else is done, so the
// time it takes is what no link of these inputs can undercut.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
bool Read_List(const char* list_name, std::vector<std::string>* names) {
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
long long Read_All(const std::vector<std::string>& names, std::vector<char>* buffer) {
    long long total = 0;
    for (const std::string& name : names) {
        FILE* f = fopen(name.c_str(), "rb");
        if (f == nullptr) return -1;
        for (size_t n; (n = fread(buffer->data(), 1, buffer->size(), f)) > 0;) total += static_cast<long long>(n);
        fclose(f);
    }
    return total;
}

bool Write_Output(const char* name, long long size, const std::vector<char>& buffer) {
    FILE* f = fopen(name, "wb");
    if (f == nullptr) return false;
    for (long long left = size; left > 0;) {
        size_t n = left < static_cast<long long>(buffer.size()) ? static_cast<size_t>(left) : buffer.size();
        if (fwrite(buffer.data(), 1, n, f) != n) {
            fclose(f);
            return false;
        }
        left -= static_cast<long long>(n);
    }
    return fclose(f) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("Usage: kelor-bench-io FILE-LIST OUTPUT-BYTES OUTPUT-FILE\n", stderr);
        return 2;
    }
    std::vector<std::string> names;
    if (!Read_List(argv[1], &names)) {
        fputs("kelor-bench-io: cannot read the file list\n", stderr);
        return 1;
    }
    std::vector<char> buffer(1 << 16, 0);
    long long first = Read_All(names, &buffer);
    long long second = Read_All(names, &buffer);
    if (first < 0 || second < 0 || !Write_Output(argv[3], atoll(argv[2]), buffer)) {
        fputs("kelor-bench-io: an input or the output failed\n", stderr);
        return 1;
    }
    fprintf(stdout, "%lld\n", first + second);
    return 0;
}
