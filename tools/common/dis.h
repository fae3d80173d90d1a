// dis.h: 80C196 disassembly of OMF-96 modules. The file is read with the linker's own record
// readers into plain records (contents with the fixups that patch them, publics and locals); the
// listing decodes the code segments through the instruction table (isa.h) and names addresses by
// the module's symbols. The simulator reads its programs and names its trace through the same
// records.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/common/isa.h"

struct DIS_Symbol {
    std::string name;
    uint8_t     seg_id;
    uint32_t    address;    // the offset in its segment (absolute in a located module)
    bool        is_public;
    int         module;     // the ModAnc section of a located module it stands in, -1 before any
};
struct DIS_Fixup {
    uint32_t    location;   // offset in the content record
    uint8_t     size;       // bytes it patches
    std::string text;       // "rel16 MAIN", "word CODE+3E"
};
struct DIS_Content {
    uint8_t                seg_id;
    uint32_t               offset;
    std::vector<uint8_t>   bytes;
    std::vector<DIS_Fixup> fixups;
    int                    module;
};
struct DIS_Module {
    std::string              name;        // of its Mod_Hdr
    bool                     located = true;  // no relocatable segment
    bool                     wide = false;    // far segments or addresses above 0FFFFH: the NT family
    std::vector<DIS_Content> contents;
    std::vector<DIS_Symbol>  symbols;     // publics and locals
    std::vector<std::string> sections;    // the ModAnc names of a located module, in order
};

// Reads every module of an object file, a library or a located module; a malformed file ends the
// run with the reader's fatal message.
std::vector<DIS_Module> DIS_Read(const char* file_name);

// Names for the operands of a located module's instructions.
struct DIS_Names {
    std::map<uint32_t, std::string> code;       // labels: symbols of code segments
    std::map<uint32_t, std::string> memory;     // any symbol outside the register segments
    std::map<uint32_t, std::string> registers;  // symbols of REG and OVRLY segments, and the CPU's own
    bool                            wide = false;
    int                             wsr = -1;   // a window in force: its registers are shown as written
};
// The locals of the section (of its ModAnc, when section >= 0), then the publics and the symbols
// before any section, then with DIS_ALL_SECTIONS the locals of every section; the first symbol of
// an address wins.
constexpr int DIS_ALL_SECTIONS = -2;
DIS_Names DIS_Names_Of(const DIS_Module& module, int section);
// Labels only (the addresses of a relocatable segment are not final): the symbols of seg_id.
DIS_Names DIS_Labels_Of(const DIS_Module& module, uint8_t seg_id);

// "LD AX, #0FFFFH": the mnemonic, padded to seven places, and the operands.
std::string DIS_Text(const ISA_Insn& insn, const DIS_Names& names);

// The disassembly of every code segment of the file: address, bytes, instruction, labels as lines
// of their own, fixups and the registers a window reaches as comments, undecodable bytes as DCB.
std::string DIS_Listing(const char* file_name);
void        DIS_Print(const char* file_name, FILE* out);
