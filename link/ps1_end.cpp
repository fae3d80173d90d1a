// ps1_end.cpp: the end of pass 1: every module named by a control was found, the stack's size
// and kind are settled from the modules' stack segments, the user stack and STACKSIZE, there is
// something to link, the output module has a name, and the linker's own pseudo-modules exist.
#include <cstring>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "locate/alc.h"
#include "locate/asg.h"
#include "omf96/o96seg.h"
#include "print/prt.h"
#include "support/sys.h"

namespace {
constexpr uint32_t STACK_LIMIT = 0xFFFF;
constexpr uint32_t STACK_MAX = 0xFFFE;

bool Is_Control_Pseudo(const char* name) { return strcmp(name, "STACK") == 0 || strcmp(name, "HEAP") == 0; }

void Check_Control_Modules() {
    IDN_Nd* dummy = FIL_Dummy_File();
    if (dummy == nullptr) return;
    for (IDN_Nd* m = MOD_First_Of(dummy); m != nullptr; m = MOD_Next_Of(m))
        if (!Is_Control_Pseudo(m->name)) SYS_Fatal(MSG_F235, m->name);
}

// The size after STACKSIZE: '+' adds, '-' takes away, no sign replaces.
uint32_t Adjusted_Size(uint32_t size, bool warn_when_smaller) {
    const INV_Settings_Rec& s = INV_Settings();
    uint32_t                given = s.stack_size;
    if (s.stack_sign == '+') {
        if (size + given < STACK_LIMIT) return size + given;
        SYS_Warning(MSG_W12);
        return STACK_MAX;
    }
    if (s.stack_sign == '-') {
        if (size < given) {
            SYS_Warning(MSG_W7, given);
            return 0;
        }
        return size - given;
    }
    if (warn_when_smaller && given < size) SYS_Warning(MSG_W7, given);
    return given;
}

// The user stack stays as its module defined it; the stack takes its adjusted size.
void Settle_Stack_Size() {
    PS1_Stack_Rec             st = PS1_Stack();
    const PS1_User_Stack_Rec& user = PS1_User_Stack();
    bool                      relocatable = (st.type_byte & SEG_RELOCATABLE) != 0;
    bool                      given = INV_Settings().stack_size_given;
    if (user.present) {
        uint32_t size = given ? Adjusted_Size(user.size, false) : user.size;
        if (relocatable) {
            st.type_byte = static_cast<uint8_t>((user.seg_id & SEG_RELOCATABLE) | (st.type_byte & 0x7F));
            st.size = size;
            st.base = user.second;
        } else {
            SYS_Warning(MSG_W29);
        }
    } else if (!given) {
        if (relocatable && st.size < 6) st.size = 6;
    } else {
        uint32_t n = Adjusted_Size(st.size, true);
        if (relocatable) st.size = n;
        else SYS_Warning(MSG_W9);
    }
    PS1_Set_Stack(st);
}

// A relocatable stack that allocation places is the STACK pseudo-module's DATA segment, typed as
// the stack.
void Enter_Stack() {
    const PS1_Stack_Rec& st = PS1_Stack();
    if (st.size == 0) return;
    IDN_Nd* stack_module = FIL_Stack_Module();
    if ((st.type_byte & SEG_RELOCATABLE) == 0) {
        ASG_Add(st.type_byte, st.base, st.size, stack_module);
        PS1_Add_Seg_Count(1);
    } else if (INV_Settings().ABSSTACK) {
        MOD_Set_Current(stack_module);
        MOD_Set_Rel(SEG_DATA, 1, st.size);
        MOD_Get_Segment(stack_module, SEG_DATA)->seg_id = SEG_STACK | SEG_RELOCATABLE;
        PS1_Add_Seg_Count(1);
    }
}

bool Some_Module_To_Link() {
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next())
        if (FIL_Get_Sub_Type() != FIL_SUB_PUBLICSONLY && MOD_First_Of(FIL_Get_Current()) != nullptr) return true;
    return false;
}

void Name_Output_Module() {
    if (INV_Settings().output_name_given) return;
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next()) {
        IDN_Nd* first = MOD_First_Of(FIL_Get_Current());
        if (first == nullptr) continue;
        MOD_Initialize_Control_L(FIL_Output_File());
        if (MOD_Add(first->name, MOD_TYPE_OUTPUT)) SYS_Fatal(MSG_INTERNAL_ERROR, "ps1", __LINE__, "PS1_Conclude");
        return;
    }
}
}  // namespace

void PS1_Conclude() {
    if (INV_Settings().PRINT) {
        PRT_New_Line();
        PRT_New_Line();
    }
    Check_Control_Modules();
    Settle_Stack_Size();
    if (!INV_Settings().ABSSTACK && (PS1_Stack().type_byte & SEG_RELOCATABLE) == 0) SYS_Warning(MSG_W13);
    Enter_Stack();
    if (!Some_Module_To_Link()) SYS_Fatal(MSG_F217);
    Name_Output_Module();
    if (!PS1_Main_Seen()) SYS_Warning(MSG_W14);
    ALC_Make_Dummy_Module();
    if (INV_Settings().INITTABLE) ALC_Make_Startup_Module();
    if (INV_Settings().HEAP) ALC_Make_Heap_Module();
    if (INV_Settings().ABSSTACK) ALC_Make_Stack_Publics();
}
