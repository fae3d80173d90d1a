// kelor-as: the object assembler's command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/iom.h"
#include "support/sys.h"
#include "tools/common/asm.h"
#include "tools/common/asmcheck.h"
#include "tools/common/tool.h"

namespace {
// Assembles one text file into an object file. TOOL_Main calls Assemble, which reads the
// arguments, settles the output name, reads the text whole and has ASM_Assemble produce both the
// bytes and the facts that Report checks. The output is opened only after assembly and the checks
// have passed, so an error found earlier leaves an existing output alone.
const TOOL_Info info = {
    "kelor-as",
    "Usage: kelor-as [--strict] [-o OUT] INPUT\n",
    "Assembles the text form of OMF-96 records (see README.md, \"Object tools\") into an object file.\n"
    "The output defaults to INPUT without its last extension (main.obj.o96 -> main.obj).\n"
    "Contents a linker refuses or misplaces are warned about, as FILE:LINE: warning: ...: contents in\n"
    "a segment type that holds none, contents, fixups or publics beyond their segment, missing bytes.\n"
    "  --strict   such a finding is an error: status 1 and no output\n",
};

// The findings of the checks; true when the output may be written.
bool Report(const char* input, const std::vector<ASM_Fact>& facts, bool strict) {
    // All findings are printed before the verdict, so one strict run shows them all.
    std::vector<ASC_Finding> findings = ASC_Check(facts);
    for (const ASC_Finding& f : findings)
        SYS_Print(stderr, "%s:%d: %s: %s\n", input, f.line, strict ? "error" : "warning", f.text);
    return !strict || findings.empty();
}

int Assemble(int argc, char** argv) {
    const char* input = nullptr;
    std::string output;
    bool        strict = false;
    for (int k = 1; k < argc; ++k) {
        // A trailing -o without a value fails this test and, as it starts with '-', cannot be the
        // input, so it ends as an unexpected argument. A lone "-" does pass as the input.
        if (strcmp(argv[k], "-o") == 0 && k + 1 < argc) output = argv[++k];
        else if (strcmp(argv[k], "--strict") == 0) strict = true;
        else if (input == nullptr && (argv[k][0] != '-' || argv[k][1] == '\0')) input = argv[k];
        else return TOOL_Usage_Error(std::string("unexpected argument '") + argv[k] + "'");
    }
    if (input == nullptr) return TOOL_Usage_Error("no input file");
    if (output.empty()) {
        // Without an extension the stem would equal the input, and the object would overwrite its
        // own source. This also makes -o necessary when the input is "-".
        if (TOOL_Lower_Extension(input).empty())
            return TOOL_Usage_Error(std::string(input) + " has no extension to drop; name the output with -o");
        output = TOOL_Stem(input);
    }
    std::string text, error;
    if (!TOOL_Read_Text(input, &text)) return TOOL_Failure(std::string("cannot read ") + input);
    std::vector<uint8_t>  bytes;
    std::vector<ASM_Fact> facts;
    if (!ASM_Assemble(text, &bytes, &error, &facts)) return TOOL_Failure(std::string(input) + ": " + error);
    if (!Report(input, facts, strict)) return TOOL_FAILED;
    FILE* out = IOM_Open_Write_Bin(output.c_str());
    IOM_Write_Block(out, bytes.data(), bytes.size());
    IOM_Close(out);
    return TOOL_OK;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Assemble, argc, argv); }
