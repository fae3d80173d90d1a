// kelor.cpp: the driver reads like a table of contents: the informational options, the start-up
// of services and tables in their fixed order, then the phases of a link, each exactly once.
// Every run ends here: normally with the completion status, or through SYS_Exit after a fatal
// message (the reporter has already run KELOR_Cleanup then).
#include "driver/kelor.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/err.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "print/pp2.h"
#include "print/prt.h"
#include "resolve/exp_tree.h"
#include "resolve/itp.h"
#include "resolve/ps2.h"
#include "support/bin_tree.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sig.h"
#include "support/sys.h"
#include "types/br.h"

#ifndef KELOR_VERSION_TEXT
#define KELOR_VERSION_TEXT "?.?"
#endif
#ifndef KELOR_REVISION_TEXT
#define KELOR_REVISION_TEXT "0"
#endif

const char* const KELOR_TITLE = "QUORIST 80C196 relocater/linker";
const char* const KELOR_NOTICE = "Copyright (c) the kelor developers. Free to use, copy and change.";
const char* const KELOR_VERSION = KELOR_VERSION_TEXT[0] != '\0' ? KELOR_VERSION_TEXT : "?.?";
const char* const KELOR_REVISION = KELOR_REVISION_TEXT[0] != '\0' ? KELOR_REVISION_TEXT : "0";
const char* const KELOR_BUILD = "186";
const char* const KELOR_FAMILY = "MCS-96";

namespace {
struct KELOR_State {
    int exit_status = 0;
    int cleanup_guard = 0;
};
KELOR_State kelor;

const char* const usage_pieces[] = {
    "\nUsage:     kelor [options] <file-list> [TO <out-file>] [<control>]...\n\n",
    "    options are:\n\n",
    "        -V     display version information\n",
    "        -?     this help information\n\n",
    "    where <control> is one of:\n\n",
    "    <file-list> = {file[(module[,...])]} [,...]\n",
    "    <module list> = {module} [,...]\n",
};

// The brand word in COPYRIGHT keeps the banner and notice quiet (build systems that run the
// linker often ask for that).
bool Banner_Wanted(bool informational) {
    const char* copyright = getenv("COPYRIGHT");
    return informational || copyright == nullptr || strcmp(copyright, "QUORIST") != 0;
}

void Write_Banner() {
    std::string notice = KELOR_NOTICE;
    while (!notice.empty() && notice.back() == ' ') notice.pop_back();
    int width = static_cast<int>(std::max(strlen(KELOR_TITLE), notice.size())) + 3;
    SYS_Print(stderr, "%-*sv%sr%s Build %s\n", width, KELOR_TITLE, KELOR_VERSION, KELOR_REVISION, KELOR_BUILD);
    SYS_Print(stderr, "%-*s\n", width, KELOR_NOTICE);
}

// Steps 1 to 5: the informational options. True when the run ends here.
bool Front_End(int argc, char** argv) {
    bool version = false, help = false;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "-V") == 0) version = true;
        if (strcmp(argv[k], "-?") == 0) help = true;
    }
    bool banner = Banner_Wanted(version || help);
    if (banner) Write_Banner();
    if (help)
        for (const char* piece : usage_pieces) fputs(piece, stdout);
    if (banner) SYS_Print(stderr, "%s\n", KELOR_NOTICE);
    return version || help;
}

void Start_Services() {
    kelor.exit_status = 0;
    kelor.cleanup_guard = 0;
    SYS_Initialize();
    SYS_Set_Message_Stream(stderr);
    IOM_Initialize();
    IOM_Start();
    // nothing but the link itself changes the input folders while it runs: every input name is
    // then looked up in its folder once, not once per use
    IOM_Keep_Listings(true);
    MEM_Start();
    SYS_Set_Exit_Handler(KELOR_Cleanup);
}

void Start_Tables() {
    MOD_Initialize();
    SYM_Initialize();
    BR_Init();
    ALC_Initialize();
    FIL_Initialize();
    ERR_Initialize();
    IDN_Initialize();
    O96_Init();
    PRT_Initialize();
    M96_Initialize();
    BR_Make_Predefined();
}

void Run(int argc, char** argv) {
    if (Front_End(argc, argv)) {
        kelor.exit_status = 1;
        return;
    }
    KELOR_Start();

    // the command line, command files, controls and library folders; the print file opens with
    // its header
    INV_Parse_Invocation(argc, argv);
    // read every input, search libraries, build the tables
    PS1_Pass1();
    // give every segment its address; the output module's header is written here
    ALC_Allocate();
    // value the symbols, write the definitions, print the segment map and the publics
    ITP_Resolve();
    // read the modules again and write them located, with every fixup applied
    PS2_Pass2();
    // the intermodule cross-reference at the end of the print file
    PP2_Ixref_Listing();
    // the module end carries the main and error flags; the end-of-file record closes the output
    if (O96_Output_Is_Open()) {
        O96_Put_Mod_End(PS1_Main_Seen(), ERR_Error_Count() > 0);
        O96_Close_Output();
    }
    // collected messages and the completion line; they decide the exit status
    ERR_Conclude();
    if (PRT_Is_Open()) PRT_Close();
    // the completion line reached standard output, or the run fails
    IOM_Flush(stdout);
    // the run is complete: only now does the new module take the output's name
    IOM_Commit_Staged();
}
}  // namespace

void KELOR_Start() {
    Start_Services();
    // an interrupt from here on still deletes the collection file and the work file
    SIG_Hold();
    Start_Tables();
    // the work file is watched from when it is created (the file layer tells)
    SIG_Install(ERR_Message_File_Name(), nullptr);
    INV_Initialize();
    // expression trees are binary trees whose nodes carry one expression value each
    LIB_Initialize();
    BT_Set_Node_Data(static_cast<int32_t>(EXP_VALUE_SIZE), EXP_Value_Constructor);
}

int KELOR_Main(int argc, char** argv) {
    int status;
    try {
        struct Arguments {
            int    argc;
            char** argv;
        } arguments{argc, argv};
        MEM_Guarded([](void* a) { Run(static_cast<Arguments*>(a)->argc, static_cast<Arguments*>(a)->argv); }, &arguments);
        status = kelor.exit_status;
    } catch (const SYS_Exit_Request& request) {
        status = request.status;
    }
    SIG_Initialize();
    fflush(stdout);
    return status;
}

void KELOR_Cleanup() {
    if (kelor.cleanup_guard != 0) return;
    ++kelor.cleanup_guard;
    ERR_Remove_Message_File();
    IOM_Delete(":WORK:");
    IOM_Remove_Staged();
    --kelor.cleanup_guard;
}

void KELOR_Print_Identification() {
    std::string title(KELOR_TITLE);
    if (title.size() > 80) title.resize(80);
    PRT_printf("%s v%sr%s Build %s\n", title, KELOR_VERSION, KELOR_REVISION, KELOR_BUILD);
    PRT_printf("%s\n", KELOR_NOTICE);
}

void KELOR_Set_Exit_Status(int status) { kelor.exit_status = status; }
