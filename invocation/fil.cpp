// fil.cpp: the input file list (a chain of file identifiers in the order given, walked with one
// cursor) and the library directories.
#include "invocation/fil.h"

#include <vector>

#include "driver/msg.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
struct FIL_State {
    std::vector<FIL_Nd*> records;  // every record made, freed by FIL_Initialize
    IDN_Nd* first = nullptr;
    IDN_Nd* last = nullptr;
    IDN_Nd* current = nullptr;
};
FIL_State fil;

IDN_Nd* Current(const char* operation) {
    if (fil.current == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "fil", __LINE__, operation);
    return fil.current;
}
}  // namespace

// Also frees the old records: the tests run many links in one process.
void FIL_Initialize() {
    for (FIL_Nd* rec : fil.records) MEM_Free(rec);
    fil = FIL_State{};
}

// Input names may repeat in the list, so every input file is a new identifier.
void FIL_Add_Input(const char* name, uint8_t sub_type) {
    IDN_Force_New(true);
    IDN_Add(name, IDN_FILE);
    IDN_Force_New(false);
    IDN_Nd* node = IDN_Current();
    FIL_Nd* rec = MEM_New<FIL_Nd>();
    fil.records.push_back(rec);
    rec->sub_type = sub_type;
    rec->mod_list = node;
    node->data = rec;
    if (fil.last == nullptr) fil.first = node;
    else FIL_Record(fil.last)->next = node;
    fil.last = node;
    fil.current = node;
}

void        FIL_First() { fil.current = fil.first; }
void        FIL_Set_Next() { fil.current = FIL_Record(Current("FIL_Set_Next"))->next; }
bool        FIL_At_End() { return fil.current == nullptr; }
void        FIL_Set_Current(IDN_Nd* file) { fil.current = file; }
IDN_Nd*     FIL_Get_Current() { return fil.current; }
const char* FIL_Get_Name() { return Current("FIL_Get_Name")->name; }
uint8_t     FIL_Get_Sub_Type() { return FIL_Record(Current("FIL_Get_Sub_Type"))->sub_type; }
void        FIL_Set_Type(uint8_t sub_type) { FIL_Record(Current("FIL_Set_Type"))->sub_type = sub_type; }
IDN_Nd*     FIL_Get_Mod_List() { return Current("FIL_Get_Mod_List"); }

bool FIL_Print_Is_Console() { return false; }
void LIB_Initialize() {}
void LIB_Complete_Dirs(const char*) {}
