// fil.h: the input files of one link in the order given (plain files, files with a module list,
// PUBLICSONLY files), the output and print files, the dummy file that holds the modules named by
// controls, and the library directories in which input names are resolved. All FIL_ walks act on
// one cursor, the current file.
#pragma once
#include <cstdint>

#include "link/idn.h"

enum : uint8_t {
    FIL_SUB_LIST = 4,         // with a module list; also a plain file that turned out to be a library
    FIL_SUB_PLAIN = 8,
    FIL_SUB_PUBLICSONLY = 12,
    FIL_SUB_DUMMY = 16,
    FIL_SUB_OUTPUT = 20,
    FIL_SUB_PRINT = 24,
    FIL_SUB_DEPENDENCY = 28,  // the make rule of the link (--dependency-file)
};

struct FIL_Nd {
    IDN_Nd* next;      // next input file, null at the end of the list
    uint8_t sub_type;
    IDN_Nd* mod_list;  // first module; the file's own node when the list is empty
};

inline FIL_Nd* FIL_Record(const IDN_Nd* node) { return static_cast<FIL_Nd*>(node->data); }

void        FIL_Initialize();
void        FIL_Add_Input(const char* name, uint8_t sub_type);  // appended; becomes current
bool        FIL_Add_Named(const char* name, uint8_t sub_type);  // output, print or dependency file; true: refused
void        FIL_First();
void        FIL_Set_Next();
bool        FIL_At_End();
void        FIL_Set_Current(IDN_Nd* file);
IDN_Nd*     FIL_Get_Current();
const char* FIL_Get_Name();
uint8_t     FIL_Get_Sub_Type();
void        FIL_Set_Type(uint8_t sub_type);
IDN_Nd*     FIL_Get_Mod_List();            // the current file's node, head of its module list
IDN_Nd*     FIL_Output_File();             // null until named
IDN_Nd*     FIL_Print_File();
IDN_Nd*     FIL_Dependency_File();         // null when none was asked for
IDN_Nd*     FIL_Dummy_File();
IDN_Nd*     FIL_Stack_Module();            // the STACK pseudo-module in the dummy file
const char* FIL_Output_Name();
const char* FIL_Print_Name();
bool        FIL_Print_Is_Console();        // PRINT on and the print file is ":CO:" or "stdout"
void        FIL_Make_Dummy();              // "<Dummy>" and the STACK pseudo-module in its list
void        FIL_Make_Default_Names();      // output and print names when not given
// Fatal 209 when the output, the print file or the dependency file is a file the link reads (an
// input wherever the library folders find it, a command file) or two of them are one file
// (IOM_Same_File).
void        FIL_Check_Conflicts();

void        LIB_Initialize();              // the library directory list, empty
void        LIB_Add_Dir(const char* directory);
void        LIB_Complete_Dirs(const char* argv0);  // VANCLIB, then "../lib/" beside the program
int         LIB_Dir_Count();
const char* LIB_Dir(int index);
char*       LIB_Find_File(const char* name);       // new text: the resolved name
