// ps1.cpp: pass 1. Its state is the hand-over to allocation, resolution and pass 2: counts, the
// stack description, and the tables of external references, expression publics, expression
// fixups and initialisation entries, each in reading order.
#include "link/ps1.h"

#include <vector>

#include "locate/alc.h"

namespace {
struct PS1_State {
    bool                         main_seen = false;
    int32_t                      seg_count = 0;
    int32_t                      max_module_ext = 0;
    int32_t                      ext_total = 0;
    int32_t                      unresolved = 0;
    PS1_Stack_Rec                stack;
    PS1_User_Stack_Rec           user_stack;
    std::vector<IDN_Nd*>         ext_refs;
    std::vector<IDN_Nd*>         pub2_syms;
    std::vector<PS1_Fixup2_Expr> fixup2;
    std::vector<ALC_Init_Entry>  init_entries;
    int32_t                      init_copies = 0;
    int32_t                      init_clears = 0;
};
PS1_State ps1;
}  // namespace

void PS1_Initialize() { ps1 = PS1_State{}; }

void PS1_Pass1() {}
void PS1_Conclude() {}

bool                PS1_Main_Seen() { return ps1.main_seen; }
int32_t             PS1_Seg_Count() { return ps1.seg_count; }
void                PS1_Add_Seg_Count(int32_t delta) { ps1.seg_count += delta; }
int32_t             PS1_Max_Module_Ext() { return ps1.max_module_ext; }
int32_t             PS1_Unresolved_Count() { return ps1.unresolved; }
void                PS1_Add_Unresolved(int32_t delta) { ps1.unresolved += delta; }
PS1_Stack_Rec&      PS1_Stack() { return ps1.stack; }
PS1_User_Stack_Rec& PS1_User_Stack() { return ps1.user_stack; }
uint32_t            PS1_Ext_Ref_Count() { return static_cast<uint32_t>(ps1.ext_refs.size()); }
IDN_Nd*             PS1_Ext_Ref(uint32_t index) { return index < ps1.ext_refs.size() ? ps1.ext_refs[index] : nullptr; }
uint32_t            PS1_Pub2_Count() { return static_cast<uint32_t>(ps1.pub2_syms.size()); }
IDN_Nd*             PS1_Pub2_Sym(uint32_t index) { return ps1.pub2_syms[index]; }
uint32_t            PS1_Fixup2_Count() { return static_cast<uint32_t>(ps1.fixup2.size()); }
PS1_Fixup2_Expr&    PS1_Fixup2(uint32_t index) { return ps1.fixup2[index]; }
uint32_t            PS1_Init_Count() { return static_cast<uint32_t>(ps1.init_entries.size()); }
ALC_Init_Entry&     PS1_Init_Entry(uint32_t index) { return ps1.init_entries[index]; }
int32_t&            PS1_Init_Copy_Count() { return ps1.init_copies; }
int32_t&            PS1_Init_Clear_Count() { return ps1.init_clears; }
void                PS1_Add_Ext_Ref(IDN_Nd* symbol) { ps1.ext_refs.push_back(symbol); }
void                PS1_Add_Pub2_Sym(IDN_Nd* symbol) { ps1.pub2_syms.push_back(symbol); }
void                PS1_Add_Fixup2(IDN_Nd* module, EXP_Node* tree) { ps1.fixup2.push_back({module, tree}); }
void                PS1_Add_Init_Entry(const ALC_Init_Entry& entry) { ps1.init_entries.push_back(entry); }
