// kelor-as: the object assembler's command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/iom.h"
#include "support/sys.h"
#include "tools/common/asm.h"
#include "tools/common/tool.h"

namespace {
const char* const usage =
    "Usage: kelor-as [-o OUT] INPUT\n"
    "Assembles the text form of OMF-96 records (see README.md, \"Object tools\") into an object file.\n"
    "The output defaults to INPUT without its last extension (main.obj.o96 -> main.obj).\n";

int Assemble(int argc, char** argv) {
    const char* input = nullptr;
    std::string output;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(argv[k], "-o") == 0 && k + 1 < argc) output = argv[++k];
        else if (input == nullptr && (argv[k][0] != '-' || argv[k][1] == '\0')) input = argv[k];
        else {
            SYS_Print(stderr, "kelor-as: unexpected argument '%s'\n%s", argv[k], usage);
            return 1;
        }
    }
    if (input == nullptr) {
        SYS_Print(stderr, "kelor-as: no input file\n%s", usage);
        return 1;
    }
    if (output.empty()) {
        std::string in = input;
        size_t      slash = in.find_last_of('/'), dot = in.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            SYS_Print(stderr, "kelor-as: %s has no extension to drop; name the output with -o\n", input);
            return 1;
        }
        output = in.substr(0, dot);
    }
    std::string text, error;
    if (!TOOL_Read_Text(input, &text)) {
        SYS_Print(stderr, "kelor-as: cannot read %s\n", input);
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (!ASM_Assemble(text, &bytes, &error)) {
        SYS_Print(stderr, "kelor-as: %s: %s\n", input, error);
        return 1;
    }
    FILE* out = IOM_Open_Write_Bin(output.c_str());
    IOM_Write_Block(out, bytes.data(), bytes.size());
    IOM_Close(out);
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Run(Assemble, argc, argv); }
