// alc.h: segment allocation, and the linker's own pseudo-modules: the stack, the heap and the
// initialisation table with the public symbols through which start-up code finds them.
// ALC_Seg_Order holds every segment allocation handled, failed ones included, in the order
// handled; resolution sorts it by base.
#pragma once
#include <cstdint>

#include "link/mod.h"

struct ALC_Init_Entry {
    uint8_t      kind;          // 1 copy, 2 clear, 0 merged away (an empty slot)
    uint8_t      dst_seg_byte;  // bit 7: offset in the module's segment of the low 5 bits' type
    MOD_Seg_Rec* dst_seg;
    uint32_t     dst_addr;
    uint8_t      src_seg_byte;
    MOD_Seg_Rec* src_seg;
    uint32_t     src_addr;
    uint32_t     length;
};

void ALC_Initialize();
void ALC_Allocate();

int          ALC_Seg_Count();
MOD_Seg_Rec* ALC_Seg(int index);
MOD_Seg_Rec** ALC_Seg_Order();              // the array itself (resolution sorts it)
void         ALC_Append_Seg(MOD_Seg_Rec* segment);
int          ALC_Window_Size();              // 0, 32, 64 or 128
uint16_t     ALC_Max_Global_Reg();
uint16_t     ALC_Max_Overlay_Reg();
void         ALC_Raise_Max_Overlay_Reg(uint16_t end);
void         ALC_Place_List(int seg_type);   // places the work list's segments of that type
bool         ALC_Upper_Regs();               // upper register space existed before allocation

// The pseudo-modules, made at the end of pass 1.
void    ALC_Make_Dummy_Module();
void    ALC_Make_Startup_Module();
void    ALC_Make_Heap_Module();
void    ALC_Make_Stack_Publics();
void    ALC_Make_Linker_Public(const char* name, int kind);  // kind 1 data-like, 5 stack
IDN_Nd* ALC_Pseudo_File();                   // the file "<Dummy>" appended to the input list
MOD_Seg_Rec* ALC_Init_Table_Segment();       // null without INITTABLE
MOD_Seg_Rec* ALC_Heap_Segment();             // null without HEAP

// Placement steps of the pseudo-modules, called by the allocation driver.
void ALC_Place_Heap();
void ALC_Resolve_Init_Entries();
void ALC_Size_Init_Table();
void ALC_Set_Linker_Publics();

// Resolution steps: the stack symbols' values, and the initialisation table's bytes.
void     ALC_Stack_Symbols();
void     ALC_Write_Init_Table();
uint32_t ALC_Stack_Base();
uint16_t ALC_Top_Of_Stack();
uint8_t  ALC_Stack_Placed_State();
