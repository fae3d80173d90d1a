// asg.cpp: the absolute segments, one node each, in the order pass 1 met them. A node is checked
// against the memory map when it is added; the check may shorten the node's size, and the
// shortened size is the one reserved and listed later.
#include "locate/asg.h"

#include "driver/msg.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "omf96/o96seg.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
struct ASG_State {
    ASG_Nd* first = nullptr;
    ASG_Nd* last = nullptr;
    ASG_Nd* current = nullptr;
};
ASG_State asg;

ASG_Nd* Current(const char* operation) {
    if (asg.current == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "asg", __LINE__, operation);
    return asg.current;
}

// A ROMCODE or ROMDATA segment that finds no room there may still lie in plain ROM; a size the
// first check had to shorten is outside the type's bounds, which ROM does not change.
void Check_Report_Abs_Seg_Fit() {
    MOD_Seg_Rec& seg = Current("Check_Report_Abs_Seg_Fit")->seg;
    int  type = seg.seg_id & 0x1F;
    int  kind = O96_Seg_Type(type)->kind;
    if (kind == M96_NO_KIND) return;  // the NULL types occupy no memory
    uint32_t size = seg.size;
    bool     fits = M96_Check_Abs_Fit(kind, type, seg.base, &seg.size);
    if (!fits && seg.size == size && (kind == M96_ROM_C || kind == M96_ROM_D))
        fits = M96_Check_Abs_Fit(M96_ROM, type, seg.base, &seg.size);
    if (fits) return;
    SYS_Warning(MSG_W17, MOD_File_Of(seg.owner)->name, seg.owner->name, O96_Seg_Type_Name(type), seg.base,
                seg.base + seg.size - 1);
}
}  // namespace

void ASG_Initialize() {
    for (ASG_Nd *n = asg.first, *next; n != nullptr; n = next) {
        next = n->next;
        MEM_Free(n);
    }
    asg = ASG_State{};
}

void ASG_Add(uint8_t type_byte, uint32_t base, uint32_t size, IDN_Nd* module) {
    ASG_Nd* node = MEM_New<ASG_Nd>();
    node->seg = MOD_Seg_Rec{type_byte, base, size, 0, 0, module};
    if (asg.last == nullptr) asg.first = node;
    else asg.last->next = node;
    asg.last = node;
    asg.current = node;
    Check_Report_Abs_Seg_Fit();
}

void     ASG_First() { asg.current = asg.first; }
void     ASG_Set_Next() { asg.current = Current("ASG_Set_Next")->next; }
bool     ASG_At_End() { return asg.current == nullptr; }
int      ASG_Get_Seg_Type() { return Current("ASG_Get_Seg_Type")->seg.seg_id & 0x1F; }
uint32_t ASG_Get_Base() { return Current("ASG_Get_Base")->seg.base; }
uint32_t ASG_Get_Size() { return Current("ASG_Get_Size")->seg.size; }
IDN_Nd*  ASG_Get_Father_Mod() { return Current("ASG_Get_Father_Mod")->seg.owner; }
void     ASG_Set_Base(uint32_t base) { Current("ASG_Set_Base")->seg.base = base; }
void     ASG_Set_Attr(uint8_t state) { Current("ASG_Set_Attr")->seg.state = state; }
MOD_Seg_Rec* ASG_Get_Segment() { return &Current("ASG_Get_Segment")->seg; }
