// The invocation under arbitrary text that may be megabytes long: names of several MB, command
// files that pass the reader's limit of 256 MiB. The fuzzer's inputs stay short (its -max_len)
// because runs are written compactly: the byte 0xFF, then a byte whose low five bits give e,
// then a byte c stand for c repeated 2^e times (at most 2^24); a 0xFF with fewer than two bytes
// after it stands for itself. The expanded text has the layout of invocation_run.h.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/fuzz/invocation_run.h"

namespace {
// More than the reader takes from a command file, so that its limit is reached.
constexpr size_t MOST = (size_t{256} << 20) + (size_t{16} << 20);

std::string Expanded(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t k = 0; k < size && text.size() < MOST; ++k) {
        if (data[k] != 0xFF || k + 2 >= size) {
            text += static_cast<char>(data[k]);
            continue;
        }
        size_t count = size_t{1} << std::min(data[k + 1] & 0x1F, 24);
        text.append(std::min(count, MOST - text.size()), static_cast<char>(data[k + 2]));
        k += 2;
    }
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz_Invocation_Run("invlong", Expanded(data, size));
    return 0;
}
