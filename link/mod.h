// mod.h: module records hanging off module identifiers. The modules of one file are chained
// through their next fields into that file's list, whose head is the file's identifier node;
// the last module points back at the file node. All operations act on one cursor, the current
// module; walks inside walks save and restore it themselves.
#pragma once
#include <cstdint>

#include "link/idn.h"

constexpr uint8_t MOD_TYPE_MODULE = 241;
constexpr uint8_t MOD_TYPE_OUTPUT = 242;
enum : uint8_t { MOD_STATUS_LISTED = 0, MOD_STATUS_CONTROL = 4, MOD_STATUS_INCLUDED = 8 };
enum : int { MOD_OVERLAY_REG = 0, MOD_OVERLAY_DATA = 1 };
constexpr int MOD_SLOTS = 26;

struct MOD_Seg_Rec {
    uint8_t  seg_id;  // type in bits 0-4, bit 7 while relocatable
    uint32_t base;
    uint32_t size;    // 0: no segment in this slot
    uint8_t  state;   // 0 not allocated, 1 allocated, 2 allocation failed
    uint8_t  align;   // alignment code 0-3
    IDN_Nd*  owner;   // the owning module's node
};

struct MOD_Nd {
    IDN_Nd*     next;        // next module of the file list; the last points at the file node
    uint8_t     type;        // 241 module, 242 output module name, 255 fresh
    uint8_t     flags;       // bit 0 ROM-side range, bit 1 RAM-side range, bits 2-3 status, bit 4/5 overlay lists
    uint16_t    class_mask;  // classes demanded by range controls
    IDN_Nd*     pub_list;    // first public, or the module's own node
    IDN_Nd*     ext_list;    // first external, or the module's own node
    MOD_Seg_Rec seg[MOD_SLOTS];
    int32_t     file_pos;           // Mod_Hdr offset in a library, -1 until set
    int32_t     type_index_offset;  // -1 until set
    // Kept by mod alone, so that finding a module's file or unlinking it does not walk the list.
    IDN_Nd*     prev;    // previous module of the list, or the file node for the first one
    IDN_Nd*     father;  // the file node heading the list
};

inline MOD_Nd* MOD_Record(const IDN_Nd* node) { return static_cast<MOD_Nd*>(node->data); }

void        MOD_Initialize();
int         MOD_Slot_Of(int seg_type);             // slot of a segment type 0-31
void        MOD_Initialize_Control_L(IDN_Nd* file);  // append to that file's list
void        MOD_Initialize_Control_S(IDN_Nd* file);  // walk that file's list
bool        MOD_End_Of_List();
void        MOD_Set_Next();
void        MOD_Set_Current(IDN_Nd* module);
IDN_Nd*     MOD_Get_Current();
IDN_Nd*     MOD_Get_Father();                      // the file node heading the current module's list
IDN_Nd*     MOD_File_Of(const IDN_Nd* module);     // the file whose list holds the module
// A file's modules in list order, without the cursor (a walk may move it):
//   for (IDN_Nd* m = MOD_First_Of(file); m != nullptr; m = MOD_Next_Of(m))
IDN_Nd*     MOD_First_Of(const IDN_Nd* file);      // null when the list is empty
IDN_Nd*     MOD_Next_Of(const IDN_Nd* module);     // null after the last
// Every module of the link's output: those of every input file in order, but not of files given
// with PUBLICSONLY (they bring absolute publics only), each file's in list order. Moves the file
// cursor.
void        MOD_Walk_Linked(void (*visit)(IDN_Nd* module));
const char* MOD_Get_Name();                        // "UNKNOWN-mod" without a current node
bool        MOD_Add(const char* name, uint8_t module_type);  // true: the name existed
void        MOD_Link_Nd_List(IDN_Nd* module);
void        MOD_Transfer_Node();

void     MOD_Set_Status(uint8_t status);
uint8_t  MOD_Get_Status();
void     MOD_Set_Rom_or_Ram_Spec(int mem_kind, uint16_t mask);
void     MOD_Set_Overlay_Spec(int overlay_kind);
bool     MOD_Is_Overlay_Spec(int overlay_kind);
void     MOD_Set_File_Pos(int32_t pos);
int32_t  MOD_Get_File_Pos();
void     MOD_Set_Type_Index_Offset(int32_t offset);
int32_t  MOD_Get_Type_Index_Offset();
IDN_Nd*  MOD_Get_Pub_List();
IDN_Nd*  MOD_Get_Ext_List();
void     MOD_Set_Rel(uint8_t seg_id, uint8_t align, uint32_t size);
bool     MOD_Has_Segment(int seg_type);
uint32_t MOD_Get_Seg_Base(int seg_type);
uint32_t MOD_Get_Seg_Size(int seg_type);
uint8_t  MOD_Get_Seg_State(int seg_type);
MOD_Seg_Rec* MOD_Get_Segment(IDN_Nd* module, int seg_type);
