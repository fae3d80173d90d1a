// located.cpp: the walk's state lives for one walk; takers reach its error through LOC_Refuse.
#include "tools/common/located.h"

#include "omf96/o96in.h"
#include "omf96/o96util.h"

namespace {
// Borrowed pointers from the caller of LOC_Walk, valid only during the walk. Outside it error is
// null, so LOC_Refuse may be called only from within.
struct LOC_State {
    const LOC_Taker* takers = nullptr;
    size_t           count = 0;
    std::string*     name = nullptr;
    std::string*     error = nullptr;
    bool             header_seen = false;
};
LOC_State loc;

bool Take_Mod_Hdr() {
    if (loc.header_seen) return LOC_Refuse("the file holds more than one module; a located module is a single one");
    loc.header_seen = true;
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    *loc.name = h->name;
    if (!h->ended) O96_Skip_Record();
    return true;
}

bool Take_Record(uint8_t type) {
    // Headers are handled before the table is searched, so a taker listed for either header type
    // would not be called.
    if (type == REC_MOD_HDR) return Take_Mod_Hdr();
    if (type == REC_LIB_HDR) return LOC_Refuse("the file is a library, not a located module");
    for (size_t k = 0; k < loc.count; ++k)
        if (loc.takers[k].type == type) return loc.takers[k].take();
    O96_Skip_Record();
    return true;
}

bool Take_Records() {
    while (O96_Record_Type() != REC_EOF)
        if (!Take_Record(O96_Record_Type())) return false;
    return loc.header_seen || LOC_Refuse("the file holds no module");
}
}  // namespace

bool LOC_Refuse(const std::string& reason) {
    *loc.error = reason;
    return false;
}

bool LOC_Walk(const char* file_name, const LOC_Taker* takers, size_t count, std::string* name, std::string* error) {
    loc = LOC_State{takers, count, name, error, false};
    O96_Open_Input(file_name);
    bool ok = Take_Records();
    // The input is closed after a refusal too.
    O96_Close_Input();
    loc = LOC_State{};
    return ok;
}
