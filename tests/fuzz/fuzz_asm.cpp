// The object assembler under arbitrary text: it either assembles or reports a line, nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/asm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string          text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out;
    std::string          error;
    ASM_Assemble(text, &out, &error);
    return 0;
}
