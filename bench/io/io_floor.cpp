// io_floor.cpp: kelor-bench-io, the I/O floor of a link: every input file opened, read whole and
// closed, the list twice over (as the two passes read them), then an output file of the given
// size written. Buffered streams, as the linker's file layer uses; nothing else is done, so the
// time it takes is what no link of these inputs can undercut.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_inputs.h"

namespace {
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
    if (!Bench_Read_List(argv[1], &names)) {
        fputs("kelor-bench-io: cannot read the file list\n", stderr);
        return 1;
    }
    std::vector<char> buffer(1 << 16, 0);
    long long first = Bench_Read_All(names, &buffer);
    long long second = Bench_Read_All(names, &buffer);
    if (first < 0 || second < 0 || !Write_Output(argv[3], atoll(argv[2]), buffer)) {
        fputs("kelor-bench-io: an input or the output failed\n", stderr);
        return 1;
    }
    fprintf(stdout, "%lld\n", first + second);
    return 0;
}
