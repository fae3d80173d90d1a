// alc.h: segment allocation, and the linker's own pseudo-modules: the stack, the heap and the
// initialisation table with the public symbols through which start-up code finds them.
// ALC_Seg_Order holds every segment allocation handled, failed ones included, in the order
// handled, until resolution has it sorted by base (ALC_Sort_Seg_Order).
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

void ALC_Initialize();  // also empties the list of absolute segments (ASG_Initialize)
void ALC_Allocate();    // opens the output module, writes its header, then ALC_Allocate_Segments
void ALC_Allocate_Segments();  // every step of allocation after the output header

int          ALC_Seg_Count();
MOD_Seg_Rec* ALC_Seg(int index);
void         ALC_Append_Seg(MOD_Seg_Rec* segment);
void         ALC_Sort_Seg_Order();           // by base, lowest first (the shared heap sort)
// The segments of the link: those pass 1 counted, less the table and the heap when they stayed
// empty (an empty one is no segment of the output).
int32_t      ALC_Seg_Total();
int          ALC_Window_Size();              // 0, 32, 64 or 128
// The window size a link gets (0, 32, 64 or 128) from the end of its global registers, the size
// WINDOWSIZE gives (0 when not given; it is 32, 64 or 128 when given) and ABSSTACK.
int          ALC_Window_Size_Rule(uint16_t max_global_reg, int given, bool absstack);
uint16_t     ALC_Max_Global_Reg();
uint16_t     ALC_Max_Overlay_Reg();
void         ALC_Raise_Max_Overlay_Reg(uint16_t end);
void         ALC_Place_List(int seg_type);   // places the work list's segments of that type

// The steps of allocation, in the order ALC_Allocate_Segments calls them.
void ALC_Place_Absolutes();
void ALC_Reserve_Sfr_Area();
void ALC_Allocate_Type(int seg_type, bool largest_first);
void ALC_Reserve_Areas();
void ALC_Place_Demands(int mem_kind);
// Without UNIQUEMODS: the unallocated relocatable segments of that type of every module of that
// name, largest first, into the work list (which is emptied first); returns their number.
int  ALC_Collect_Namesakes(int seg_type, const char* module_name);
void         ALC_Work_Clear();
void         ALC_Work_Add(MOD_Seg_Rec* segment);
MOD_Seg_Rec* ALC_Work(int index);
// The range of a RAM demand for the module "HEAP"; false when none was demanded.
bool ALC_Heap_Range(uint32_t* low, uint32_t* high);

// The pseudo-modules, made at the end of pass 1.
void    ALC_Initialize_Linker();             // no pseudo-modules, no stack symbols (ALC_Initialize calls it)
void    ALC_Make_Dummy_Module();
void    ALC_Make_Startup_Module();
void    ALC_Make_Heap_Module();
void    ALC_Make_Stack_Publics();
// A public whose value lies in a segment of the given type: a stack address for the stack type,
// else a NULL public, far when that type is. Returns the symbol when it is the linker's (null
// when a module already defines the name).
IDN_Nd* ALC_Make_Linker_Public(const char* name, int addressed_type);
IDN_Nd* ALC_Pseudo_File();                   // the file "<Dummy>" appended to the input list
MOD_Seg_Rec* ALC_Init_Table_Segment();       // null without INITTABLE
MOD_Seg_Rec* ALC_Heap_Segment();             // null without HEAP

// Placement steps of the pseudo-modules, called by the allocation driver.
void ALC_Place_Heap();
void ALC_Resolve_Init_Entries();  // pass 1's entries, made the table's: located, sorted, merged
void ALC_Size_Init_Table();
void ALC_Set_Linker_Publics();
// The table's entries as the table holds them, one for each of pass 1's (a merged-away entry has
// kind 0), and the copy and clear entries left after merging.
const ALC_Init_Entry& ALC_Table_Entry(uint32_t index);
int32_t               ALC_Table_Copies();
int32_t               ALC_Table_Clears();

// Resolution steps: the stack symbols' values (from the stack segment's base and state), and the
// initialisation table's bytes.
void     ALC_Stack_Symbols();
void     ALC_Write_Init_Table();
uint32_t ALC_Stack_Base();
uint16_t ALC_Top_Of_Stack();
// Whether the stack has its address, so that offsets in it become addresses (after
// ALC_Stack_Symbols). Not so while a stack of a size above 0 waits for a later link (NOABSSTACK),
// nor for an empty stack without ABSSTACK.
bool     ALC_Stack_Located();
bool     ALC_Stack_Relocatable();  // a stack of a size above 0 that the output defines relocatable
