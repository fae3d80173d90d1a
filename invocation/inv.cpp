// inv.cpp: the control and option tables, the handlers of the controls with simple arguments, the
// number syntax, the reading of the whole invocation in its fixed order and its conclusion. The
// settings record is written only here (and by the memory and overlay controls of inv_mem.cpp);
// once INV_Conclude has run it is read-only.
#include "invocation/inv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/getargs.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "print/prt.h"
#include "support/sys.h"

namespace {
// The whole invocation's result and its bookkeeping. settings starts from the defaults in the
// header, so it cannot tell a default from a value typed by the user. given, indexed by control
// id, holds that difference: Once uses it to refuse repeats and INV_Conclude uses it to decide
// where a default still has to be derived.
struct INV_State {
    INV_Settings_Rec settings;
    bool             given[INV_IDS] = {};
};
INV_State inv;

// An item code carries the control id in its low bits and marks such as GA_NEGATED above them.
// Handlers split it with these two helpers and return the bare id.
bool Negated(uint16_t item) { return (item & GA_NEGATED) != 0; }
int  Id(uint16_t item) { return item & GA_ID_MASK; }

// Most controls may be given once; the message names the keyword as it was typed.
void Once(uint16_t item) {
    // The test has to come before the mark, otherwise the first use of a control would already
    // look like a repeat. The id is shared by a control and its dash option, so WINDOWSIZE(32)
    // followed by "-ws 64" also ends here.
    if (INV_Given(Id(item))) SYS_Fatal(MSG_F213, GA_Last_Keyword());
    INV_Set_Given(Id(item));
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for a negative value, which a plain
    // char above 127 can be.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The argument as a number; fatal 206 with the text when it is none.
uint32_t Number_Or_Fatal(const char* text) {
    bool     error = false;
    uint32_t value = INV_Parse_Number(text, &error);
    if (error) SYS_Fatal(MSG_F206, text);
    return value;
}

// Ties a control id to the settings flag it switches through a pointer to member, so that one
// handler can serve every plain on/off control.
struct Switch_Row {
    int id;
    bool INV_Settings_Rec::*flag;
};
// An id that control_table or option_table sends to Switch_Handler needs a row here. Without one
// the control would be accepted and marked as given, yet change no setting.
const Switch_Row switch_rows[] = {
    {INV_ID_ABSSTACK, &INV_Settings_Rec::ABSSTACK},     {INV_ID_BOTTOMUP, &INV_Settings_Rec::BOTTOMUP},
    {INV_ID_CASE, &INV_Settings_Rec::CASE},             {INV_ID_CODE2HIGH, &INV_Settings_Rec::CODE2HIGH},
    {INV_ID_HEAP, &INV_Settings_Rec::HEAP},             {INV_ID_IGNOREABS, &INV_Settings_Rec::IGNOREABS},
    {INV_ID_INITTABLE, &INV_Settings_Rec::INITTABLE},   {INV_ID_INST, &INV_Settings_Rec::INST},
    {INV_ID_IXREF, &INV_Settings_Rec::IXREF},           {INV_ID_LIMIT_BITNO, &INV_Settings_Rec::LIMIT_BITNO},
    {INV_ID_NP_RSVUP6, &INV_Settings_Rec::NP_RSVUP6},   {INV_ID_PAGEPRINT, &INV_Settings_Rec::PAGEPRINT},
    {INV_ID_QUIET, &INV_Settings_Rec::QUIET},           {INV_ID_QUIETWARNS, &INV_Settings_Rec::QUIETWARNS},
    {INV_ID_REGFIRST, &INV_Settings_Rec::REGFIRST},     {INV_ID_SFR, &INV_Settings_Rec::SFR},
    {INV_ID_TYPECHECK, &INV_Settings_Rec::TYPECHECK},   {INV_ID_UNIQUEMODS, &INV_Settings_Rec::UNIQUEMODS},
    {INV_ID_WARNING, &INV_Settings_Rec::WARNING},     {INV_ID_PRINT_MEMORY_USAGE, &INV_Settings_Rec::print_memory_usage},
};

// Stores true for the plain form and false for the negated one, whatever the default was: IXREF
// turns its flag on, and its negated form turns it off.
uint16_t Switch_Handler(uint16_t item, const char*) {
    Once(item);
    for (const Switch_Row& row : switch_rows)
        if (row.id == Id(item)) inv.settings.*(row.flag) = !Negated(item);
    return static_cast<uint16_t>(Id(item));
}

// NEARCODE after FARCODE (and the like) contradicts itself.
uint16_t Near_Far_Handler(uint16_t item, const char*) {
    // This catches the same keyword typed twice. The opposite keyword has an id of its own and
    // gets past it, so the contradiction is found through the stored setting further down.
    Once(item);
    int id = Id(item);
    uint8_t* setting = id == INV_ID_FARCODE || id == INV_ID_NEARCODE ? &inv.settings.code_setting
                       : id == INV_ID_FARDATA || id == INV_ID_NEARDATA ? &inv.settings.data_setting
                                                                        : &inv.settings.const_setting;
    uint8_t value = id == INV_ID_FARCODE || id == INV_ID_FARDATA || id == INV_ID_FARCONST ? 2 : 1;
    // The values are 1 for near and 2 for far, so 3 - value is the opposite one. After FARCODE has
    // stored 2, NEARCODE has value 1 and 3 - 1 = 2 matches, which is fatal. A setting still at 0
    // matches neither.
    if (*setting == 3 - value) SYS_Fatal(MSG_F261, GA_Last_Keyword());
    *setting = value;
    return static_cast<uint16_t>(id);
}

// One part of the listing, with its keyword, its abbreviation and the two flags it owns: LIST
// writes the first and PURGE the second.
struct Listing_Word {
    const char* name;
    const char* abbrev;
    bool INV_Settings_Rec::*list_flag;
    bool INV_Settings_Rec::*purge_flag;
};
const Listing_Word listing_words[] = {
    {"SYMBOLS", "SB", &INV_Settings_Rec::list_symbols, &INV_Settings_Rec::purge_symbols},
    {"LINES", "LN", &INV_Settings_Rec::list_lines, &INV_Settings_Rec::purge_lines},
    {"PUBLICS", "PL", &INV_Settings_Rec::list_publics, &INV_Settings_Rec::purge_publics},
    {"SEGMENTS", "SM", &INV_Settings_Rec::list_segments, &INV_Settings_Rec::purge_segments},
};

using Setting_Flag = bool INV_Settings_Rec::*;
// Lets Set_Listing serve LIST and PURGE with the same loop by choosing the flag column.
Setting_Flag Listing_Flag(const Listing_Word& w, bool purge) { return purge ? w.purge_flag : w.list_flag; }

// LIST and PURGE: words that name no listing part are ignored.
void Set_Listing(uint16_t item, const char* argument, bool purge) {
    bool on = !Negated(item);
    // Without an argument the control applies to all four parts at once, and returns before a
    // buffer is pushed, so there is nothing to pop.
    if (argument[0] == '\0') {
        for (const Listing_Word& w : listing_words) inv.settings.*Listing_Flag(w, purge) = on;
        return;
    }
    // The argument becomes the reader's input for a while, so it is split by the same token rules
    // as the invocation itself. The push needs its pop, or the items after this control would not
    // be read from where they stand.
    GA_Push_Buffer(argument);
    std::string word;
    while (GA_Next_Token(word) != 0) {
        for (const Listing_Word& w : listing_words) {
            if (strcasecmp(word.c_str(), w.name) != 0 && strcasecmp(word.c_str(), w.abbrev) != 0) continue;
            bool& flag = inv.settings.*Listing_Flag(w, purge);
            // The flag is tested before it is written, so naming a part that is already on is
            // fatal. LIST(SYMBOLS,SB) sets list_symbols at the first word and stops at the second,
            // because both words mean the same part.
            if (flag) SYS_Fatal(MSG_F213, word);
            flag = on;
        }
    }
    GA_Pop_Buffer();
}

uint16_t List_Handler(uint16_t item, const char* argument) {
    // the first LIST says exactly what is listed
    if (!INV_Given(INV_ID_LIST))
        for (const Listing_Word& w : listing_words) inv.settings.*Listing_Flag(w, false) = false;
    // Marked only after the test above has cleared the defaults. LIST(LINES) therefore leaves just
    // the lines on, and a later LIST(PUBLICS) adds to them instead of clearing again.
    INV_Set_Given(INV_ID_LIST);
    Set_Listing(item, argument, false);
    return INV_ID_LIST;
}

uint16_t Purge_Handler(uint16_t item, const char* argument) {
    // No clearing is needed as for LIST, since the purge flags start out false. Repeated PURGE
    // controls add up.
    INV_Set_Given(INV_ID_PURGE);
    Set_Listing(item, argument, true);
    return INV_ID_PURGE;
}

uint16_t Print_Handler(uint16_t item, const char* argument) {
    Once(item);
    // Output names are folded to lower case when CASE is off, while module names in Name_Handler
    // are folded to upper case. Both depend on CASE being settled before the name is read.
    std::string name = inv.settings.CASE ? argument : Lower(argument);
    if (Negated(item)) {
        // Asking for no print file while naming one is a contradiction, so it is fatal instead of
        // ignoring the name.
        if (!name.empty()) SYS_Fatal(MSG_F228, name);
        inv.settings.PRINT = false;
        return INV_ID_PRINT;
    }
    inv.settings.PRINT = true;
    if (!name.empty() && FIL_Add_Named(name.c_str(), FIL_SUB_PRINT)) SYS_Fatal(MSG_F209, name);
    return INV_ID_PRINT;
}

// The names kept for the stack and the heap, with their abbreviations. The comparison ignores case
// even when CASE is on, so "stack" is refused like "STACK".
bool Reserved_Module_Name(const std::string& name) {
    for (const char* r : {"STACK", "ST", "HEAP", "HE"})
        if (strcasecmp(name.c_str(), r) == 0) return true;
    return false;
}

uint16_t Name_Handler(uint16_t, const char* argument) {
    INV_Set_Given(INV_ID_NAME);
    std::string name = inv.settings.CASE ? argument : Upper(argument);
    if (!INV_Valid_Module_Name(name.c_str())) SYS_Fatal(MSG_F207, name);
    // NAME may come before "TO name", when there is no output file yet, and then works on the
    // dummy file. INV_Read_Invocation has made that file before Main_Loop starts to read controls,
    // so finding neither is an internal error.
    IDN_Nd* file = FIL_Output_File() != nullptr ? FIL_Output_File() : FIL_Dummy_File();
    if (file == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "inv", __LINE__, "Name_Handler");
    // The name is refused when it is reserved, when the file's module list no longer points back
    // at the file itself, or when a module identifier of that name already exists.
    bool taken = Reserved_Module_Name(name) || FIL_Record(file)->mod_list != file || IDN_Lookup(name.c_str(), IDN_MODULE);
    if (taken) SYS_Fatal(MSG_F227, file->name, name);
    MOD_Initialize_Control_L(file);
    if (MOD_Add(name.c_str(), MOD_TYPE_OUTPUT)) SYS_Fatal(MSG_F227, file->name, name);
    inv.settings.output_name_given = true;
    return INV_ID_NAME;
}

uint16_t Stacksize_Handler(uint16_t item, const char* argument) {
    Once(item);
    // The sign is kept apart because INV_Parse_Number takes no sign. "+20H" gives sign '+' and
    // value 32; a lone "+" leaves an empty text, which is an error.
    char        sign = argument[0] == '+' || argument[0] == '-' ? argument[0] : 0;
    bool        error = false;
    uint32_t    value = INV_Parse_Number(argument + (sign != 0 ? 1 : 0), &error);
    // The limit is the highest even 16-bit value, so rounding up below cannot overflow the field:
    // the largest odd size let through is 0xFFFD, which becomes 0xFFFE.
    if (error || value > 0xFFFE) SYS_Fatal(MSG_F206, argument);
    // The stack size must be even. An odd one is reported and rounded up, so 17 becomes 18.
    if (value % 2 != 0) {
        SYS_Warning(MSG_W11, value);
        ++value;
    }
    inv.settings.stack_size = static_cast<uint16_t>(value);
    inv.settings.stack_sign = sign;
    inv.settings.stack_size_given = true;
    return INV_ID_STACKSIZE;
}

uint16_t Pagewidth_Handler(uint16_t, const char* argument) {
    // Marked without Once, so a later PAGEWIDTH replaces an earlier one instead of being fatal.
    INV_Set_Given(INV_ID_PAGEWIDTH);
    uint32_t value = Number_Or_Fatal(argument);
    // Both limits are allowed widths. A text that is no number has already stopped with its own
    // message.
    if (value < 72 || value > 132) SYS_Fatal(MSG_F236, argument);
    inv.settings.page_width = static_cast<int>(value);
    PRT_Set_Page_Width(static_cast<int>(value));
    return INV_ID_PAGEWIDTH;
}

uint16_t Model_Handler(uint16_t item, const char* argument) {
    // The range controls turn their module lists into class masks by asking the current model, for
    // example whether it is a 24-bit one. Changing the model after them would leave masks made for
    // another model.
    if (INV_Range_Given()) SYS_Fatal(MSG_F201, "MODEL control must preceed RAM/ROM control(s)");
    Once(item);
    if (argument[0] == '\0') SYS_Fatal(MSG_F201, "Missing argument");
    if (!MDL_Lookup(argument)) SYS_Fatal(MSG_F201, "Invalid MODEL argument");
    // Selected at once, not at the conclusion, so that range controls later in the same invocation
    // see this model. When MODEL is absent, INV_Conclude_Memory_Map makes the selection.
    MDL_Select(MDL_Pending_Id());
    return INV_ID_MODEL;
}

uint16_t Windowsize_Handler(uint16_t item, const char* argument) {
    Once(item);
    uint32_t value = Number_Or_Fatal(argument);
    // Only these three sizes are accepted; the 0 in the record means that no window size was
    // given. Whether the model can use one is checked in INV_Conclude, when the model is known.
    if (value != 32 && value != 64 && value != 128) SYS_Fatal(MSG_F236, argument);
    inv.settings.window_size = static_cast<uint16_t>(value);
    return INV_ID_WINDOWSIZE;
}

uint16_t Omf_Handler(uint16_t item, const char* argument) {
    Once(item);
    // OMF and OLDOBJECT both write omf_version, so they exclude each other. Each handler tests for
    // the other's mark because either may come first.
    if (INV_Given(INV_ID_OLDOBJECT)) SYS_Fatal(MSG_F261, GA_Last_Keyword());
    unsigned long value = strtoul(argument, nullptr, 0);  // decimal, 0x hexadecimal, 0 octal
    // Compared at full width before the cast to eight bits; cast first, 256 would turn into 0 and
    // pass.
    if (value > 2) SYS_Fatal(MSG_F258);
    inv.settings.omf_version = static_cast<uint8_t>(value);
    return INV_ID_OMF;
}

uint16_t Oldobject_Handler(uint16_t item, const char*) {
    if (INV_Given(INV_ID_OMF)) SYS_Fatal(MSG_F261, GA_Last_Keyword());
    INV_Set_Given(INV_ID_OLDOBJECT);
    // OLDOBJECT asks for version 0, which INV_Conclude turns into output version 4. The negated
    // form asks for version 2, which becomes 8.
    inv.settings.omf_version = Negated(item) ? 2 : 0;
    return INV_ID_OLDOBJECT;
}

// This spelling is recognised just to stop with a message that points to OMF(x). SYS_Fatal ends
// the run, so no id is returned.
uint16_t Oo1_Handler(uint16_t, const char*) { SYS_Fatal(MSG_F259, GA_Last_Keyword(), "OMF(x)"); }

// May be given several times. The folders are handed on in the order they are typed, and
// INV_Parse_Invocation completes the list once the whole invocation has been read.
uint16_t Searchlib_Handler(uint16_t, const char* argument) {
    INV_Set_Given(INV_ID_SEARCHLIB);
    GA_Push_Buffer(argument);
    std::string dir;
    while (GA_Next_Token(dir) != 0)
        if (!dir.empty()) LIB_Add_Dir(dir.c_str());
    GA_Pop_Buffer();
    return INV_ID_SEARCHLIB;
}

// "TO name" and "-o name": keyword is the word that introduced the name.
void Output_File(const char* argument, const char* keyword) {
    // Once is not used here, because "TO" is recognised in Main_Loop as a plain word and is not in
    // the control table. The caller passes the word to name in the message. "TO" and "-o" share
    // one mark, so giving both is fatal.
    if (INV_Given(INV_ID_OUTPUT)) SYS_Fatal(MSG_F213, keyword);
    INV_Set_Given(INV_ID_OUTPUT);
    std::string name = inv.settings.CASE ? argument : Lower(argument);
    if (name.empty()) SYS_Fatal(MSG_F201, "Missing filename");  // "-o" with nothing after it, or ""
    if (FIL_Add_Named(name.c_str(), FIL_SUB_OUTPUT)) SYS_Fatal(MSG_F209, name);
    PRT_Echo_Item(1, name.c_str());
    PRT_Echo_Item(-1, "");
}

uint16_t Output_Handler(uint16_t, const char* argument) {
    Output_File(argument, GA_Last_Keyword());
    return INV_ID_OUTPUT;
}

// Named and protected like the output: a link never writes over a file it reads or writes.
uint16_t Dependency_File_Handler(uint16_t item, const char* argument) {
    Once(item);
    std::string name = inv.settings.CASE ? argument : Lower(argument);
    if (name.empty()) SYS_Fatal(MSG_F201, "Missing filename");
    if (FIL_Add_Named(name.c_str(), FIL_SUB_DEPENDENCY)) SYS_Fatal(MSG_F209, name);
    return INV_ID_DEPENDENCY_FILE;
}

// Short names that keep the argument column of the two tables narrow.
constexpr uint8_t NONE = GA_ARG_NONE, OPT = GA_ARG_OPTIONAL, REQ = GA_ARG_REQUIRED;

// Rows here and in option_table use the same ids and handlers, so both spellings share their
// checks and settings. "TO" has no row because Main_Loop handles it. The row with a null name ends
// the table.
const GA_Control control_table[] = {
    {"ABSSTACK", "AS", INV_ID_ABSSTACK, NONE, true, Switch_Handler},
    {"BOTTOMUP", "BU", INV_ID_BOTTOMUP, NONE, true, Switch_Handler},
    {"CASE", "CS", INV_ID_CASE, NONE, true, Switch_Handler},
    {"CODE2HIGH", "CH", INV_ID_CODE2HIGH, NONE, true, Switch_Handler},
    {"DATAOVERLAY", "DO", INV_ID_DATAOVERLAY, REQ, true, INV_Overlay_Handler},
    {"FARCODE", "FC", INV_ID_FARCODE, NONE, false, Near_Far_Handler},
    {"FARCONST", "FK", INV_ID_FARCONST, NONE, false, Near_Far_Handler},
    {"FARDATA", "FD", INV_ID_FARDATA, NONE, false, Near_Far_Handler},
    {"HEAP", "HE", INV_ID_HEAP, NONE, true, Switch_Handler},
    {"IGNOREABS", "IA", INV_ID_IGNOREABS, NONE, true, Switch_Handler},
    {"INITTABLE", "IT", INV_ID_INITTABLE, NONE, true, Switch_Handler},
    {"INST", "IN", INV_ID_INST, NONE, true, Switch_Handler},
    {"IXREF", "IX", INV_ID_IXREF, NONE, true, Switch_Handler},
    {"LIMIT_BITNO", "LB", INV_ID_LIMIT_BITNO, NONE, true, Switch_Handler},
    {"LIST", "LI", INV_ID_LIST, OPT, true, List_Handler},
    {"MODEL", "MD", INV_ID_MODEL, REQ, false, Model_Handler},
    {"NAME", "NA", INV_ID_NAME, REQ, false, Name_Handler},
    {"NEARCODE", "NC", INV_ID_NEARCODE, NONE, false, Near_Far_Handler},
    {"NEARCONST", "NK", INV_ID_NEARCONST, NONE, false, Near_Far_Handler},
    {"NEARDATA", "ND", INV_ID_NEARDATA, NONE, false, Near_Far_Handler},
    {"NP_RSVUP6", nullptr, INV_ID_NP_RSVUP6, NONE, true, Switch_Handler},
    {"OLDOBJECT", "OO", INV_ID_OLDOBJECT, NONE, true, Oldobject_Handler},
    {"OMF", "OMF", INV_ID_OMF, REQ, false, Omf_Handler},
    {"OO1", "OO1", INV_ID_OO1, NONE, true, Oo1_Handler},
    {"PAGEWIDTH", "PW", INV_ID_PAGEWIDTH, REQ, false, Pagewidth_Handler},
    {"PAGEPRINT", "PP", INV_ID_PAGEPRINT, NONE, true, Switch_Handler},
    {"PRINT", "PR", INV_ID_PRINT, OPT, true, Print_Handler},
    {"PURGE", "PU", INV_ID_PURGE, OPT, true, Purge_Handler},
    {"QUIET", "QU", INV_ID_QUIET, NONE, true, Switch_Handler},
    {"QUIETWARNS", "QW", INV_ID_QUIETWARNS, NONE, true, Switch_Handler},
    {"RAM", "RA", INV_ID_RAM, REQ, false, INV_Range_Handler},
    {"REGFIRST", "RF", INV_ID_REGFIRST, NONE, true, Switch_Handler},
    {"REGISTERS", "RG", INV_ID_REGISTERS, REQ, false, INV_Range_Handler},
    {"REGOVERLAY", "OV", INV_ID_REGOVERLAY, REQ, true, INV_Overlay_Handler},
    {"ROM", "RO", INV_ID_ROM, REQ, false, INV_Range_Handler},
    {"ROMCODE", "RC", INV_ID_ROMCODE, REQ, false, INV_Range_Handler},
    {"ROMDATA", "RD", INV_ID_ROMDATA, REQ, false, INV_Range_Handler},
    {"SEARCHLIB", "SL", INV_ID_SEARCHLIB, REQ, false, Searchlib_Handler},
    {"SFR", "SFR", INV_ID_SFR, NONE, true, Switch_Handler},
    {"STACKSIZE", "SS", INV_ID_STACKSIZE, REQ, false, Stacksize_Handler},
    {"TYPECHECK", "TC", INV_ID_TYPECHECK, NONE, true, Switch_Handler},
    {"UNIQUEMODS", "UM", INV_ID_UNIQUEMODS, NONE, true, Switch_Handler},
    {"WARNING", "WA", INV_ID_WARNING, NONE, true, Switch_Handler},
    {"WINDOWSIZE", "WS", INV_ID_WINDOWSIZE, REQ, false, Windowsize_Handler},
    {nullptr, nullptr, 0, NONE, false, nullptr},
};

// Names are prefixes of what follows the dash, so "omf" must come before "o" and "QW" before "Q".
const GA_Option option_table[] = {
    {"as", INV_ID_ABSSTACK, NONE, true, Switch_Handler},
    {"bu", INV_ID_BOTTOMUP, NONE, true, Switch_Handler},
    {"case", INV_ID_CASE, NONE, true, Switch_Handler},
    {"ch", INV_ID_CODE2HIGH, NONE, true, Switch_Handler},
    {"he", INV_ID_HEAP, NONE, true, Switch_Handler},
    {"ia", INV_ID_IGNOREABS, NONE, true, Switch_Handler},
    {"in", INV_ID_INST, NONE, true, Switch_Handler},
    {"ix", INV_ID_IXREF, NONE, true, Switch_Handler},
    {"lb", INV_ID_LIMIT_BITNO, NONE, true, Switch_Handler},
    {"md", INV_ID_MODEL, REQ, false, Model_Handler},
    {"omf", INV_ID_OMF, REQ, false, Omf_Handler},
    {"o", INV_ID_OUTPUT, REQ, false, Output_Handler},
    {"pw", INV_ID_PAGEWIDTH, REQ, false, Pagewidth_Handler},
    {"rf", INV_ID_REGFIRST, NONE, true, Switch_Handler},
    {"ss", INV_ID_STACKSIZE, REQ, false, Stacksize_Handler},
    {"tc", INV_ID_TYPECHECK, NONE, true, Switch_Handler},
    {"ws", INV_ID_WINDOWSIZE, REQ, false, Windowsize_Handler},
    {"um", INV_ID_UNIQUEMODS, NONE, true, Switch_Handler},
    {"L", INV_ID_SEARCHLIB, REQ, true, Searchlib_Handler},
    {"M", INV_ID_PRINT, OPT, true, Print_Handler},
    {"OO", INV_ID_OLDOBJECT, NONE, true, Oldobject_Handler},
    {"O1", INV_ID_OO1, NONE, true, Oo1_Handler},
    {"QW", INV_ID_QUIETWARNS, NONE, true, Switch_Handler},
    {"Q", INV_ID_QUIET, NONE, true, Switch_Handler},
    {"S", INV_ID_SFR, NONE, true, Switch_Handler},
    {"W", INV_ID_WARNING, NONE, true, Switch_Handler},
    // "--name" as build tools spell them: the name after the first dash begins with one
    {"-dependency-file", INV_ID_DEPENDENCY_FILE, REQ, false, Dependency_File_Handler},
    {"-print-memory-usage", INV_ID_PRINT_MEMORY_USAGE, NONE, false, Switch_Handler},
    {nullptr, 0, NONE, false, nullptr},
};

void Plain_Input(const std::string& word) {
    // Input file names are folded to upper case whatever CASE says, here and in Input_With_List,
    // unlike the names of the output, print and dependency files.
    std::string name = Upper(word);
    FIL_Add_Input(name.c_str(), FIL_SUB_PLAIN);
    PRT_Echo_Item(0, name.c_str());
}

void Publicsonly_Files(const std::string& text, size_t after_keyword) {
    if (after_keyword >= text.size() || text[after_keyword] != '(') SYS_Fatal(MSG_F201, "Missing '(' for PUBLICSONLY");
    // The last closing parenthesis is taken, so parentheses inside the list stay part of it.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close < after_keyword) SYS_Fatal(MSG_F201, "Missing ')' for PUBLICSONLY");
    // For "PO(A.OBJ,B.OBJ)" the opening parenthesis is at 2 and the closing one at 14, so 11
    // characters from position 3 are taken: "A.OBJ,B.OBJ".
    std::string inside = text.substr(after_keyword + 1, close - after_keyword - 1);
    if (inside.empty()) SYS_Fatal(MSG_F201, "Missing argument");
    GA_Push_Buffer(inside.c_str());
    std::string name;
    while (GA_Next_Token(name) != 0)
        if (!name.empty()) FIL_Add_Input(name.c_str(), FIL_SUB_PUBLICSONLY);
    GA_Pop_Buffer();
}

void Library_With_Modules(const std::string& text, size_t open) {
    std::string file = text.substr(0, open);
    // The file has to be added first: the module list is then started for FIL_Get_Current, which
    // must be this file when the names below are entered.
    FIL_Add_Input(file.c_str(), FIL_SUB_LIST);
    MOD_Initialize_Control_L(FIL_Get_Current());
    size_t close = text.find(')', open);
    size_t k = open + 1;
    while (k < close) {
        size_t      comma = text.find(',', k);
        // When no comma is left, find returns npos, the largest size_t, so the closing parenthesis
        // wins. In "LIB(A,B)" the closing one is at 7: k = 4 meets the comma at 5 and yields A,
        // then k = 6 finds none and yields B, and k = 8 ends the loop.
        size_t      end = comma < close ? comma : close;
        std::string module = text.substr(k, end - k);
        // An empty place between commas is skipped, while a name that MOD_Add refuses stops the
        // link.
        if (!module.empty() && MOD_Add(module.c_str(), MOD_TYPE_MODULE)) SYS_Fatal(MSG_F227, file, module);
        k = end + 1;
    }
}

// "name(list)": a file with a module list, or PUBLICSONLY(files).
void Input_With_List(const std::string& word) {
    std::string text = Upper(word);
    size_t      open = text.find('(');
    if (open == std::string::npos || text.find(')') == std::string::npos) SYS_Fatal(MSG_F201, "Missing argument");
    PRT_Echo_Item(0, text.c_str());
    std::string name = text.substr(0, open);
    // The text is already in upper case, so a plain comparison is enough. These two words are
    // taken as the keyword before a list, so an input file of that name cannot carry a module
    // list.
    if (name == "PUBLICSONLY" || name == "PO") Publicsonly_Files(text, open);
    else Library_With_Modules(text, open);
}

// The next item's keyword as typed, for the echo: the word the item reader will take, read and
// put back.
std::string Keyword_As_Typed() {
    std::string keyword;
    GA_Next_Word(keyword);
    GA_Unget(keyword);
    return keyword;
}

// Items after the leading options: file names, "TO", controls and options, until the end. The
// first item was read by the leading-options phase (a plain word or the end).
void Main_Loop(uint16_t code, std::string argument) {
    bool any_control = false;
    // The first pass uses the item handed in by the caller. Reading again there would lose the
    // first file name.
    for (bool first = true;; first = false) {
        std::string keyword;
        if (!first) {
            // The keyword must be fetched before GA_Next_Item consumes it.
            keyword = Keyword_As_Typed();
            code = GA_Next_Item(argument, option_table, control_table);
        }
        if (code == GA_END) break;
        // The loop calls no handler for a control or option itself; what is left to do is the
        // echo, rebuilt as keyword and argument, such as "PAGEWIDTH(100)".
        if (Id(code) != GA_PLAIN_WORD) {
            if (!argument.empty()) keyword += "(" + argument + ")";
            PRT_Echo_Item(2, keyword.c_str());
            any_control = true;
        } else if ((code & GA_NESTED) != 0) {
            Input_With_List(argument);
        } else if (strcasecmp(argument.c_str(), "TO") == 0) {
            // an empty word ("" on the command line) names no file, though a word is there
            std::string name;
            char        d = GA_Next_Token(name);
            if (d == 0 || (name.empty() && GA_Last_Token_Quoted())) SYS_Fatal(MSG_F201, "Missing filename");
            GA_Unget(name);
            // Both tables are null, so the word after "TO" is read as a name even if it is spelled
            // like a control or an option.
            if (GA_Next_Item(name, nullptr, nullptr) == GA_END) SYS_Fatal(MSG_F201, "Missing filename");
            Output_File(name.c_str(), "TO");
        } else {
            Plain_Input(argument);
        }
    }
    if (!any_control) {
        PRT_Echo_Item(2, "<none>");
        PRT_Echo_Item(-1, "");
    }
}

// Returns 99 for a character that is no digit, which is above every base in use, so the caller's
// single test "digit >= base" rejects it together with an 8 in an octal number.
int Digit_Value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// Tells whether there is an input besides the PUBLICSONLY files, which alone do not make a link.
// The walk moves the shared current file, so it is saved first and put back afterwards.
bool Ordinary_Input_Given() {
    bool found = false;
    IDN_Nd* saved = FIL_Get_Current();
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next())
        if (FIL_Get_Sub_Type() != FIL_SUB_PUBLICSONLY) found = true;
    FIL_Set_Current(saved);
    return found;
}
}  // namespace

const INV_Settings_Rec& INV_Settings() { return inv.settings; }
INV_Settings_Rec&       INV_Settings_Edit() { return inv.settings; }
void                    INV_Initialize() {
    // Assigning a fresh state brings back the defaults of every setting. The overlay trees live in
    // the memory controls' own state, whose initialisation also frees their nodes.
    inv = INV_State{};
    INV_Mem_Initialize();
}

// An id outside the table counts as not given, and INV_Set_Given ignores it, so neither can touch
// memory beyond the array.
bool INV_Given(int id) { return id >= 0 && id < INV_IDS && inv.given[id]; }
void INV_Set_Given(int id) {
    if (id >= 0 && id < INV_IDS) inv.given[id] = true;
}
// Clears the marks alone; the settings keep their values.
void INV_Clear_Given() {
    for (bool& g : inv.given) g = false;
}

// Reads decimal digits with an optional suffix: B binary, O or Q octal, D decimal, H hexadecimal.
// The error is set on entry and cleared just before the successful return, so every early return
// reports failure. "0FFH" gives 255, while "0x20" is refused because of the x.
uint32_t INV_Parse_Number(const char* text, bool* error) {
    *error = true;
    size_t n = strlen(text);
    if (n == 0) return 0;
    uint32_t base = 10;
    // The last character alone picks the base, so a trailing B or D is a suffix and not a
    // hexadecimal digit: "1D" is decimal 1, and eleven in hexadecimal has to be written "0BH".
    if (!isdigit(static_cast<unsigned char>(text[n - 1]))) {
        switch (toupper(static_cast<unsigned char>(text[n - 1]))) {
            case 'B': base = 2; break;
            case 'O': case 'Q': base = 8; break;
            case 'D': base = 10; break;
            case 'H': base = 16; break;
            default: return 0;
        }
        // A suffix with nothing before it, such as "H", is no number.
        if (--n == 0) return 0;
    }
    uint32_t value = 0, place = 1;
    // Works from the last digit to the first with a growing place value. For "101B" that adds 1 *
    // 1, 0 * 2 and 1 * 4, giving 5.
    for (size_t k = n; k > 0; --k) {
        char c = text[k - 1];
        if (isspace(static_cast<unsigned char>(c))) return 0;
        uint32_t digit = static_cast<uint32_t>(Digit_Value(c));
        if (digit >= base) return 0;
        value += digit * place;
        place *= base;
    }
    // a hexadecimal number begins with a decimal digit (0FFH), so it cannot be taken for a name
    if (base == 16 && isalpha(static_cast<unsigned char>(text[0]))) return 0;
    *error = false;
    return value;
}

bool INV_Valid_Module_Name(const char* text) {
    auto first = [](char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '?' || c == '@'; };
    // An empty name fails here too, since its terminating zero is not an allowed first character.
    if (!first(text[0])) return false;
    for (const char* p = text + 1; *p != '\0'; ++p)
        if (!first(*p) && !isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

void INV_Read_Invocation(int argc, char** argv) {
    GA_Init(argc, argv);
    INV_Clear_Given();
    // The range mark is kept with the memory controls, apart from the given flags, and has to be
    // cleared as well or MODEL would be refused.
    INV_Clear_Range_Given();
    PRT_Echo_Init();
    // the case rule of the whole invocation must be known before any name is read
    GA_Prescan_Case(option_table, control_table, INV_ID_CASE);
    // The prescan has moved through the input, so the real reading starts again from the
    // beginning.
    GA_Rewind();
    // Marks left by the prescan must not survive, or Once would take the real reading of the same
    // control for a repeat. The echo is restarted for the same reason.
    INV_Clear_Given();
    PRT_Echo_Init();
    std::string argument;
    uint16_t    code;
    // The leading phase passes no control table, so the first word that is not an option ends it
    // and is treated as an input, even if it is spelled like a control.
    do code = GA_Next_Item(argument, option_table, nullptr);
    while (code != GA_END && Id(code) != GA_PLAIN_WORD);
    // Must come before Main_Loop: NAME, the range controls and the overlay controls enter modules
    // under the dummy file, and they can be reached only from there.
    FIL_Make_Dummy();
    Main_Loop(code, argument);
}

void INV_Conclude_Memory_Map() {
    // The pending model is the default when MODEL was not given. It has to be selected and
    // concluded before the default map is installed.
    if (!INV_Given(INV_ID_MODEL)) MDL_Select(MDL_Pending_Id());
    MDL_Conclude();
    // Any of the three ROM controls counts as ROM given, so ROMCODE alone already changes what is
    // asked of the default map.
    bool rom = INV_Given(INV_ID_ROM) || INV_Given(INV_ID_ROMCODE) || INV_Given(INV_ID_ROMDATA);
    M96_Install_Default_Map(rom, INV_Given(INV_ID_RAM), INV_Given(INV_ID_REGISTERS), FIL_Stack_Module());
}

void INV_Check_Overlap() {
    // Overlapping ranges are accepted when INST was typed. The test looks at the mark, not at the
    // value of the setting.
    if (M96_Overlap_Flag() && !INV_Given(INV_ID_INST)) SYS_Fatal(MSG_F223);
}

void INV_Conclude() {
    // Comes first because later steps ask about the concluded model and map: the register
    // definition file, the overlap flag, the upper registers and the processor family.
    INV_Conclude_Memory_Map();
    MDL_Build_Lib_Subdirs();
    // the register definitions are an input like any other, so their name is folded too
    if (inv.settings.SFR && MDL_File_Name() != nullptr) FIL_Add_Input(Upper(MDL_File_Name()).c_str(), FIL_SUB_PLAIN);
    if (!Ordinary_Input_Given()) SYS_Fatal(MSG_F220);
    // Default names are filled in before the conflict check, so that a derived name is compared
    // with the others just like a typed one.
    FIL_Make_Default_Names();
    FIL_Check_Conflicts();
    INV_Settings_Rec& s = inv.settings;
    // Without a print file there is nowhere to list to, so the parts and the cross reference are
    // switched off even if LIST or IXREF asked for them.
    if (!s.PRINT) s.list_symbols = s.list_lines = s.list_publics = s.list_segments = s.IXREF = false;
    INV_Check_Overlap();
    if (INV_Given(INV_ID_WINDOWSIZE) && !M96_Has_Upper_Regs()) SYS_Fatal(MSG_F243);
    if (INV_Given(INV_ID_PURGE) && s.purge_segments && !s.ABSSTACK) SYS_Fatal(MSG_F226);
    // Started only after the default names exist and the checks above have passed, so those errors
    // stop the link before the print output is begun.
    if (s.PRINT) PRT_Start(FIL_Print_Name(), FIL_Print_Is_Console());
    static const uint8_t version_byte[3] = {4, 6, 8};
    // Versions 0, 1 and 2 become 4, 6 and 8. A larger number is held to the last entry, so the
    // index stays inside the table.
    s.output_version = version_byte[s.omf_version <= 2 ? s.omf_version : 2];
    // Needs the output version from the line above. Unless INITTABLE was typed in either form, it
    // is off for version 4 and on for 6 and 8.
    if (!INV_Given(INV_ID_INITTABLE)) s.INITTABLE = s.output_version >= 5;
    if (s.NP_RSVUP6 && !MDL_NP_Family() && !MDL_NU_Family()) SYS_Fatal(MSG_F265);
}

// Nothing here restores default settings; the reading clears just the marks. A caller that starts
// another link in the same process needs INV_Initialize first, or earlier values carry over.
void INV_Parse_Invocation(int argc, char** argv) {
    INV_Read_Invocation(argc, argv);
    // VANCLIB and the library folder beside the program follow the SEARCHLIB folders; they are
    // complete before the conclusion, which checks the inputs found in them against the output
    LIB_Complete_Dirs(argc > 0 ? argv[0] : "");
    INV_Conclude();
}
