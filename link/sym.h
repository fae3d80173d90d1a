// sym.h: one symbol record per public or external name of the whole link. The node sits in the
// external list of the first module that referred to the name until a module defines it; the
// definition moves it to that module's public list. Lists end at the owning module's node.
#pragma once
#include <cstdint>

#include "link/idn.h"
#include "resolve/exp_tree.h"

enum : int { SYM_LIST_EXT = 0, SYM_LIST_PUB = 1 };
enum : uint8_t { SYM_KIND_NONE = 0, SYM_KIND_EXTERNAL = 3, SYM_KIND_PUBLIC = 7, SYM_KIND_MASK = 0x07 };

// The pointers first, then the small fields: 40 bytes, behind the symbol's identifier node.
struct SYM_Nd {
    IDN_Nd*   next;        // next symbol of the list; the last points at the module node
    EXP_Node* expr;        // defining expression of a Pub2_Def public, or null
    uint32_t  value;       // publics: offset, later address; externals: output external id
    // Kept by sym alone (identifier references, 0 for none), so that moving a symbol or finding
    // its module does not walk its list.
    uint32_t  prev;        // previous symbol of the list, or the module node for the first one
    uint32_t  owner;       // the module whose list holds the symbol
    uint16_t  type_index;  // global index in the type store
    uint8_t   kind_flags;  // bits 0-2: 7 public, 3 external
    uint8_t   seg_id;      // type in bits 0-4, bit 7 relocatable
    uint8_t   list_kind;   // SYM_LIST_EXT or SYM_LIST_PUB: the list that holds it
};

inline SYM_Nd* SYM_Record(const IDN_Nd* node) { return static_cast<SYM_Nd*>(node->data); }

void    SYM_Initialize();
IDN_Name SYM_Fold(const char* name);  // a symbol name as the table keys it: upper case unless CASE
void     SYM_Fold_In_Place(IDN_Name* name);  // the same for a name already held as one
bool    SYM_Compatible(int x, int y);  // the segment compatibility table C(x, y)
void    SYM_Initialize_Control_S(IDN_Nd* first, int list_kind);
void    SYM_Set_First(int list_kind);
void    SYM_Set_Next();
bool    SYM_End_Of_List();
void    SYM_Set_Current(IDN_Nd* node);
IDN_Nd* SYM_Get_Current();
IDN_Nd* SYM_Get_Module();
void    SYM_Set_Lists(IDN_Nd* first_public, IDN_Nd* first_external);
bool    SYM_Add(const char* name, int list_kind);  // true: existed (now current)
void    SYM_Link_Pub_Nd_List(IDN_Nd* node);
void    SYM_Link_Ext_Nd_List(IDN_Nd* node);
void    SYM_Transfer_Node();

void      SYM_Set_Pub_Info(uint8_t seg_id, uint16_t type_index, uint32_t offset);
void      SYM_Set_Pub2_Info(uint8_t seg_id, uint16_t type_index, EXP_Node* expr);
void      SYM_Set_Ext_Info(uint8_t seg_id, uint16_t type_index);
void      SYM_Set_Public();
void      SYM_Set_Base(uint32_t value);
void      SYM_Set_Ext_Id(uint16_t id);
void      SYM_Set_Node(EXP_Node* expr);
void      SYM_Set_Seg_Id(uint8_t seg_id);
void      SYM_Set_Type_Index(uint16_t type_index);
void      SYM_Set_Absolute();
bool      SYM_Is_Public(const IDN_Nd* symbol);
IDN_Nd*   SYM_Module_Of(const IDN_Nd* symbol);  // the module whose list holds it
bool      SYM_Is_Relocatable();
uint8_t   SYM_Get_Type();
uint16_t  SYM_Get_Symbol_Type();
uint32_t  SYM_Get_Base();
uint32_t  SYM_Get_Offset();
uint16_t  SYM_Get_Ext_Id();
EXP_Node* SYM_Get_Node();
uint8_t   SYM_Get_Seg_Id();
int       SYM_Get_Segment_Type();
const char* SYM_Get_Name();

void SYM_Merge_Attributes(bool definition, uint8_t seg_id, uint16_t type_index);
bool SYM_Attributes_Match(int seg_type, uint16_t type_index);
