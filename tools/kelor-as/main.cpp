// kelor-as: the object assembler's command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/iom.h"
#include "tools/common/asm.h"
#include "tools/common/tool.h"

namespace {
const TOOL_Info info = {
    "kelor-as",
    "Usage: kelor-as [-o OUT] INPUT\n",
    "Assembles the text form of OMF-96 records (see README.md, \"Object tools\") into an object file.\n"
    "The output defaults to INPUT without its last extension (main.obj.o96 -> main.obj).\n",
};

int Assemble(int argc, char** argv) {
    const char* input = nullptr;
    std::string output;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "-o") == 0 && k + 1 < argc) output = argv[++k];
        else if (input == nullptr && (argv[k][0] != '-' || argv[k][1] == '\0')) input = argv[k];
        else return TOOL_Usage_Error(std::string("unexpected argument '") + argv[k] + "'");
    }
    if (input == nullptr) return TOOL_Usage_Error("no input file");
    if (output.empty()) {
        std::string in = input;
        size_t      slash = in.find_last_of('/'), dot = in.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            return TOOL_Usage_Error(std::string(input) + " has no extension to drop; name the output with -o");
        output = in.substr(0, dot);
    }
    std::string text, error;
    if (!TOOL_Read_Text(input, &text)) return TOOL_Failure(std::string("cannot read ") + input);
    std::vector<uint8_t> bytes;
    if (!ASM_Assemble(text, &bytes, &error)) return TOOL_Failure(std::string(input) + ": " + error);
    FILE* out = IOM_Open_Write_Bin(output.c_str());
    IOM_Write_Block(out, bytes.data(), bytes.size());
    IOM_Close(out);
    return TOOL_OK;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Assemble, argc, argv); }
