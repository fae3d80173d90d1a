// link_in_process.h: whole links run inside one process (fuzzers and fault tests). The driver
// starts the tables a link needs; the modules it leaves to their phases, and the files that a
// fatal message left open, are reset here, so that one run cannot leak into the next.
#pragma once
#include <string>
#include <vector>

#include "driver/kelor.h"
#include "invocation/getargs.h"
#include "locate/mdl.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "print/lst.h"
#include "print/pp2.h"
#include "print/prt.h"
#include "print/syl.h"
#include "resolve/exp_tree.h"
#include "resolve/itp.h"
#include "resolve/ps2.h"
#include "support/sys.h"

inline void LIP_Reset() {
    // closing what a fatal message left open may fail again (a full device): that is not this run's
    for (void (*close)() : {PRT_Close, O96_Reset_Writer, PS2_Initialize, O96_Init}) {
        try {
            close();
        } catch (const SYS_Exit_Request&) {
        }
    }
    MDL_Initialize();
    ITP_Initialize();
    LST_Initialize();
    SYL_Initialize();
    EXP_Initialize();
    PP2_Initialize();
    GA_Initialize();
}

// argv[0] is "kelor"; the words follow. Returns the exit status of the whole run.
inline int LIP_Run(const std::vector<std::string>& words) {
    std::vector<std::string> copies = {"kelor"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    LIP_Reset();
    return KELOR_Main(static_cast<int>(copies.size()), argv.data());
}
