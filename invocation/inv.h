// inv.h: the control settings of the link, one process-wide record with its defaults, named by
// the control keywords; read-only for everyone once the invocation has concluded. Also the
// invocation parser that the driver calls, and the controls' bookkeeping.
#pragma once
#include <cstdint>

struct INV_Settings_Rec {
    bool     ABSSTACK = true;
    bool     BOTTOMUP = false;
    bool     CASE = true;
    bool     CODE2HIGH = true;        // then derived by the model's conclusion
    uint8_t  code_setting = 0;        // 0 not given, 1 near, 2 far
    uint8_t  data_setting = 0;
    uint8_t  const_setting = 0;
    bool     HEAP = false;
    bool     IGNOREABS = false;
    bool     INITTABLE = true;        // then derived by the conclusion
    bool     INST = false;
    bool     IXREF = false;
    bool     LIMIT_BITNO = false;
    bool     list_symbols = true, list_lines = true, list_publics = true, list_segments = true;
    bool     purge_symbols = false, purge_lines = false, purge_publics = false, purge_segments = false;
    bool     NP_RSVUP6 = false;
    uint8_t  omf_version = 2;         // 0, 1 or 2 (OMF, OLDOBJECT)
    uint8_t  output_version = 8;      // 4, 6 or 8, set by the conclusion from omf_version
    bool     PAGEPRINT = true;
    int      page_width = 120;
    bool     PRINT = true;
    bool     QUIET = false;
    bool     QUIETWARNS = false;
    bool     WARNING = false;
    bool     REGFIRST = false;
    bool     SFR = false;
    uint16_t stack_size = 0;
    char     stack_sign = 0;          // '+', '-' or 0
    bool     stack_size_given = false;
    bool     TYPECHECK = true;
    bool     UNIQUEMODS = true;
    uint16_t window_size = 0;         // 0, 32, 64 or 128
    bool     output_name_given = false;
    bool     REGOVERLAY = false;      // the overlay switches of REGOVERLAY and DATAOVERLAY
    bool     DATAOVERLAY = false;
};

const INV_Settings_Rec& INV_Settings();
INV_Settings_Rec&       INV_Settings_Edit();  // the invocation and tests only
void                    INV_Initialize();     // defaults, no control given

// Reads the whole invocation (command line and command files, options, file list, controls) and
// concludes it: model, default map, print file opened with its header and echo.
void INV_Parse_Invocation(int argc, char** argv);
