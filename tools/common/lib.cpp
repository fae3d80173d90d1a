// lib.cpp: modules are copied as the bytes of their records, never re-encoded, so a module taken
// from a library is the module that went in; only the directory records are made here.
#include "tools/common/lib.h"

#include <cstdint>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct LBR_Module {
    std::string              name;
    uint32_t                 pos = 0;  // within the module bytes; the header is added later
    std::vector<std::string> publics;
};
struct LBR_State {
    std::vector<uint8_t>    modules;  // every module's records
    std::vector<LBR_Module> list;
};
LBR_State lbr;

void Copy_Current_Record() {
    uint16_t n = O96_Record_Length();
    lbr.modules.push_back(O96_Record_Type());
    lbr.modules.push_back(static_cast<uint8_t>(n & 0xFF));
    lbr.modules.push_back(static_cast<uint8_t>(n >> 8));
    lbr.modules.insert(lbr.modules.end(), O96_Record_Body(), O96_Record_Body() + n);
}

// Reads the current record as far as the directory needs it, leaving the next one current.
void Take_Record(LBR_Module* m) {
    uint8_t type = O96_Record_Type();
    if (type == REC_PUB_DEF) {
        for (bool ended = false; !ended;) {
            const O96_Symbol_Rec* s = O96_Get_Symbol();
            m->publics.push_back(s->name);
            ended = s->ended;
        }
    } else if (type == REC_PUB2_DEF) {
        m->publics.push_back(O96_Get_Pub2_Def()->name);
    } else if (type == REC_EXT_DEF) {
        for (bool ended = false; !ended;) ended = O96_Get_Symbol()->ended;
    } else {
        O96_Skip_Record();
    }
}

void Take_Module() {
    LBR_Module m;
    m.pos = static_cast<uint32_t>(lbr.modules.size());
    Copy_Current_Record();
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    m.name = h->name;
    if (!h->ended) O96_Skip_Record();
    for (bool end = false; !end;) {
        end = O96_Record_Type() == REC_MOD_END;
        Copy_Current_Record();
        Take_Record(&m);
    }
    lbr.list.push_back(m);
}

void Take_File(const std::string& name) {
    O96_Open_Input(name.c_str());
    while (O96_Record_Type() != REC_EOF) {
        if (O96_Record_Type() == REC_MOD_HDR) Take_Module();
        else O96_Skip_Record();
    }
    O96_Close_Input();
}

void Put_Name(std::vector<uint8_t>* body, const std::string& name) {
    body->push_back(static_cast<uint8_t>(name.size()));
    body->insert(body->end(), name.begin(), name.end());
}

void Put_Dword(std::vector<uint8_t>* body, uint32_t value) {
    for (int k = 0; k < 4; ++k) body->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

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

constexpr uint32_t LIB_HDR_SIZE = 10;  // type, length, count, names position, checksum

bool Directory(std::vector<uint8_t>* out, std::string* error) {
    std::vector<uint8_t> names, locations, dictionary;
    for (const LBR_Module& m : lbr.list) {
        Put_Name(&names, m.name);
        Put_Dword(&locations, LIB_HDR_SIZE + m.pos);
        for (const std::string& p : m.publics) Put_Name(&dictionary, p);
        Put_Name(&dictionary, "");
    }
    return Frame(out, REC_LIB_NAM, names, error) && Frame(out, REC_LIB_LOC, locations, error) &&
           Frame(out, REC_LIB_DIC, dictionary, error) && Frame(out, REC_EOF, {}, error);
}
}  // namespace

bool LBR_Build(const char* out_name, const std::vector<std::string>& inputs, std::string* error) {
    lbr = LBR_State{};
    for (const std::string& name : inputs) Take_File(name);
    if (lbr.list.size() > 0xFFFF) {
        *error = "a library holds at most 65535 modules";
        return false;
    }
    std::vector<uint8_t> header;
    uint32_t             names_pos = LIB_HDR_SIZE + static_cast<uint32_t>(lbr.modules.size());
    header.push_back(static_cast<uint8_t>(lbr.list.size() & 0xFF));
    header.push_back(static_cast<uint8_t>(lbr.list.size() >> 8));
    Put_Dword(&header, names_pos);
    std::vector<uint8_t> out;
    Frame(&out, REC_LIB_HDR, header, error);
    out.insert(out.end(), lbr.modules.begin(), lbr.modules.end());
    if (!Directory(&out, error)) return false;
    FILE* f = IOM_Open_Write_Bin(out_name);
    IOM_Write_Block(f, out.data(), out.size());
    IOM_Close(f);
    return true;
}

void LBR_List(const char* library_name, FILE* out) {
    O96_Open_Input(library_name);
    if (O96_Record_Type() != REC_LIB_HDR) {
        O96_Close_Input();
        SYS_Print(out, "%s: not a library\n", library_name);
        return;
    }
    const O96_Lib_Hdr_Rec* h = O96_Get_Lib_Hdr();
    SYS_Print(out, "%s: %d module(s)\n", library_name, h->module_count);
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
}
