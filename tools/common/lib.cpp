// lib.cpp: modules are copied as the bytes of their records, never re-encoded, so a module taken
// from a library is the module that went in; only the directory records are made here. An edit
// reads the library into its members, changes the list, and writes the whole library anew.
#include "tools/common/lib.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/sys.h"
#include "support/utl.h"
#include "tools/common/asm.h"
#include "tools/common/tool.h"

namespace {
// One public symbol as read from a member's records. Only the name goes into the library's
// dictionary; seg_id and offset serve the listing of LBR_Publics, and offset stays 0 when
// expression is set.
struct LBR_Public {
    std::string name;
    uint8_t     seg_id = 0;
    uint32_t    offset = 0;
    bool        expression = false;  // a Pub2_Def: its value is an expression
};
// The bytes are what gets written and the publics are a parsed side copy, so changing publics
// alone would alter the directory but not the module. The bytes hold no end-of-file record:
// Directory or Object_File adds it.
struct LBR_Member {
    std::string             name;
    std::vector<uint8_t>    bytes;  // its records, Mod_Hdr to Mod_End
    std::vector<LBR_Public> publics;
};
struct LBR_State {
    std::vector<LBR_Member> members;
};
// The library being built or edited. Every entry point but LBR_List, which reads the directory
// straight from the file, resets it before loading members, so nothing carries over from an
// earlier call.
LBR_State lbr;

// Must run before the record is read or skipped, since both move the reader on. The record length
// counts the checksum byte, so the n body bytes bring the old checksum along and none is computed.
// A length of 0123H is stored as 23H 01H.
void Copy_Current_Record(std::vector<uint8_t>* bytes) {
    uint16_t n = O96_Record_Length();
    bytes->push_back(O96_Record_Type());
    bytes->push_back(static_cast<uint8_t>(n & 0xFF));
    bytes->push_back(static_cast<uint8_t>(n >> 8));
    bytes->insert(bytes->end(), O96_Record_Body(), O96_Record_Body() + n);
}

// Reads the current record as far as the directory needs it, leaving the next one current.
void Take_Record(LBR_Member* m) {
    // The type is fetched once, before any item reader can make the next record current.
    uint8_t type = O96_Record_Type();
    if (type == REC_PUB_DEF) {
        for (bool ended = false; !ended;) {
            const O96_Symbol_Rec* s = O96_Get_Symbol();
            m->publics.push_back(LBR_Public{s->name, s->seg_id, s->offset, false});
            ended = s->ended;
        }
    } else if (type == REC_PUB2_DEF) {
        const O96_Pub2_Def_Rec* p = O96_Get_Pub2_Def();
        m->publics.push_back(LBR_Public{p->name, p->seg_id, 0, true});
    } else if (type == REC_EXT_DEF) {
        // Externals are read to the end of their record and dropped: the directory lists only what
        // a member defines.
        for (bool ended = false; !ended;) ended = O96_Get_Symbol()->ended;
    } else {
        O96_Skip_Record();
    }
}

void Take_Module(std::vector<LBR_Member>* members) {
    LBR_Member m;
    Copy_Current_Record(&m.bytes);
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    m.name = h->name;
    // The header may hold more than the item just read; the rest is passed over here, having
    // already been copied whole.
    if (!h->ended) O96_Skip_Record();
    for (bool end = false; !end;) {
        // The test has to come before Take_Record, which leaves the following record current. The
        // loop still copies the module end record itself and then stops.
        end = O96_Record_Type() == REC_MOD_END;
        Copy_Current_Record(&m.bytes);
        Take_Record(&m);
    }
    members->push_back(m);
}

// Every module of an object file or a library, in file order. False when the file is no OMF-96.
bool Take_File(const std::string& name, std::vector<LBR_Member>* members, std::string* error) {
    // Members are appended to the list, so successive calls collect several files in order.
    // Records outside a module, such as a library's header and directory, are skipped, which
    // flattens a library into its modules.
    if (!TOOL_Is_Omf96(name.c_str(), error)) {
        *error = name + ": " + *error;
        return false;
    }
    O96_Open_Input(name.c_str());
    while (O96_Record_Type() != REC_EOF) {
        if (O96_Record_Type() == REC_MOD_HDR) Take_Module(members);
        else O96_Skip_Record();
    }
    O96_Close_Input();
    return true;
}

bool Is_Library(const char* name, std::string* error) {
    if (!TOOL_Is_Omf96(name, error)) {
        *error = std::string(name) + ": " + *error;
        return false;
    }
    O96_Open_Input(name);
    bool library = O96_Record_Type() == REC_LIB_HDR;
    O96_Close_Input();
    if (!library) *error = std::string(name) + ": not a library (it holds no library header)";
    return library;
}

// A length byte, then the characters, so a name must fit in 255 bytes. An empty name becomes a
// single 0 byte, which the dictionary uses as its end-of-module mark.
void Put_Name(std::vector<uint8_t>* body, const std::string& name) {
    body->push_back(static_cast<uint8_t>(name.size()));
    body->insert(body->end(), name.begin(), name.end());
}

// Low byte first: 00012345H is written as 45H 23H 01H 00H.
void Put_Dword(std::vector<uint8_t>* body, uint32_t value) {
    for (int k = 0; k < 4; ++k) body->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// Wraps a body in type, length and checksum. The length counts the checksum too, hence the limit:
// 65534 bytes plus 1 is 65535, the largest 16-bit length. Nothing is appended to out on failure,
// and an empty body gives a record of four bytes with length 1.
bool Frame(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& body, std::string* error) {
    if (body.size() > 65534) {
        *error = UTL_Sprintf("the library's record of type %d would exceed 65534 bytes", type);
        return false;
    }
    uint16_t length = static_cast<uint16_t>(body.size() + 1);
    out->push_back(type);
    out->push_back(static_cast<uint8_t>(length & 0xFF));
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->insert(out->end(), body.begin(), body.end());
    out->push_back(O96_Checksum(type, length, body.data(), static_cast<int>(body.size())));
    return true;
}

// 1 + 2 + 2 + 4 + 1 bytes. It is also the file position of the first module, so it must match the
// header that Write_Library frames.
constexpr uint32_t LIB_HDR_SIZE = 10;  // type, length, count, names position, checksum

// Names, positions and dictionary run parallel in member order, and LBR_List pairs them by index.
// Each member's publics end with an empty name, even when it has none: a member with X and Y
// followed by one without publics gives X, Y, empty, empty.
bool Directory(const std::vector<uint32_t>& positions, std::vector<uint8_t>* out, std::string* error) {
    std::vector<uint8_t> names, locations, dictionary;
    for (size_t k = 0; k < lbr.members.size(); ++k) {
        const LBR_Member& m = lbr.members[k];
        Put_Name(&names, m.name);
        Put_Dword(&locations, positions[k]);
        for (const LBR_Public& p : m.publics) Put_Name(&dictionary, p.name);
        Put_Name(&dictionary, "");
    }
    return Frame(out, REC_LIB_NAM, names, error) && Frame(out, REC_LIB_LOC, locations, error) &&
           Frame(out, REC_LIB_DIC, dictionary, error) && Frame(out, REC_EOF, {}, error);
}

// Public names are compared with case, unlike module names, which go through strcasecmp.
bool Defines(const LBR_Member& m, const std::string& name) {
    return std::any_of(m.publics.begin(), m.publics.end(), [&](const LBR_Public& p) { return p.name == name; });
}

// The first member before member b that has its module name, or that defines the public name;
// b when there is none.
size_t First_Namesake(size_t b) {
    size_t a = 0;
    while (a < b && strcasecmp(lbr.members[a].name.c_str(), lbr.members[b].name.c_str()) != 0) ++a;
    return a;
}
size_t First_Definer(size_t b, const std::string& name) {
    size_t a = 0;
    while (a < b && !Defines(lbr.members[a], name)) ++a;
    return a;
}

// Legal, but a link takes the first of two namesakes and the first definer of a public: whoever
// writes such a library is told which member is shadowed.
void Warn_Shadowed(const char* library_name) {
    const std::vector<LBR_Member>& ms = lbr.members;
    // Each later member is reported against the first of its name only: three namesakes at 1, 2
    // and 3 give the pairs 1 and 2, 1 and 3.
    for (size_t b = 0; b < ms.size(); ++b) {
        size_t a = First_Namesake(b);
        if (a < b)
            TOOL_Warning(UTL_Sprintf("%s: members %d and %d are both named %s; the linker takes member %d",
                                     library_name, static_cast<int>(a + 1), static_cast<int>(b + 1), ms[b].name,
                                     static_cast<int>(a + 1)));
    }
    for (size_t b = 0; b < ms.size(); ++b)
        for (const LBR_Public& p : ms[b].publics) {
            size_t a = First_Definer(b, p.name);
            // No earlier member defines the name. A public repeated within one member is not
            // reported.
            if (a == b) continue;
            TOOL_Warning(UTL_Sprintf("%s: %s (member %d) and %s (member %d) both define the public %s; the linker "
                                     "takes %s",
                                     library_name, ms[a].name, static_cast<int>(a + 1), ms[b].name,
                                     static_cast<int>(b + 1), p.name, ms[a].name));
        }
}

// The members as a library file, written beside the old one and renamed into place.
bool Write_Library(const char* out_name, std::string* error) {
    // The header stores the module count in two bytes.
    if (lbr.members.size() > 0xFFFF) {
        *error = "a library holds at most 65535 modules";
        return false;
    }
    std::vector<uint32_t> positions;
    // Runs ahead through the file as members are laid end to end, and finishes where the names
    // record starts. Members of 100 and 50 bytes stand at 10 and 110, and the names at 160.
    uint32_t              names_pos = LIB_HDR_SIZE;
    for (const LBR_Member& m : lbr.members) {
        positions.push_back(names_pos);
        names_pos += static_cast<uint32_t>(m.bytes.size());
    }
    std::vector<uint8_t> header;
    header.push_back(static_cast<uint8_t>(lbr.members.size() & 0xFF));
    header.push_back(static_cast<uint8_t>(lbr.members.size() >> 8));
    Put_Dword(&header, names_pos);
    std::vector<uint8_t> out;
    // The body is always 6 bytes, so this cannot hit the size limit and the result needs no check.
    Frame(&out, REC_LIB_HDR, header, error);
    for (const LBR_Member& m : lbr.members) out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    // The whole image is built in memory first, so a directory that does not fit is refused before
    // the output is touched.
    if (!Directory(positions, &out, error)) return false;
    Warn_Shadowed(out_name);
    if (IOM_Is_Device(out_name)) {  // :CO: and the like: there is no file to replace
        FILE* f = IOM_Open_Write_Bin(out_name);
        IOM_Write_Block(f, out.data(), out.size());
        IOM_Close(f);
        return true;
    }
    return TOOL_Write_Replacing(out_name, std::string(out.begin(), out.end()), error);
}

// The first member of each name, in the order named; false naming the first one missing.
bool Find_Members(const char* library_name, const std::vector<std::string>& modules, std::vector<size_t>* found,
                  std::string* error) {
    // An empty list succeeds and finds nothing; LBR_Extract turns that into every member, while
    // LBR_Delete then removes none. A name given twice yields the same index twice.
    for (const std::string& name : modules) {
        size_t k = 0;
        while (k < lbr.members.size() && strcasecmp(lbr.members[k].name.c_str(), name.c_str()) != 0) ++k;
        if (k == lbr.members.size()) {
            *error = std::string(library_name) + ": no member is named " + name;
            return false;
        }
        found->push_back(k);
    }
    return true;
}

bool Read_Library(const char* library_name, std::string* error) {
    lbr = LBR_State{};
    // The library check comes first because Take_File would accept a plain object file as well.
    return Is_Library(library_name, error) && Take_File(library_name, &lbr.members, error);
}

std::string Object_File(const LBR_Member& m, std::string* error) {
    std::vector<uint8_t> bytes = m.bytes;
    // A member ends with its module end record, so the end-of-file record is added to make a
    // complete object file.
    Frame(&bytes, REC_EOF, {}, error);
    return std::string(bytes.begin(), bytes.end());
}

std::string Offset_Text(const LBR_Public& p) {
    if (p.expression) return "expr";
    return O96_Is_Far(p.seg_id) ? UTL_Sprintf("%06X", p.offset) : UTL_Sprintf("%04X", p.offset & 0xFFFF);
}
}  // namespace

bool LBR_Build(const char* out_name, const std::vector<std::string>& inputs, std::string* error) {
    lbr = LBR_State{};
    for (const std::string& name : inputs)
        if (!Take_File(name, &lbr.members, error)) return false;
    return Write_Library(out_name, error);
}

bool LBR_List(const char* library_name, FILE* out, std::string* error) {
    if (!Is_Library(library_name, error)) return false;
    O96_Open_Input(library_name);
    const O96_Lib_Hdr_Rec* h = O96_Get_Lib_Hdr();
    SYS_Print(out, "%s: %d module(s)\n", library_name, h->module_count);
    // Jumps over the modules to the directory, whose three records are then read in the order
    // Directory writes them.
    O96_Seek_Record(h->names_pos, REC_LIB_NAM);
    std::vector<std::string> names;
    std::vector<uint32_t>    positions;
    for (const O96_Lib_Entry_Rec* e = O96_Get_Lib_Nam(); !e->empty; e = O96_Get_Lib_Nam()) {
        names.push_back(e->name);
        if (e->ended) break;
    }
    for (const O96_Lib_Entry_Rec* e = O96_Get_Lib_Loc(); !e->empty; e = O96_Get_Lib_Loc()) {
        positions.push_back(e->pos);
        if (e->ended) break;
    }
    size_t module = 0;
    bool   start = true;
    for (bool ended = O96_Record_Type() != REC_LIB_DIC; !ended;) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Dic();
        if (e->empty) break;
        // The heading is printed before the item is looked at, so a member without publics, whose
        // only item is the empty name, still gets its line. An empty name advances the module
        // index and makes the next item open a new module.
        if (start) {
            std::string name = module < names.size() ? names[module] : "?";
            SYS_Print(out, "%s at 0x%04X\n", name, module < positions.size() ? positions[module] : 0u);
        }
        start = e->name[0] == '\0';
        if (start) ++module;
        else SYS_Print(out, "    %s\n", e->name);
        ended = e->ended;
    }
    O96_Close_Input();
    return true;
}

bool LBR_Extract(const char* library_name, const std::vector<std::string>& modules, std::string* error) {
    std::vector<size_t> chosen;
    if (!Read_Library(library_name, error) || !Find_Members(library_name, modules, &chosen, error)) return false;
    if (modules.empty())
        for (size_t k = 0; k < lbr.members.size(); ++k) chosen.push_back(k);
    // All chosen names are checked before the first file is written. A slash would lead the output
    // out of the current folder.
    for (size_t k : chosen) {
        const LBR_Member& m = lbr.members[k];
        if (m.name.empty() || m.name.find('/') != std::string::npos) {
            *error = std::string(library_name) + ": the member name '" + m.name + "' is no file name";
            return false;
        }
    }
    for (size_t k : chosen)
        if (!TOOL_Write_Replacing(lbr.members[k].name + ".obj", Object_File(lbr.members[k], error), error))
            return false;
    return true;
}

bool LBR_Replace(const char* library_name, const std::vector<std::string>& files, std::string* error) {
    lbr = LBR_State{};
    if (IOM_Exists(library_name) && !Read_Library(library_name, error)) return false;
    // Kept apart from the library until every file has been read, so an unreadable input leaves
    // the member list as it was.
    std::vector<LBR_Member> added;
    for (const std::string& name : files)
        if (!Take_File(name, &added, error)) return false;
    for (LBR_Member& m : added) {
        auto same = [&](const LBR_Member& old) { return strcasecmp(old.name.c_str(), m.name.c_str()) == 0; };
        // The search covers members appended earlier in this loop, so when two input modules share
        // a name the later one wins. Only the first namesake in the library is replaced, and it
        // keeps its position.
        auto at = std::find_if(lbr.members.begin(), lbr.members.end(), same);
        if (at != lbr.members.end()) *at = m;
        else lbr.members.push_back(m);
    }
    return Write_Library(library_name, error);
}

bool LBR_Delete(const char* library_name, const std::vector<std::string>& modules, std::string* error) {
    std::vector<size_t> chosen;
    if (!Read_Library(library_name, error) || !Find_Members(library_name, modules, &chosen, error)) return false;
    std::vector<LBR_Member> kept;
    // Members are matched by index, not name, so later namesakes of a deleted member stay.
    for (size_t k = 0; k < lbr.members.size(); ++k)
        if (std::find(chosen.begin(), chosen.end(), k) == chosen.end()) kept.push_back(lbr.members[k]);
    lbr.members = kept;
    return Write_Library(library_name, error);
}

bool LBR_Publics(const char* file_name, FILE* out, std::string* error) {
    lbr = LBR_State{};
    if (!Take_File(file_name, &lbr.members, error)) return false;
    for (size_t k = 0; k < lbr.members.size(); ++k) {
        std::vector<LBR_Public> sorted = lbr.members[k].publics;
        // Names sort by character code, capitals before small letters; equal names keep their file
        // order.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const LBR_Public& a, const LBR_Public& b) { return a.name < b.name; });
        SYS_Print(out, "%s%s(%s):\n", k == 0 ? "" : "\n", file_name, lbr.members[k].name);
        for (const LBR_Public& p : sorted)
            SYS_Print(out, "%-8s %-12s %s\n", Offset_Text(p), ASM_Seg_Text(p.seg_id), p.name);
    }
    return true;
}
