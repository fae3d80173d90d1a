// Unit tests of the disassembly listing (tools/common/dis.h) of small modules made in the object
// assembler's text form: a located module (labels and operands named by its symbols, the vectors
// as data, undecodable bytes as data, the registers a window reaches) and a relocatable object
// (offsets, fixups marked, the operands they fill shown unnamed).
#include <gtest/gtest.h>

#include <sstream>

#include "test_o96_support.h"
#include "tools/common/dis.h"

namespace {
const char* const located_module = R"(Mod_Hdr name=FW translator=0x08 date="01-Jan-1970 00:00:00"
Seg_Def
  seg CODE base=0x2000 size=0x0004
  seg CODE base=0x2080 size=0x0018
  seg REG base=0x0030 size=0x0002
  seg OVRLY base=0x0100 size=0x0004
Pub_Def seg=CODE
  pub START offset=0x2080 type=0
  pub ISR offset=0x2090 type=0
Pub_Def seg=REG
  pub COUNT offset=0x0030 type=0
ModAnc name=A
  seg CODE start=0x2080 size=0x0018
Content seg=CODE offset=0x2000
  data 90 20 80 20
Content seg=CODE offset=0x2080
  data B1 24 14 A0 30 C2 10 27 F7 E7 04 00 FD FD FD FD
  data A0 C2 30 11 14 F0 A1 34
Loc_Def seg=OVRLY
  loc T offset=0x0102 type=0
Mod_End main=1 error=0
)";

const char* const relocatable_module = R"(Mod_Hdr name=REL translator=0x08 date="01-Jan-1970 00:00:00"
Seg_Def
  seg rel:CODE align=0 size=0x0008
  seg rel:REG align=1 size=0x0002
Pub_Def seg=rel:CODE
  pub GO offset=0x0000 type=0
Ext_Def seg=CODE
  ext FARAWAY type=0
Content seg=rel:CODE offset=0x0000
  data A1 00 00 00 EF 00 00 27 F7
Fixup
  fix kind=10 loc=0x0001 seg=rel:REG addend=0x0
  fix kind=0 loc=0x0003 seg=rel:REG addend=0x2 align=1
  fix kind=9 loc=0x0005 ext=0 addend=0x0
Loc_Def seg=rel:CODE
  loc BACK offset=0x0007 type=0
Mod_End main=0 error=0
)";

class Dis : public O96_Files {
protected:
    std::vector<std::string> Listing(const char* text) {
        std::vector<std::string> lines;
        std::istringstream       in(DIS_Listing(Write_Text(text).c_str()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST_F(Dis, LocatedModuleIsNamedByItsSymbols) {
    std::vector<std::string> lines = Listing(located_module);
    std::string              all;
    for (const std::string& l : lines) all += l + "\n";
    const char* const expected[] = {
        "MODULE FW (located)",
        "  2000  90 20                 DCW    ISR",
        "  2002  80 20                 DCW    START",
        "START:",
        "  2080  B1 24 14              LDB    WSR, #24H",
        // the window opened just before: the operand as written, the register it reaches named
        "  2083  A0 30 C2              LD     0C2H, COUNT        ; 0C2H = 0102H T",
        "  2086  10                    DCB    10H",
        "  2087  27 F7                 SJMP   START",
        "  2089  E7 04 00              LJMP   ISR",
        "  208C  FD                    NOP",
        // a new routine: its window is not known, so no comment
        "ISR:",
        "  2090  A0 C2 30              LD     COUNT, 0C2H",
        "  2093  11 14                 CLRB   WSR",
        "  2095  F0                    RET",
        // an instruction cut short by the end of the contents
        "  2096  A1                    DCB    0A1H",
        "  2097  34                    DCB    34H",
    };
    for (const char* line : expected) EXPECT_TRUE(Has(lines, line)) << line << "\nin\n" << all;
}

TEST_F(Dis, RelocatableObjectMarksItsFixups) {
    std::vector<std::string> lines = Listing(relocatable_module);
    std::string              all;
    for (const std::string& l : lines) all += l + "\n";
    const char* const expected[] = {
        "MODULE REL (relocatable, addresses are segment offsets)",
        "GO:",
        "  0000  A1 00 00 00           LD     00H, #0000H        ; fixup word REG, byte REG+2",
        "  0004  EF 00 00              LCALL  0007H              ; fixup rel16 FARAWAY",
        "BACK:",
        "  0007  27 F7                 SJMP   GO",  // a jump inside the segment needs no fixup
    };
    for (const char* line : expected) EXPECT_TRUE(Has(lines, line)) << line << "\nin\n" << all;
}
}  // namespace
