// fil.cpp: the input file list (a chain of file identifiers in the order given, walked with one
// cursor), the output, print and dummy files beside it, and the library directories. Input names
// may repeat; an output or print name never names a file the link also reads.
#include "invocation/fil.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/msg.h"
#include "invocation/getargs.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "locate/mdl.h"
#include "print/prt.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/sys.h"

namespace {
struct FIL_State {
    IDN_Nd*              first = nullptr;
    IDN_Nd*              last = nullptr;
    IDN_Nd*              current = nullptr;
    IDN_Nd*              output = nullptr;
    IDN_Nd*              print = nullptr;
    IDN_Nd*              depend = nullptr;
    IDN_Nd*              dummy = nullptr;
    IDN_Nd*              stack = nullptr;
    FIL_Nd**             records = nullptr;  // every record made, so that a new link frees them
    int                  record_count = 0;
    int                  record_room = 0;
};
FIL_State fil;

constexpr int LIB_FIRST_ROOM = 20;
constexpr int LIB_STEP = 10;

struct LIB_State {
    char** dirs = nullptr;
    int    count = 0;
    int    room = 0;
};
LIB_State lib;

IDN_Nd* Current(const char* operation) {
    if (fil.current == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "fil", __LINE__, operation);
    return fil.current;
}

// A file node of its own, even when a file of that name exists already.
IDN_Nd* New_File(const char* name, uint8_t sub_type) {
    IDN_Force_New(true);
    IDN_Add(name, IDN_FILE);
    IDN_Force_New(false);
    IDN_Nd* node = IDN_Current();
    FIL_Nd* rec = MEM_New<FIL_Nd>();
    rec->sub_type = sub_type;
    rec->mod_list = node;
    node->data = rec;
    if (fil.record_count == fil.record_room) {
        fil.record_room += 32;
        fil.records = static_cast<FIL_Nd**>(MEM_Realloc(fil.records, static_cast<int32_t>(sizeof(FIL_Nd*)) * fil.record_room));
    }
    fil.records[fil.record_count++] = rec;
    return node;
}

bool Is_Bit_Bucket(const char* name) { return strcasecmp(name, ":BB:") == 0; }

// Writing a must not destroy b: the same name, or the same file under any spelling.
bool Same_File(const char* a, const char* b) {
    if (IOM_Is_Device(a) || IOM_Is_Device(b)) return false;
    return strcmp(a, b) == 0 || IOM_Same_File(a, b);
}

// The name under which the passes will read an input: as given when it names a file, else as the
// library folders find it.
std::string Read_Name(const char* name) {
    if (IOM_Names_A_File(name)) return name;
    char*       found = LIB_Find_File(name);
    std::string read = found;
    MEM_Free(found);
    return read;
}

// A file the run writes is none of the files it reads: the inputs wherever the library folders
// find them, and the command files. read: the inputs' names as read, in list order, found when
// first needed and kept for the next file written.
void Check_Written_File(IDN_Nd* written, std::vector<std::string>& read) {
    if (written == nullptr) return;
    size_t input = 0;
    for (IDN_Nd* f = fil.first; f != nullptr; f = FIL_Record(f)->next, ++input) {
        if (input == read.size()) read.push_back(Read_Name(f->name));
        if (Same_File(written->name, read[input].c_str())) SYS_Fatal(MSG_F209, written->name);
    }
    for (int k = 0; k < GA_Command_File_Count(); ++k)
        if (Same_File(written->name, GA_Command_File(k))) SYS_Fatal(MSG_F209, written->name);
}

// Two files written: the later one must not be the earlier one (devices, ":BB:" among them, take
// anything).
void Check_Written_Pair(IDN_Nd* earlier, IDN_Nd* later) {
    if (earlier != nullptr && later != nullptr && Same_File(earlier->name, later->name)) SYS_Fatal(MSG_F209, later->name);
}

// Registers a derived name; refused is fatal as for a name given.
void Add_Derived(const char* from, const char* extension, uint8_t sub_type) {
    std::string base = from;
    if (base.size() > 255) base.resize(255);
    char* name = IOM_Set_Extension(base.c_str(), extension);
    if (FIL_Add_Named(name, sub_type)) {
        std::string refused = name;  // the run ends here: the block must not be lost
        MEM_Free(name);
        SYS_Fatal(MSG_F209, refused);
    }
    if (sub_type == FIL_SUB_OUTPUT) PRT_Echo_Item(1, name);
    MEM_Free(name);
}

// The make rule is written last: it names the inputs, the output and the print file, and is none
// of them.
void Check_Dependency_File(std::vector<std::string>& read) {
    Check_Written_File(fil.depend, read);
    Check_Written_Pair(fil.output, fil.depend);
    Check_Written_Pair(fil.print, fil.depend);
}

// Candidate of one directory and one model subdirectory (or none); new text when it exists.
char* Lib_Candidate(const char* directory, const char* subdirectory, const char* name) {
    char*       base = subdirectory != nullptr ? PATH_Join(directory, subdirectory) : MEM_Strdup(directory);
    char*       joined = PATH_Join(base, name);
    std::string candidate = joined;  // the test may end the run (a name refused): no block is lost then
    MEM_Free(base);
    MEM_Free(joined);
    return IOM_Exists(candidate.c_str()) ? MEM_Strdup(candidate.c_str()) : nullptr;
}
}  // namespace

void FIL_Initialize() {
    for (int k = 0; k < fil.record_count; ++k) MEM_Free(fil.records[k]);
    MEM_Free(fil.records);
    fil = FIL_State{};
}

void FIL_Add_Input(const char* name, uint8_t sub_type) {
    IDN_Nd* node = New_File(name, sub_type);
    if (fil.last == nullptr) fil.first = node;
    else FIL_Record(fil.last)->next = node;
    fil.last = node;
    fil.current = node;
}

// ":BB:" may serve several purposes at once; any other name already used by a file is refused.
bool FIL_Add_Named(const char* name, uint8_t sub_type) {
    IDN_Nd** slot = sub_type == FIL_SUB_OUTPUT ? &fil.output : sub_type == FIL_SUB_PRINT ? &fil.print
                    : sub_type == FIL_SUB_DEPENDENCY                               ? &fil.depend
                                                                                   : nullptr;
    if (slot == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "fil", __LINE__, "FIL_Add_Named");
    if (!Is_Bit_Bucket(name) && IDN_Lookup(name, IDN_FILE)) return true;
    IDN_Nd* node = New_File(name, sub_type);
    *slot = node;
    fil.current = node;
    return false;
}

void FIL_Make_Dummy() {
    fil.dummy = New_File("<Dummy>", FIL_SUB_DUMMY);
    MOD_Initialize_Control_L(fil.dummy);
    MOD_Add("STACK", MOD_TYPE_MODULE);
    MOD_Set_Status(MOD_STATUS_CONTROL);
    fil.stack = MOD_Get_Current();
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
IDN_Nd*     FIL_Output_File() { return fil.output; }
IDN_Nd*     FIL_Print_File() { return fil.print; }
IDN_Nd*     FIL_Dependency_File() { return fil.depend; }
IDN_Nd*     FIL_Dummy_File() { return fil.dummy; }
IDN_Nd*     FIL_Stack_Module() { return fil.stack; }
const char* FIL_Output_Name() { return fil.output != nullptr ? fil.output->name : nullptr; }
const char* FIL_Print_Name() { return fil.print != nullptr ? fil.print->name : nullptr; }

bool FIL_Print_Is_Console() {
    return INV_Settings().PRINT && fil.print != nullptr && IOM_Is_Console_Out(fil.print->name);
}

void FIL_Make_Default_Names() {
    if (fil.output == nullptr && fil.first != nullptr) Add_Derived(fil.first->name, "abs", FIL_SUB_OUTPUT);
    if (INV_Settings().PRINT && fil.print == nullptr && fil.output != nullptr)
        Add_Derived(fil.output->name, "m96", FIL_SUB_PRINT);
}

// Inputs may follow "TO" and names may be spelt differently from the file they name, so this runs
// once all names and the library folders are known, and before the print file is opened.
void FIL_Check_Conflicts() {
    std::vector<std::string> read;
    Check_Written_File(fil.output, read);
    Check_Written_File(fil.print, read);
    Check_Written_Pair(fil.output, fil.print);
    Check_Dependency_File(read);
}

void LIB_Initialize() {
    for (int k = 0; k < lib.count; ++k) MEM_Free(lib.dirs[k]);
    MEM_Free(lib.dirs);
    lib = LIB_State{};
}

void LIB_Add_Dir(const char* directory) {
    if (lib.count == lib.room) {
        lib.room = lib.room == 0 ? LIB_FIRST_ROOM : lib.room + LIB_STEP;
        lib.dirs = static_cast<char**>(MEM_Realloc(lib.dirs, static_cast<int32_t>(sizeof(char*)) * lib.room));
    }
    lib.dirs[lib.count++] = MEM_Strdup(directory);
}

// VANCLIB holds directories separated by ';' or blanks; an empty element names no directory.
void LIB_Complete_Dirs(const char* argv0) {
    if (const char* env = getenv("VANCLIB")) {
        std::string element;
        for (const char* p = env;; ++p) {
            if (*p == ';' || *p == ' ' || *p == '\0') {
                if (!element.empty()) LIB_Add_Dir(element.c_str());
                element.clear();
                while (*p != '\0' && p[1] == ' ') ++p;
                if (*p == '\0') break;
            } else {
                element += *p;
            }
        }
    }
    char* installed = PATH_Program_Dir(argv0, "kelor", "../lib/");
    LIB_Add_Dir(installed);
    MEM_Free(installed);
}

int         LIB_Dir_Count() { return lib.count; }
const char* LIB_Dir(int index) { return index >= 0 && index < lib.count ? lib.dirs[index] : nullptr; }

char* LIB_Find_File(const char* name) {
    if (name[0] == '\0' || name[0] == '/' || name[0] == '\\' || IOM_Exists(name)) return MEM_Strdup(name);
    for (int d = 0; d < lib.count; ++d) {
        for (int s = 0; s < MDL_Lib_Subdir_Count(); ++s)
            if (char* found = Lib_Candidate(lib.dirs[d], MDL_Lib_Subdir(s), name)) return found;
        if (char* found = Lib_Candidate(lib.dirs[d], nullptr, name)) return found;
    }
    return MEM_Strdup(name);
}
