// ps1.h: pass 1: every input file read once; which modules take part, every segment, public and
// external with merged attributes, every type and every expression. What it hands on to the
// later phases is reached through the accessors below, and is read-only once pass 1 has
// concluded: what a later phase makes of it (a table sorted, a count that drops) is its own.
#pragma once
#include <cstdint>

#include "link/idn.h"
#include "resolve/exp_tree.h"

struct ALC_Init_Entry;

struct PS1_Stack_Rec {
    uint8_t  type_byte = 0x85;  // a relocatable STACK segment until an absolute one is met
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t  align = 1;
};

struct PS1_User_Stack_Rec {
    bool     present = false;
    uint8_t  seg_id = 0;
    uint32_t second = 0;  // base (absolute) or alignment code (relocatable)
    uint32_t size = 0;
    IDN_Nd*  module = nullptr;
};

struct PS1_Fixup2_Expr {
    IDN_Nd*   module;
    EXP_Node* tree;
};

void PS1_Initialize();
void PS1_Pass1();
void PS1_Conclude();

bool                      PS1_Main_Seen();         // a module end with the main flag was met
int32_t                   PS1_Seg_Count();
int32_t                   PS1_Max_Module_Ext();
int32_t                   PS1_Unresolved_Count();
const PS1_Stack_Rec&      PS1_Stack();
const PS1_User_Stack_Rec& PS1_User_Stack();

// The external reference table: one entry per Ext_Def entry of every processed module, in
// reading order; expression symbol references index it.
uint32_t         PS1_Ext_Ref_Count();
IDN_Nd*          PS1_Ext_Ref(uint32_t index);
// Where an included module's entries start in that table; false for a module of a PUBLICSONLY
// file (pass 1 read no Ext_Def of it) and for one never included.
bool             PS1_Module_Ext_Start(const IDN_Nd* module, uint32_t* start);
uint32_t               PS1_Pub2_Count();
IDN_Nd*                PS1_Pub2_Sym(uint32_t index);
uint32_t               PS1_Fixup2_Count();
const PS1_Fixup2_Expr& PS1_Fixup2(uint32_t index);  // its tree is resolution's to evaluate
uint32_t               PS1_Init_Count();
const ALC_Init_Entry&  PS1_Init_Entry(uint32_t index);
int32_t                PS1_Init_Copy_Count();
int32_t                PS1_Init_Clear_Count();

// The hand-over grows and changes through these, in reading order: in pass 1 and its conclusion
// (which the linker's pseudo-modules are made in), and in tests of later phases. Once PS1_Pass1
// has returned, each is an internal error.
void PS1_Add_Seg_Count(int32_t delta);
void PS1_Add_Unresolved(int32_t delta);
void PS1_Set_Stack(const PS1_Stack_Rec& stack);
void PS1_Set_User_Stack(const PS1_User_Stack_Rec& user_stack);
void PS1_Add_Ext_Ref(IDN_Nd* symbol);
void PS1_Add_Pub2_Sym(IDN_Nd* symbol);
void PS1_Add_Fixup2(IDN_Nd* module, EXP_Node* tree);
void PS1_Add_Init_Entry(const ALC_Init_Entry& entry);  // counts it as a copy or a clear by its kind
