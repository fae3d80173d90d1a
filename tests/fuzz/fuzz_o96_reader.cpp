// The reader under arbitrary bytes: every input must end either with a complete dump or with a
// fatal OMF-96 or I/O message (SYS_Exit_Request), never with a crash, a read out of bounds or a
// hang. The dumper drives every item reader of every record kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tools/common/dump.h"
#include "tools/common/tool.h"

namespace {
char* input_name = nullptr;
FILE* quiet = nullptr;

// The input file lives in the target's scratch folder, which goes when the run ends.
void Start() {
    TOOL_Start();
    quiet = fopen("/dev/null", "w");
    SYS_Set_Message_Stream(quiet);
    Fuzz_Make_Scratch("reader");
    FILE* f = IOM_Create_Temp(Fuzz_Scratch_State().folder.c_str(), "fz", "obj", &input_name);
    IOM_Close(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (input_name == nullptr) Start();
    try {
        FILE* f = IOM_Open_Write_Bin(input_name);
        IOM_Write_Block(f, data, size);
        IOM_Close(f);
        DMP_Dump_Text(input_name);
    } catch (const SYS_Exit_Request&) {
    }
    return 0;
}
