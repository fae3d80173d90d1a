// inv.h: the control settings of the link, one process-wide record with its defaults, named by
// the control keywords; read-only for everyone once the invocation has concluded. Also the
// invocation parser that the driver calls, and the controls' bookkeeping.
#pragma once
#include <cstdint>

#include "link/idn.h"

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
    bool     print_memory_usage = false;  // --print-memory-usage: the summary after the completion line
};

const INV_Settings_Rec& INV_Settings();
INV_Settings_Rec&       INV_Settings_Edit();  // the invocation and tests only
void                    INV_Initialize();     // defaults, no control given

// Reads the whole invocation (command line and command files, options, file list, controls),
// completes the library folders (VANCLIB, then "../lib/" beside argv[0]) and concludes it:
// model, default map, print file opened with its header and echo.
void INV_Parse_Invocation(int argc, char** argv);
void INV_Read_Invocation(int argc, char** argv);  // the reading alone: no library folders, no conclusion

// Control ids (bits 0-13 of an item code); 0 is the output file ("TO", "-o").
enum INV_Control_Id : int {
    INV_ID_OUTPUT = 0, INV_ID_LIST = 1, INV_ID_PURGE = 2, INV_ID_ABSSTACK = 3, INV_ID_IXREF = 4,
    INV_ID_PRINT = 5, INV_ID_NAME = 6, INV_ID_ROM = 7, INV_ID_ROMCODE = 8, INV_ID_ROMDATA = 9,
    INV_ID_RAM = 10, INV_ID_STACKSIZE = 11, INV_ID_PAGEWIDTH = 12, INV_ID_TYPECHECK = 13,
    INV_ID_REGOVERLAY = 14, INV_ID_INST = 15, INV_ID_MODEL = 16, INV_ID_QUIET = 17,
    INV_ID_REGISTERS = 18, INV_ID_WINDOWSIZE = 19, INV_ID_CASE = 20, INV_ID_WARNING = 21,
    INV_ID_IGNOREABS = 22, INV_ID_SEARCHLIB = 23, INV_ID_OLDOBJECT = 24, INV_ID_OO1 = 25,
    INV_ID_SFR = 26, INV_ID_QUIETWARNS = 27, INV_ID_BOTTOMUP = 28, INV_ID_CODE2HIGH = 29,
    INV_ID_OMF = 30, INV_ID_REGFIRST = 31, INV_ID_UNIQUEMODS = 32, INV_ID_NP_RSVUP6 = 33,
    INV_ID_LIMIT_BITNO = 34, INV_ID_HEAP = 35, INV_ID_INITTABLE = 36, INV_ID_FARCODE = 37,
    INV_ID_FARDATA = 38, INV_ID_FARCONST = 39, INV_ID_NEARCODE = 40, INV_ID_NEARDATA = 41,
    INV_ID_NEARCONST = 42, INV_ID_DATAOVERLAY = 43, INV_ID_PAGEPRINT = 44,
    // options that no control keyword spells, for build tools
    INV_ID_DEPENDENCY_FILE = 45, INV_ID_PRINT_MEMORY_USAGE = 46,
};
constexpr int INV_IDS = 47;

bool     INV_Given(int id);
void     INV_Set_Given(int id);
void     INV_Clear_Given();
uint32_t INV_Parse_Number(const char* text, bool* error);  // error: value 0 and *error set
bool     INV_Valid_Module_Name(const char* text);
void     INV_Conclude();                                     // the checks after the whole invocation
// The part of the conclusion that makes the memory map: the model (the default one unless MODEL
// was given) concluded, then the default ranges where no range control gave any. The tools that
// read a link's ranges run it alone, then INV_Check_Overlap.
void     INV_Conclude_Memory_Map();
void     INV_Check_Overlap();                                // fatal 223 for overlapping ranges without INST

// The memory and overlay controls (inv_mem.cpp).
void     INV_Mem_Initialize();                               // no range given, no overlay description
uint16_t INV_Range_Handler(uint16_t item, const char* argument);    // ROM, ROMCODE, ROMDATA, RAM, REGISTERS
uint16_t INV_Overlay_Handler(uint16_t item, const char* argument);  // REGOVERLAY, DATAOVERLAY
bool     INV_Range_Given();                                  // any range control so far (MODEL must precede)
void     INV_Clear_Range_Given();

// An overlay description of REGOVERLAY or DATAOVERLAY: kind 0 module, 1 sequence (calls),
// 2 alternative; both operators group to the right. The analysis fields belong to the overlay
// analysis, which fills them.
enum : uint8_t { OVL_MODULE = 0, OVL_SEQUENCE = 1, OVL_ALTERNATIVE = 2 };
enum : int { INV_OVERLAY_REG = 0, INV_OVERLAY_DATA = 1 };
struct OVL_Tree_Nd {
    uint8_t      kind;
    OVL_Tree_Nd* left;
    OVL_Tree_Nd* right;
    IDN_Nd*      module;  // kind 0
    OVL_Tree_Nd* chain;   // analysis: next module node of a chain
    int          index;   // analysis: module index, -1 at start
};
OVL_Tree_Nd* INV_Overlay_Tree(int overlay_kind);   // null when none was given
int          INV_Overlay_Count(int overlay_kind);  // modules the control newly marked
