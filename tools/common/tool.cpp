// tool.cpp: text inputs of the tools are plain host files, read here whole rather than through
// the file layer's record streams.
#include "tools/common/tool.h"

#include <cstdio>

#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

void TOOL_Start() {
    SYS_Initialize();
    SYS_Set_Message_Stream(stderr);
    IOM_Initialize();
    IOM_Start();
    MEM_Start();
    O96_Init();
}

int TOOL_Run(int (*work)(int argc, char** argv), int argc, char** argv) {
    int status = 1;
    try {
        TOOL_Start();
        status = work(argc, argv);
    } catch (const SYS_Exit_Request& request) {
        status = request.status != 0 ? request.status : 1;
    }
    fflush(stdout);
    return status;
}

bool TOOL_Read_Text(const char* name, std::string* text) {
    bool  console = std::string(name) == "-";
    FILE* f = console ? stdin : fopen(name, "rb");
    if (f == nullptr) return false;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
    bool ok = ferror(f) == 0;
    if (!console) fclose(f);
    return ok;
}
