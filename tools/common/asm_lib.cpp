// asm_lib.cpp: the library form. The records of a text note its modules (where each header
// stands) and their publics; a computed library header, name list, location list or dictionary
// ("library", "Lib_Hdr auto", "Lib_Nam auto", ...) is filled from them, and a library whose
// directory records are not given gets computed ones before its end.
#include "tools/common/asm_parts.h"

#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"

namespace {
struct Lib_Module {
    std::string              name;
    uint32_t                 pos = 0;
    std::vector<std::string> publics;
};

struct ASM_Library_State {
    bool                    library = false;
    bool                    lib_hdr_auto = false;
    size_t                  lib_hdr_pos = 0;
    bool                    names_given = false;
    uint32_t                names_pos = 0;
    std::vector<Lib_Module> modules;
};
ASM_Library_State lib;
}  // namespace

void ASM_Start_Library() { lib = ASM_Library_State{}; }

void ASM_Note_Module(const std::string& name, uint32_t position) { lib.modules.push_back(Lib_Module{name, position, {}}); }

void ASM_Note_Public(const std::string& name) {
    if (!lib.modules.empty()) lib.modules.back().publics.push_back(name);
}

void ASM_Hdr_Lib_Hdr(ASM_Fields& f) {
    if (ASM_Flag_Word(f, "auto")) {
        lib.library = true;
        lib.lib_hdr_auto = true;
        lib.lib_hdr_pos = ASM_Output().size();
        ASM_Put_Word(0);
        ASM_Put_Dword(0);
        return;
    }
    ASM_Put_Word(ASM_Need_Num(f, "modules", 0, 0xFFFF));
    ASM_Put_Dword(ASM_Need_Num(f, "names_at", 0, 0xFFFFFFFFLL));
}

void ASM_Hdr_Lib_List(ASM_Fields& f) {
    if (ASM_Block_Type() == REC_LIB_NAM) {
        if (!lib.names_given) lib.names_pos = static_cast<uint32_t>(ASM_Output().size());  // the first name list
        lib.names_given = true;
    }
    if (ASM_Flag_Word(f, "auto")) ASM_Set_Auto_List(ASM_Block_Type());
}

void ASM_Fill_Auto_List(uint8_t type) {
    for (const Lib_Module& m : lib.modules) {
        if (type == REC_LIB_NAM) ASM_Put_Name(m.name);
        if (type == REC_LIB_LOC) ASM_Put_Dword(m.pos);
        if (type != REC_LIB_DIC) continue;
        for (const std::string& p : m.publics) ASM_Put_Name(p);
        ASM_Put_Name("");
    }
}

bool ASM_Library_Lists_Due() { return lib.library && !lib.names_given; }

void ASM_Emit_Library_Lists() {
    ASM_Feed("Lib_Nam auto");
    ASM_Feed("Lib_Loc auto");
    ASM_Feed("Lib_Dic auto");
    ASM_Close_Block();
}

void ASM_Patch_Library_Header() {
    if (!lib.lib_hdr_auto) return;
    std::vector<uint8_t>& o = ASM_Output();
    size_t                p = lib.lib_hdr_pos;
    if (p + 10 > o.size()) return;
    uint16_t n = static_cast<uint16_t>(lib.modules.size());
    uint8_t  body[6] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    for (int k = 0; k < 4; ++k) body[2 + k] = static_cast<uint8_t>(lib.names_pos >> (8 * k));
    memcpy(&o[p + 3], body, 6);
    uint16_t length = static_cast<uint16_t>(o[p + 1] | (o[p + 2] << 8));
    if (length == 7) o[p + 9] = O96_Checksum(o[p], length, body, 6);
}
