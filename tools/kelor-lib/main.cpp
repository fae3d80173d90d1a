// kelor-lib: the librarian's command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/sys.h"
#include "tools/common/lib.h"
#include "tools/common/tool.h"

namespace {
const char* const usage =
    "Usage: kelor-lib -o OUT.lib IN.obj...   build a library from the modules of the inputs\n"
    "       kelor-lib -t X.lib               list a library's modules, positions and publics\n";

int Librarian(int argc, char** argv) {
    std::string              output, listed;
    std::vector<std::string> inputs;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(argv[k], "-o") == 0 && k + 1 < argc) output = argv[++k];
        else if (strcmp(argv[k], "-t") == 0 && k + 1 < argc) listed = argv[++k];
        else if (argv[k][0] == '-') {
            SYS_Print(stderr, "kelor-lib: unexpected argument '%s'\n%s", argv[k], usage);
            return 1;
        } else inputs.push_back(argv[k]);
    }
    if (!listed.empty() && output.empty() && inputs.empty()) {
        LBR_List(listed.c_str(), stdout);
        return 0;
    }
    if (output.empty() || !listed.empty()) {
        SYS_Print(stderr, "%s", usage);
        return 1;
    }
    std::string error;
    if (LBR_Build(output.c_str(), inputs, &error)) return 0;
    SYS_Print(stderr, "kelor-lib: %s\n", error);
    return 1;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Run(Librarian, argc, argv); }
