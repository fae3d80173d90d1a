// The invocation under arbitrary text (the layout of invocation_run.h), as the fuzzer gives it.
#include <cstdint>
#include <string_view>

#include "tests/fuzz/invocation_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz_Invocation_Run("inv", std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
