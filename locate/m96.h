// m96.h: the memory map: per memory kind, the free address blocks (ascending, never overlapping)
// and the placement demands of the range controls. Allocation and overlay placement take
// addresses out of it; it knows modules only as opaque references in demands.
#pragma once
#include <cstdint>

#include "link/idn.h"
#include "link/mod.h"
#include "omf96/o96seg.h"

// The kinds of memory; the segment type table says which one each segment type is placed in.
enum M96_Mem_Kind : int {
    M96_ROM = O96_KIND_ROM,
    M96_RAM = O96_KIND_RAM,
    M96_REGISTER = O96_KIND_REGISTER,
    M96_ROM_C = O96_KIND_ROM_C,
    M96_ROM_D = O96_KIND_ROM_D,
};
constexpr int M96_KINDS = 5;
constexpr int M96_NO_KIND = O96_KIND_NONE;  // the NULL types

struct M96_Free_Nd {
    M96_Free_Nd* next;
    M96_Free_Nd* prev;
    uint32_t     start, end, size;  // inclusive; size = end - start + 1
};

struct M96_Demand_Nd {
    M96_Demand_Nd* next;
    IDN_Nd*        module;
    uint32_t       start, end;
    uint16_t       mask;
};

void M96_Initialize();
void M96_Add_Free_Mem_Block(int kind, uint32_t start, uint32_t end);
void M96_Add_Demand(int kind, IDN_Nd* module, uint16_t mask);  // range: the last one added
// The default ranges for the kinds no range control gave; the RAM default brings a demand for
// the STACK pseudo-module.
void M96_Install_Default_Map(bool rom_given, bool ram_given, bool registers_given, IDN_Nd* stack_module);

uint32_t    M96_Align_Mask(int align_code);
const char* M96_Kind_Name(int kind);

// the cursors
void     M96_First_Free(int kind);
void     M96_Last_Free(int kind);
void     M96_Set_Next_Free();
void     M96_Set_Prev_Free();
bool     M96_Free_At_End();
uint32_t M96_Get_Free_Start_Addr();
uint32_t M96_Get_Free_End_Addr();
uint32_t M96_Get_Free_Size();
void     M96_First_Demand(int kind);
void     M96_Next_Demand();
bool     M96_Demand_At_End();
IDN_Nd*  M96_Get_Demand_Module();
uint32_t M96_Get_Demand_Start_Addr();
uint32_t M96_Get_Demand_End_Addr();
uint16_t M96_Get_Demand_Mask();

// The part of the cursor block a segment of that type may use (24-bit models keep some types
// below 0x10000 and the 24-bit CODE type at 0xFF0000 or above); empty when start > end.
uint32_t M96_Eff_Start(int seg_type);
uint32_t M96_Eff_End(int seg_type);
// The base the segment would get in the cursor block inside low..high, searching up or down.
bool M96_Fit_In_Block(const MOD_Seg_Rec* segment, uint32_t low, uint32_t high, bool up, uint32_t* base);

bool M96_Check_Abs_Fit(int kind, int seg_type, uint32_t base, uint32_t* size);  // may shorten size
bool M96_Place(int kind, MOD_Seg_Rec* segment, uint32_t low, uint32_t high, bool commit);
void M96_Reserve_Abs(int kind, const MOD_Seg_Rec* segment);
void M96_Carve_Range(int kind, const MOD_Seg_Rec* segment);
void M96_Carve_Related(int kind, const MOD_Seg_Rec* segment);
void M96_Remove_Reg_Range(uint32_t low, uint32_t high, bool register_only);
bool M96_Has_Upper_Regs();
void M96_Make_Windows(int window_size);
void M96_Largest_Ram(uint32_t* start, uint32_t* size);
void M96_Largest_Ram_In(uint32_t low, uint32_t high, uint32_t* start, uint32_t* size);
bool M96_Overlap_Flag();
bool M96_Low_Rom_Flag();
bool M96_Low_Ram_Flag();
