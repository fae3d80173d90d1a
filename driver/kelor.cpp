// kelor.cpp: the driver reads like a table of contents: the informational options, the start-up
// of services and tables in their fixed order, then the phases of a link, each exactly once.
// Every run ends here: normally with the completion status, or through SYS_Exit after a fatal
// message (the reporter has already run KELOR_Cleanup then).
#include "driver/kelor.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/dep.h"
#include "invocation/fil.h"
#include "invocation/getargs.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "locate/usg.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "print/lst.h"
#include "print/pp2.h"
#include "print/prt.h"
#include "print/syl.h"
#include "resolve/exp_tree.h"
#include "resolve/itp.h"
#include "resolve/ps2.h"
#include "support/bin_tree.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/path.h"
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

// What --help shows: the command line, the main controls with their arguments, and where the rest
// is documented. The usage of -? is fixed; this one is free to help.
const char* const help_text =
    "Usage: kelor [options] <file-list> [TO <out-file>] [<control>]...\n"
    "Links and locates OMF-96 object modules and libraries for the 80C196 (MCS-96) family: one\n"
    "located module, a print file (segment map, symbol table, cross-reference) and numbered messages.\n"
    "\n"
    "  <file-list>          input files separated by commas: main.obj, rt.lib(MOD1,MOD2),\n"
    "                       PUBLICSONLY(a.obj); a library supplies the modules still needed\n"
    "  TO <out-file>        the located module (default: the first input with the extension abs)\n"
    "  -f FILE              read the rest of the invocation from a command file (& or @: stdin)\n"
    "\n"
    "Main controls (in full or abbreviated, NO negates; quote parentheses from the shell):\n"
    "  MODEL(model)         the processor model: KB (default), KC, KR, NT-EF, ...\n"
    "  ROM(ranges)          ROM for code and constants: ROM(2000H-7FFFH)\n"
    "  RAM(ranges)          RAM, with demands: RAM(400H-4FFH(STACK),1000H-1EFFH(HEAP))\n"
    "  REGISTERS(ranges)    the register file: REGISTERS(1AH-1FFH)\n"
    "  REGOVERLAY(modules)  modules that share overlay registers: REGOVERLAY(MAIN->(A,B))\n"
    "  STACKSIZE(n)  HEAP   the stack size; a heap in the largest free RAM block\n"
    "  NAME(module)         the output module's name\n"
    "  PRINT(file)          the print file (default: the output with the extension m96); NOPRINT\n"
    "  IXREF  LIST(...)     the cross-reference; what the print file lists\n"
    "  OMF(0|1|2)           the output format version (default 2)\n"
    "  WARNING  QUIET       warnings give status 1; no warnings on stderr, no completion line\n"
    "Dash options stand for controls: -o FILE, -md MODEL, -M [FILE], -ix, -ss N, -W, -Q, ...\n"
    "\n"
    "  -V                   the banner (status 1)     -?         the banner and the usage (status 1)\n"
    "  --help               this text (status 0)      --version  the version (status 0)\n"
    "Exit status: 0 when the link completed without an error (and without a warning under\n"
    "WARNING), 1 otherwise. README.md documents every control, the dash options, command files,\n"
    "the print file and the messages.\n";

// The brand word in COPYRIGHT keeps the banner and notice quiet (build systems that run the
// linker often ask for that); "-V" and "-?" ask for the banner, not for the notice line.
bool Notice_Wanted() {
    const char* copyright = getenv("COPYRIGHT");
    return copyright == nullptr || strcmp(copyright, "QUORIST") != 0;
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
    bool notice = Notice_Wanted();
    if (notice || version || help) Write_Banner();
    if (help)
        for (const char* piece : usage_pieces) fputs(piece, stdout);
    if (notice) SYS_Print(stderr, "%s\n", KELOR_NOTICE);
    return version || help;
}

// --help and --version answer on standard output with status 0, the way build tools expect; -V
// and -? keep their own answer when they stand on the same command line. True when the run ends.
bool Help_Or_Version(int argc, char** argv) {
    const char* answer = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "-V") == 0 || strcmp(argv[k], "-?") == 0) return false;
        if (answer == nullptr && (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "--version") == 0))
            answer = argv[k];
    }
    if (answer == nullptr) return false;
    if (strcmp(answer, "--help") == 0) fputs(help_text, stdout);
    else SYS_Print(stdout, "%s v%sr%s Build %s\n%s\n", KELOR_TITLE, KELOR_VERSION, KELOR_REVISION, KELOR_BUILD, KELOR_NOTICE);
    return true;
}

// Files that a fatal message of an earlier link in this process left open (the tests and the
// fuzz targets run many links in one process; a run of the program has none). Closing one may fail
// again (a full device): that failure was the earlier link's, and is not this one's.
void Close_Left_Open() {
    for (void (*close)() : {PRT_Close, PS2_Initialize, O96_Init}) {
        try {
            close();
        } catch (const SYS_Exit_Request&) {
        }
    }
}

void Run(int argc, char** argv) {
    if (Help_Or_Version(argc, argv)) {
        kelor.exit_status = 0;
        return;
    }
    if (Front_End(argc, argv)) {
        kelor.exit_status = 1;
        return;
    }
    KELOR_Start();

    // a date the output module's header cannot show ends the run before any file is written
    if (const char* epoch = IOM_Invalid_Date_Epoch()) SYS_Fatal(MSG_F267, epoch);
    // the command line, command files, controls and library folders; the print file opens with
    // its header
    INV_Parse_Invocation(argc, argv);
    // the memory ranges as given or defaulted, kept for the usage summary before allocation takes from them
    USG_Keep_Link_Ranges();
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
    // on request, after the completion line (and under QUIET too): how full each memory range is
    LST_Memory_Usage();
    // the completion line reached standard output, or the run fails
    IOM_Flush(stdout);
    // the run is complete: only now does the new module take the output's name
    IOM_Commit_Staged();
    // on request: the make rule of the files this link read, once its outputs are complete
    DEP_Write();
}
}  // namespace

// The one start-up list: every module's start state, in parts that the tools and the tests run
// as well. Within a part the order only matters where a comment says so.
void KELOR_Start_Services() {
    SYS_Initialize();
    SYS_Set_Message_Stream(stderr);
    PATH_Initialize();
    IOM_Initialize();
    IOM_Start();
    MEM_Start();
    O96_Init();
}

void KELOR_Start_Invocation_Tables() {
    ERR_Initialize();
    INV_Initialize();
    GA_Initialize();
    DEP_Initialize();
    IDN_Initialize();
    FIL_Initialize();
    LIB_Initialize();
    MOD_Initialize();
    MDL_Initialize();
    M96_Initialize();
    PRT_Initialize();
}

void KELOR_Start_Link_Tables() {
    SYM_Initialize();
    BR_Init();
    BR_Make_Predefined();
    // expression trees are binary trees whose nodes carry one expression value each
    BT_Set_Node_Data(static_cast<int32_t>(EXP_VALUE_SIZE), EXP_Value_Constructor);
    EXP_Initialize();
    // after the expression state: pass 1 gives the expressions their symbol lookup
    PS1_Initialize();
    ALC_Initialize();
    USG_Initialize();
    ITP_Initialize();
    // after the settings: the overlay controls of the last link must not reach this one
    PS2_Initialize();
    LST_Initialize();
    SYL_Initialize();
    PP2_Initialize();
}

void KELOR_Start() {
    Close_Left_Open();
    kelor.exit_status = 0;
    kelor.cleanup_guard = 0;
    KELOR_Start_Services();
    // nothing but the link itself changes the input folders while it runs: every input name is
    // then looked up in its folder once, not once per use
    IOM_Keep_Listings(true);
    SYS_Set_Exit_Handler(KELOR_Cleanup);
    // an interrupt from here on still deletes the collection file and the work file
    SIG_Hold();
    KELOR_Start_Invocation_Tables();
    KELOR_Start_Link_Tables();
    ERR_Open_Collection();
    // the work file is watched from when it is created (the file layer tells)
    SIG_Install(ERR_Message_File_Name(), nullptr);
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
    DEP_Abandon();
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
