// kelor-dump: prints an OMF-96 file in the object assembler's text form.
#include <cstdio>
#include <cstring>

#include "support/sys.h"
#include "tools/common/dis.h"
#include "tools/common/dump.h"
#include "tools/common/tool.h"

namespace {
const char* const usage =
    "Usage: kelor-dump FILE\n"
    "       kelor-dump -d|--disassemble FILE\n"
    "Prints every record of an OMF-96 object file or library in the text form that kelor-as reads;\n"
    "assembling the output gives the file back byte for byte. A malformed file ends with the\n"
    "reader's fatal message and status 1.\n"
    "With -d (--disassemble), lists the code segments as 80C196 instructions instead (see README.md,\n"
    "\"Disassembler and simulator\").\n";

int Dump(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc == 3 && (strcmp(argv[1], "-d") == 0 || strcmp(argv[1], "--disassemble") == 0)) {
        DIS_Print(argv[2], stdout);
        return 0;
    }
    if (argc != 2) {
        SYS_Print(stderr, "%s", usage);
        return 1;
    }
    DMP_Dump(argv[1], stdout);
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Run(Dump, argc, argv); }
