// asg.h: the absolute segments of the link, in the order pass 1 met them. Each is checked
// against the memory map as soon as it is added, so the check sees the map as the controls built
// it; allocation reserves them first.
#pragma once
#include <cstdint>

#include "link/mod.h"

struct ASG_Nd {
    ASG_Nd*     next;
    MOD_Seg_Rec seg;  // base, size, state (0 at start), owning module
};

void     ASG_Initialize();
void     ASG_Add(uint8_t type_byte, uint32_t base, uint32_t size, IDN_Nd* module);
void     ASG_First();
void     ASG_Set_Next();
bool     ASG_At_End();
int      ASG_Get_Seg_Type();
uint32_t ASG_Get_Base();
uint32_t ASG_Get_Size();
IDN_Nd*  ASG_Get_Father_Mod();
void     ASG_Set_Base(uint32_t base);
void     ASG_Set_Attr(uint8_t state);
MOD_Seg_Rec* ASG_Get_Segment();  // of the cursor node
