// ps2.h: pass 2: every included module read again, in the order pass 1 included it, and written
// to the output located: contents with every fixup applied, debugging records relocated. The
// record handlers (ps2.cpp) and the fixup computation (ps2_fix.cpp) share the state below; what
// outlives the pass is the source file table and the cross-reference count, which the listings read.
#pragma once
#include <cstdint>

#include "link/idn.h"
#include "link/ps1.h"
#include "omf96/o96in.h"
#include "resolve/exp_tree.h"

void        PS2_Initialize();
void        PS2_Pass2();
int         PS2_Src_File_Count();
const char* PS2_Src_File_Name(int index);  // the output's source file table
int         PS2_Add_Src_File(const char* name);  // its index in the table, appended when new
// The cross-reference records written to ":WORK:" (12 bytes each).
uint32_t    PS2_Ixref_Count();

// One cross-reference record, 12 bytes, little-endian. Identifier numbers are carried whole (a
// link may have more than 65,535 identifiers): the symbol's low 16 bits at offset 0 and its high
// 16 bits at offset 2; the module's bits 0-14 at offset 8 below the defining flag (bit 15) and its
// bits 15-30 at offset 10. The 32 bits at offset 4 are 0 (the reader's slot).
constexpr int PS2_IXREF_REC_SIZE = 12;
void PS2_Pack_Ixref(uint8_t record[PS2_IXREF_REC_SIZE], uint32_t symbol, uint32_t module, bool defining);
void PS2_Unpack_Ixref(const uint8_t record[PS2_IXREF_REC_SIZE], uint32_t* symbol, uint32_t* module, bool* defining);

// The steps of PS2_Pass2.
void PS2_Init();                        // external map, work file, ?WSR
void PS2_Process_File(IDN_Nd* file);
void PS2_Conclude();                    // listing conclusion; the linker's publics; work file closed

// State shared with the fixup computation, valid while a module is processed.
constexpr uint16_t PS2_NO_FIXUP = 0xFFFF;
struct PS2_Content_Rec {
    uint8_t  seg_id;   // as read: bit 7 relative to the module's segment of the type in bits 0-4
    uint32_t offset;
    uint32_t address;  // of the first data byte
    uint32_t length;
    uint8_t  data[O96_CONTENT_MAX];
    uint16_t last_fixup;  // offset of the last fixup applied since the record was read, or PS2_NO_FIXUP
};
struct PS2_Overlay_Rec {
    bool     present;   // the current module has a segment of the overlaid type
    uint8_t  seg_type;  // 3, 30 or 31
    uint16_t start, end;
};
struct PS2_Module_Rec {
    IDN_Nd*  file;
    IDN_Nd*  module;
    uint8_t  version;      // translator byte AND 0x1E
    IDN_Nd*  wsr;          // the symbol "?WSR", or null
    PS2_Overlay_Rec overlay;
};
PS2_Content_Rec&      PS2_Content();
const PS2_Module_Rec& PS2_Module();
IDN_Nd*               PS2_Ext_Map(uint16_t index);  // the module's external of that Ext_Def number
uint32_t              PS2_Segment_Base(int seg_type);  // of the current module's segment
const PS1_Fixup2_Expr* PS2_Next_Fixup2();            // the expression of the next Fixup2 entry
// Fixups that cannot be resolved here go to the output after the content's data.
void PS2_Pass_On_Fixup(uint8_t fixup_byte, uint16_t location_word, uint16_t target, uint32_t addend);
void PS2_Pass_On_Fixup2(uint16_t location, uint8_t kind_byte, EXP_Node* tree);  // takes the tree

// Fixup computation (ps2_fix.cpp).
bool PS2_Process_Fixup();   // one entry; true when it ended its record
void PS2_Process_Fixup2();  // one record
void PS2_Check_Overlay_Call(IDN_Nd* symbol);

// The arithmetic of one fixup, free of any table, so that it can be checked case by case.
struct PS2_Fixup_Kind_Rec {
    uint8_t  size;       // operand bytes: relative kinds count from the byte after them
    uint8_t  span;       // bytes the entry patches (a bit number: the opcode and the register)
    bool     relative;   // to the byte after the operand
    bool     checked;    // has a range
    uint32_t bias;
    uint32_t limit;
    uint16_t range_msg;  // MSG_E112 for jumps and calls, else MSG_E113
};
constexpr int PS2_FIXUP_KINDS = 18;
const PS2_Fixup_Kind_Rec& PS2_Fixup_Kind(int kind);  // 0-17

struct PS2_Fix_Case {
    int      kind;
    uint8_t  align_class;     // 0-3: the value's low 0, 1, 2 or 3 bits must be 0
    uint32_t sum;             // addend + target, the location flags applied
    uint32_t operand_address; // of the operand's first byte
    uint8_t  version;         // of the module
    int      code_seg_type;   // 0, 8 or 10
    bool     wide_kind11;     // 24-bit model with near code: kind 11 takes 0 to 0xFFFFFF
    bool     limit_bitno;
};
// Value, alignment and range of one entry, written into the operand bytes (operand[0] is the
// first; a bit number reads and writes operand[0] and operand[1]). Returns the message code of
// the error to report (the range error wins over the alignment error), or 0.
uint16_t PS2_Fix_Compute(const PS2_Fix_Case& c, uint8_t* operand);
uint32_t PS2_Location_Flags(uint32_t sum, uint16_t flags);  // 0x2000 low half, 0x4000 high half
int32_t  PS2_Read_Operand(const uint8_t* operand, int size);  // little-endian, sign-extended
uint32_t PS2_Window_Map(uint32_t address, int window_size);
uint32_t PS2_WSR_Value(uint32_t ovrly_base, int window_size);
