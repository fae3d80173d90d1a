// mdl.h: the processor models. A model names one 80C196 derivative and, for the 24-bit ones, the
// near/far variant of code, data and constants; once concluded it fixes the address width, the
// legal segment types, the code segment type, the library subdirectories and the SFR file.
// The near/far settings themselves live in the settings record (INV_Settings).
#pragma once
#include <cstdint>

struct MDL_Descriptor {
    const char*           base_name;  // "kb", "np", ...
    const MDL_Descriptor* parent;
    bool                  is_24_bit;
};

struct MDL_Model_Row {
    const char*           name;      // the MODEL argument, compared ignoring case
    uint16_t              id;
    const MDL_Descriptor* descriptor;
    uint8_t               code_setting, data_setting, const_setting;  // 0 open, 1 near, 2 far
};

void        MDL_Initialize();                  // pending id 30 (KB), nothing selected
bool        MDL_Lookup(const char* name);      // true: the row's id becomes the pending id
uint16_t    MDL_Pending_Id();
void        MDL_Select(uint16_t id);           // 0 means 30
void        MDL_Conclude();                    // after all controls; the caller then rebuilds the subdirectories
bool        MDL_Segment_Type_Allowed(int seg_type);
bool        MDL_Is_24_Bit();
bool        MDL_Far_Code();
bool        MDL_Far_Data();
bool        MDL_Far_Const();
int         MDL_Code_Seg_Type();               // 0, 8 or 10
bool        MDL_NP_Family();
bool        MDL_NU_Family();
uint16_t    MDL_Model_Id();
const char* MDL_File_Name();                   // the SFR object file, or null
const char* MDL_Lib_Suffix();
void        MDL_Build_Lib_Subdirs();
int         MDL_Lib_Subdir_Count();
const char* MDL_Lib_Subdir(int index);
int                  MDL_Row_Count();
const MDL_Model_Row* MDL_Row(int index);
