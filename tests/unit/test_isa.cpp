// Unit tests of the instruction table and its decoder (tools/common/isa.h), through the
// disassembler's text of each instruction: every class of the opcode map, each addressing mode
// with its length, the FEH prefix, the relative targets, and what is not an instruction. The
// expected texts and lengths come from the family's opcode and length tables, worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "tools/common/dis.h"
#include "tools/common/isa.h"

namespace {
// Instruction bytes go in, the disassembler's text comes out, and the tests compare that text and
// the decoded length with rows written by hand. A table of rows goes to Check, which runs Decode
// on each row; Decode gets the fields from ISA_Decode and the wording from DIS_Text. No state
// passes from row to row. The last three tests call the isa.h functions directly, for a sweep over
// the opcode byte, the register windows and the number format.
struct Case {
    bool                 wide;
    std::vector<uint8_t> bytes;  // the whole instruction: its length is the size
    const char*          text;   // null: no instruction
};

// Decoded at 2000H (0FF2000H for the 24-bit parts).
std::string Decode(const Case& c, int* length) {
    ISA_Insn insn;
    uint32_t address = c.wide ? 0xFF2000 : 0x2000;
    // insn.length is copied out before ok is looked at, because Check also compares it for refused
    // bytes, where it has to be 0.
    bool     ok = ISA_Decode(c.bytes.data(), c.bytes.size(), address, c.wide, &insn);
    *length = insn.length;
    if (!ok) return "";
    DIS_Names names;
    names.wide = c.wide;
    return DIS_Text(insn, names);
}

// EXPECT and not ASSERT, so one bad row does not hide the rows after it. A null text makes the row
// a refusal test: length 0 and an empty text.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        int         length = 0;
        std::string text = Decode(c, &length);
        std::string bytes;
        for (uint8_t b : c.bytes) bytes.append(" ").append(ISA_Hex(b, 2));
        if (c.text == nullptr) {
            EXPECT_EQ(length, 0) << bytes;
            EXPECT_EQ(text, "") << bytes;
            continue;
        }
        EXPECT_EQ(text, c.text) << bytes;
        EXPECT_EQ(length, static_cast<int>(c.bytes.size())) << bytes;
    }
}

TEST(Isa, OneOperandShiftsAndExchanges) {
    // Operand bytes stand in the reverse of the text's order. In the indexed exchanges bit 0 of
    // the base byte gives the displacement's size: 0BH 1FH 34H 12H 1CH has the odd byte 1FH, so
    // the register is 1EH and a word follows, low byte first. Immediate shift counts print in
    // decimal, 0FH as #15.
    Check({
        {false, {0x00, 0x55}, "SKIP"},
        {false, {0x01, 0x1C}, "CLR    1CH"},
        {false, {0x02, 0x1C}, "NOT    1CH"},
        {false, {0x03, 0x1C}, "NEG    1CH"},
        {false, {0x05, 0x1C}, "DEC    1CH"},
        {false, {0x06, 0x1C}, "EXT    1CH"},
        {false, {0x07, 0x1C}, "INC    1CH"},
        {false, {0x11, 0x30}, "CLRB   30H"},
        {false, {0x12, 0x30}, "NOTB   30H"},
        {false, {0x13, 0x30}, "NEGB   30H"},
        {false, {0x15, 0x30}, "DECB   30H"},
        {false, {0x16, 0x1C}, "EXTB   1CH"},
        {false, {0x17, 0x30}, "INCB   30H"},
        {false, {0x04, 0x1E, 0x1C}, "XCH    1CH, 1EH"},
        {false, {0x0B, 0x1F, 0x34, 0x12, 0x1C}, "XCH    1CH, 1234H[1EH]"},
        {false, {0x14, 0x31, 0x30}, "XCHB   30H, 31H"},
        {false, {0x1B, 0x1E, 0x05, 0x30}, "XCHB   30H, 05H[1EH]"},
        // a count byte below 10H is the count, above it the register holding the count
        {false, {0x08, 0x04, 0x1C}, "SHR    1CH, #4"},
        {false, {0x09, 0x30, 0x1C}, "SHL    1CH, 30H"},
        {false, {0x0A, 0x0F, 0x1C}, "SHRA   1CH, #15"},
        {false, {0x0C, 0x01, 0x1C}, "SHRL   1CH, #1"},
        {false, {0x0D, 0x02, 0x1C}, "SHLL   1CH, #2"},
        {false, {0x0E, 0x03, 0x1C}, "SHRAL  1CH, #3"},
        {false, {0x18, 0x01, 0x30}, "SHRB   30H, #1"},
        {false, {0x19, 0x01, 0x30}, "SHLB   30H, #1"},
        {false, {0x1A, 0x01, 0x30}, "SHRAB  30H, #1"},
        {false, {0x0F, 0x30, 0x1C}, "NORML  1CH, 30H"},
    });
}

// The low two bits of the opcode choose the source's mode: 0 direct, 1 immediate, 2 indirect, 3
// indexed, as in 44H to 47H for ADD. Bit 0 of the base byte then means autoincrement for an
// indirect operand and a word displacement for an indexed one.
TEST(Isa, AddressingModesOfTheAaGroupsAndTheirLengths) {
    // A one-byte displacement is signed, so 0FEH prints as -02H. Base register 0 prints as [0]: in
    // A3H 01H 00H 06H 1CH the odd byte 01H asks for a word, giving 0600H[0]. Immediates follow the
    // size of the source, not of the destination, so LDBZE and LDBSE take one byte although they
    // load a word.
    Check({
        // three operands: aop, source, destination in memory; destination first in the text
        {false, {0x44, 0x1E, 0x20, 0x1C}, "ADD    1CH, 20H, 1EH"},
        {false, {0x45, 0x34, 0x12, 0x20, 0x1C}, "ADD    1CH, 20H, #1234H"},
        {false, {0x46, 0x1F, 0x20, 0x1C}, "ADD    1CH, 20H, [1EH]+"},
        {false, {0x47, 0x1E, 0xFE, 0x20, 0x1C}, "ADD    1CH, 20H, -02H[1EH]"},
        {false, {0x47, 0x1F, 0x34, 0x12, 0x20, 0x1C}, "ADD    1CH, 20H, 1234H[1EH]"},
        {false, {0x40, 0x1E, 0x20, 0x1C}, "AND    1CH, 20H, 1EH"},
        {false, {0x48, 0x1E, 0x20, 0x1C}, "SUB    1CH, 20H, 1EH"},
        {false, {0x4C, 0x1E, 0x20, 0x1C}, "MULU   1CH, 20H, 1EH"},
        {false, {0x51, 0x0F, 0x30, 0x31}, "ANDB   31H, 30H, #0FH"},
        {false, {0x55, 0x7F, 0x30, 0x31}, "ADDB   31H, 30H, #7FH"},
        {false, {0x59, 0x01, 0x30, 0x31}, "SUBB   31H, 30H, #01H"},
        {false, {0x5D, 0x05, 0x30, 0x1C}, "MULUB  1CH, 30H, #05H"},
        // two operands
        {false, {0x64, 0x1E, 0x1C}, "ADD    1CH, 1EH"},
        {false, {0x65, 0x34, 0x12, 0x1C}, "ADD    1CH, #1234H"},
        {false, {0x66, 0x1E, 0x1C}, "ADD    1CH, [1EH]"},
        {false, {0x67, 0x1E, 0x10, 0x1C}, "ADD    1CH, 10H[1EH]"},
        {false, {0x60, 0x1E, 0x1C}, "AND    1CH, 1EH"},
        {false, {0x68, 0x1E, 0x1C}, "SUB    1CH, 1EH"},
        {false, {0x6D, 0x34, 0x12, 0x1C}, "MULU   1CH, #1234H"},
        {false, {0x75, 0x80, 0x30}, "ADDB   30H, #80H"},
        {false, {0x79, 0x80, 0x30}, "SUBB   30H, #80H"},
        {false, {0x7D, 0x80, 0x1C}, "MULUB  1CH, #80H"},
        {false, {0x81, 0x00, 0x80, 0x1C}, "OR     1CH, #8000H"},
        {false, {0x84, 0x1E, 0x1C}, "XOR    1CH, 1EH"},
        {false, {0x89, 0x00, 0x80, 0x1C}, "CMP    1CH, #8000H"},
        {false, {0x8D, 0x10, 0x00, 0x1C}, "DIVU   1CH, #0010H"},
        {false, {0x91, 0x02, 0x08}, "ORB    08H, #02H"},
        {false, {0x94, 0x31, 0x30}, "XORB   30H, 31H"},
        {false, {0x98, 0x00, 0x30}, "CMPB   30H, 00H"},
        {false, {0x9C, 0x30, 0x1C}, "DIVUB  1CH, 30H"},
        {false, {0xA0, 0x1E, 0x1C}, "LD     1CH, 1EH"},
        {false, {0xA1, 0x34, 0x12, 0x1C}, "LD     1CH, #1234H"},
        {false, {0xA2, 0x1F, 0x1C}, "LD     1CH, [1EH]+"},
        {false, {0xA3, 0x01, 0x00, 0x06, 0x1C}, "LD     1CH, 0600H[0]"},
        {false, {0xA3, 0x00, 0x40, 0x1C}, "LD     1CH, 40H[0]"},
        {false, {0xA4, 0x1E, 0x1C}, "ADDC   1CH, 1EH"},
        {false, {0xA9, 0x01, 0x00, 0x1C}, "SUBC   1CH, #0001H"},
        {false, {0xAC, 0x30, 0x1C}, "LDBZE  1CH, 30H"},
        {false, {0xAD, 0x80, 0x1C}, "LDBZE  1CH, #80H"},
        {false, {0xB1, 0x24, 0x14}, "LDB    14H, #24H"},
        // byte immediates are one byte, ADDCB and SUBCB included
        {false, {0xB5, 0x01, 0x30}, "ADDCB  30H, #01H"},
        {false, {0xB9, 0x01, 0x30}, "SUBCB  30H, #01H"},
        {false, {0xBD, 0xFF, 0x1C}, "LDBSE  1CH, #0FFH"},
        {false, {0xBF, 0x1F, 0x34, 0x12, 0x1C}, "LDBSE  1CH, 1234H[1EH]"},
    });
}

// The prefix turns the unsigned operation behind it into the signed one, 4CH from MULU to MUL, and
// counts towards the length: 0FEH 4CH 1EH 20H 1CH is five bytes.
TEST(Isa, SignedMultiplyAndDivideBehindTheFePrefix) {
    // 64H decodes on its own, so its row shows that the refusal comes from pairing it with the
    // prefix.
    Check({
        {false, {0xFE, 0x4C, 0x1E, 0x20, 0x1C}, "MUL    1CH, 20H, 1EH"},
        {false, {0xFE, 0x4D, 0x34, 0x12, 0x20, 0x1C}, "MUL    1CH, 20H, #1234H"},
        {false, {0xFE, 0x5C, 0x30, 0x31, 0x1C}, "MULB   1CH, 31H, 30H"},
        {false, {0xFE, 0x6C, 0x1E, 0x1C}, "MUL    1CH, 1EH"},
        {false, {0xFE, 0x6F, 0x1F, 0x34, 0x12, 0x1C}, "MUL    1CH, 1234H[1EH]"},
        {false, {0xFE, 0x7D, 0x05, 0x1C}, "MULB   1CH, #05H"},
        {false, {0xFE, 0x8C, 0x1E, 0x1C}, "DIV    1CH, 1EH"},
        {false, {0xFE, 0x9D, 0x05, 0x1C}, "DIVB   1CH, #05H"},
        // FEH before anything else is no instruction
        {false, {0xFE, 0x64, 0x1E, 0x1C}, nullptr},
        {false, {0xFE, 0xFE, 0x6C, 0x1E, 0x1C}, nullptr},
        {false, {0xFE}, nullptr},
    });
}

// Stores print the register from the last byte first, though it is the source: C0H 1EH 1CH is ST
// 1CH, 1EH. An immediate cannot be a destination, so the opcodes whose low bits would ask for one
// hold other instructions: C1H BMOV, C5H CMPL, CDH BMOVI.
TEST(Isa, StoresStackBlockMovesAndCompareLong) {
    Check({
        {false, {0xC0, 0x1E, 0x1C}, "ST     1CH, 1EH"},
        {false, {0xC2, 0x1F, 0x1C}, "ST     1CH, [1EH]+"},
        {false, {0xC3, 0x1F, 0x34, 0x12, 0x1C}, "ST     1CH, 1234H[1EH]"},
        {false, {0xC4, 0x30, 0x31}, "STB    31H, 30H"},
        {false, {0xC6, 0x1E, 0x31}, "STB    31H, [1EH]"},
        {false, {0xC7, 0x1E, 0x02, 0x31}, "STB    31H, 02H[1EH]"},
        {false, {0xC1, 0x20, 0x1C}, "BMOV   1CH, 20H"},
        {false, {0xCD, 0x20, 0x1C}, "BMOVI  1CH, 20H"},
        {false, {0xC5, 0x20, 0x1C}, "CMPL   1CH, 20H"},
        {false, {0xC8, 0x1C}, "PUSH   1CH"},
        {false, {0xC9, 0x34, 0x12}, "PUSH   #1234H"},
        {false, {0xCA, 0x1E}, "PUSH   [1EH]"},
        {false, {0xCB, 0x1E, 0x04}, "PUSH   04H[1EH]"},
        {false, {0xCC, 0x1C}, "POP    1CH"},
        {false, {0xCE, 0x1F}, "POP    [1EH]+"},
        {false, {0xCF, 0x1F, 0x34, 0x12}, "POP    1234H[1EH]"},
        {false, {0xF2}, "PUSHF"},
        {false, {0xF3}, "POPF"},
        {false, {0xF4}, "PUSHA"},
        {false, {0xF5}, "POPA"},
    });
}

// A target is the address after the instruction plus the signed displacement, so a jump to itself
// holds minus its own length: 0FDH, or -3, in the three-byte DJNZ.
TEST(Isa, JumpsCountFromTheNextInstruction) {
    // SJMP and SCALL take the top three bits of their displacement from the opcode: 24H 00H is
    // 400H, meaning -400H, and 2002H - 400H = 1C02H. JBC and JBS take the bit number from the same
    // three bits, 3FH giving bit 7. Word displacements come low byte first: E7H 00H E0H gives
    // 2003H + E000H = 10003H, cut to 0003H.
    Check({
        {false, {0x20, 0x10}, "SJMP   2012H"},
        {false, {0x27, 0xFE}, "SJMP   2000H"},
        {false, {0x24, 0x00}, "SJMP   1C02H"},  // the most negative 11-bit displacement
        {false, {0x2F, 0xFF}, "SCALL  2001H"},
        {false, {0x30, 0x30, 0x05}, "JBC    30H, 0, 2008H"},
        {false, {0x3F, 0x30, 0xFD}, "JBS    30H, 7, 2000H"},
        {false, {0xD0, 0x05}, "JNST   2007H"},
        {false, {0xD1, 0x00}, "JNH    2002H"},
        {false, {0xD2, 0x00}, "JGT    2002H"},
        {false, {0xD3, 0x00}, "JNC    2002H"},
        {false, {0xD4, 0x00}, "JNVT   2002H"},
        {false, {0xD5, 0x00}, "JNV    2002H"},
        {false, {0xD6, 0x00}, "JGE    2002H"},
        {false, {0xD7, 0x00}, "JNE    2002H"},
        {false, {0xD8, 0x00}, "JST    2002H"},
        {false, {0xD9, 0x00}, "JH     2002H"},
        {false, {0xDA, 0x00}, "JLE    2002H"},
        {false, {0xDB, 0x00}, "JC     2002H"},
        {false, {0xDC, 0x00}, "JVT    2002H"},
        {false, {0xDD, 0x00}, "JV     2002H"},
        {false, {0xDE, 0x80}, "JLT    1F82H"},
        {false, {0xDF, 0xFE}, "JE     2000H"},
        {false, {0xE0, 0x30, 0xFD}, "DJNZ   30H, 2000H"},
        {false, {0xE1, 0x1C, 0xFD}, "DJNZW  1CH, 2000H"},
        {false, {0xE7, 0xFD, 0xFF}, "LJMP   2000H"},
        {false, {0xEF, 0x00, 0x10}, "LCALL  3003H"},
        {false, {0xE7, 0x00, 0xE0}, "LJMP   0003H"},  // wraps at 64 KB
        {false, {0xE3, 0x1C}, "BR     [1CH]"},
        {false, {0xE2, 0x1E, 0x0F, 0x1C}, "TIJMP  1CH, [1EH], #0FH"},
        {false, {0xF0}, "RET"},
    });
}

// Apart from IDLPD with its immediate byte, these are single bytes. 0FEH is missing between NOP
// and RST because it is the prefix.
TEST(Isa, ControlInstructions) {
    Check({
        {false, {0xF6, 0x01}, "IDLPD  #01H"},
        {false, {0xF7}, "TRAP"},
        {false, {0xF8}, "CLRC"},
        {false, {0xF9}, "SETC"},
        {false, {0xFA}, "DI"},
        {false, {0xFB}, "EI"},
        {false, {0xFC}, "CLRVT"},
        {false, {0xFD}, "NOP"},
        {false, {0xFF}, "RST"},
        {false, {0xEC}, "DPTS"},
        {false, {0xED}, "EPTS"},
    });
}

TEST(Isa, ExtensionsOfThe24BitParts) {
    // Indexed displacements are three bytes here, low byte first and signed. ECALL adds 010000H to
    // 0FF2004H and gets 1002004H, cut to 24 bits: 002004H. SJMP 27H 00H holds 700H, meaning -100H,
    // and 0FF2002H - 100H = 0FF1F02H. The bytes 0E3H 21H decode on both cores, as EBR or as BR.
    Check({
        {true, {0xE8, 0x20, 0x1C}, "ELD    1CH, [20H]"},
        {true, {0xE8, 0x21, 0x1C}, "ELD    1CH, [20H]+"},
        {true, {0xE9, 0x20, 0x01, 0x00, 0x00, 0x1C}, "ELD    1CH, 01H[20H]"},
        {true, {0xE9, 0x00, 0x56, 0x34, 0x12, 0x1C}, "ELD    1CH, 123456H[0]"},
        {true, {0xEA, 0x20, 0x30}, "ELDB   30H, [20H]"},
        {true, {0xEB, 0x20, 0xFF, 0xFF, 0xFF, 0x30}, "ELDB   30H, -01H[20H]"},
        {true, {0x1C, 0x20, 0x1C}, "EST    1CH, [20H]"},
        {true, {0x1D, 0x00, 0x00, 0x00, 0x01, 0x1C}, "EST    1CH, 010000H[0]"},
        {true, {0x1E, 0x21, 0x30}, "ESTB   30H, [20H]+"},
        {true, {0x1F, 0x20, 0x10, 0x00, 0x00, 0x30}, "ESTB   30H, 10H[20H]"},
        {true, {0xE6, 0xFC, 0xFF, 0xFF}, "EJMP   0FF2000H"},
        {true, {0xF1, 0x00, 0x00, 0x01}, "ECALL  002004H"},  // wraps at 16 MB
        {true, {0xE3, 0x21}, "EBR    [20H]"},
        {true, {0xE4, 0x20, 0x28}, "EBMOVI 28H, 20H"},
        // short jumps reach across a 64 KB boundary on the 24-bit parts
        {true, {0x27, 0x00}, "SJMP   0FF1F02H"},
        // none of them is an instruction of the 16-bit core
        {false, {0xE8, 0x20, 0x1C}, nullptr},
        {false, {0xE9, 0x20, 0x01, 0x00, 0x00, 0x1C}, nullptr},
        {false, {0x1C, 0x20, 0x1C}, nullptr},
        {false, {0xE6, 0xFC, 0xFF, 0xFF}, nullptr},
        {false, {0xF1, 0x00, 0x00, 0x01}, nullptr},
        {false, {0xE4, 0x20, 0x28}, nullptr},
        {false, {0xE3, 0x21}, "BR     [20H]"},
    });
}

// A truncated instruction has to be refused as a whole, not completed with made-up bytes. The
// empty row passes size 0, so not even an opcode byte may be read.
TEST(Isa, UndefinedOpcodesAndTruncatedInstructions) {
    Check({
        {false, {0x10}, nullptr},
        {false, {0xE5}, nullptr},
        {false, {0xEE}, nullptr},
        {true, {0x10}, nullptr},
        {true, {0xE5}, nullptr},
        {false, {0xA1, 0x34}, nullptr},        // the immediate word ends early
        {false, {0xA3, 0x01, 0x00}, nullptr},  // the long displacement ends early
        {false, {0xE7, 0x00}, nullptr},
        {true, {0xE9, 0x20, 0x01, 0x00}, nullptr},
        {false, {}, nullptr},
    });
}

// Every opcode of the one-byte map decodes, or is one of the few undefined ones, and no
// instruction is longer than the bytes given (the decoder reads no further than it claims).
TEST(Isa, EveryOpcodeDecodesWithinItsLength) {
    for (bool wide : {false, true})
        for (int opcode = 0; opcode < 256; ++opcode) {
            // 21H is odd, so indexed operands take their word displacement, and eight bytes leave
            // room for the six of a three-operand instruction in that form.
            std::vector<uint8_t> bytes(8, 0x21);
            bytes[0] = static_cast<uint8_t>(opcode);
            ISA_Insn insn;
            bool     ok = ISA_Decode(bytes.data(), bytes.size(), 0x2000, wide, &insn);
            // 0FEH counts as undefined here because the 21H after it is not a multiply or divide
            // opcode.
            bool     undefined = opcode == 0x10 || opcode == 0xE5 || opcode == 0xEE || opcode == 0xFE;
            // 0E3H is left out because it is valid on both cores.
            bool     extension = opcode == 0x1C || opcode == 0x1D || opcode == 0x1E || opcode == 0x1F || opcode == 0xE4 ||
                             opcode == 0xE6 || (opcode >= 0xE8 && opcode <= 0xEB) || opcode == 0xF1;
            EXPECT_EQ(ok, !undefined && (wide || !extension)) << opcode;
            if (!ok) continue;
            // Offers the same bytes cut to each length below the decoded one: a length of 6 is
            // tried with 0 to 5 bytes. If one were accepted, the decoder would have claimed bytes
            // it does not need or read past the size it was given.
            for (size_t n = 0; n < insn.length; ++n) {
                ISA_Insn shorter;
                EXPECT_FALSE(ISA_Decode(bytes.data(), n, 0x2000, wide, &shorter)) << opcode << " in " << n << " bytes";
            }
        }
}

// The leading set bit of the select code, 10H, 20H or 40H, gives the window size, and the bits
// below it the window number. The address is number times size plus the register's offset in the
// window.
TEST(Isa, RegisterWindows) {
    struct Window_Case {
        uint8_t  wsr, reg;
        bool     vertical, sfr;
        uint32_t physical;
    };
    // Code 24H has windows of 40H from 0C0H up, so register 0C2H gives 4 * 40H + 2 = 102H. With
    // sfr set, products from 700H up come out 1800H higher: 3FH gives 1FH * 40H = 7C0H, moved to
    // 1FC0H, plus 3FH is 1FFFH. 1DH gives 0DH * 80H = 680H and is not moved.
    const Window_Case cases[] = {
        {0x24, 0xC2, true, false, 0x102},  // 64-byte window 4
        {0x12, 0x80, true, false, 0x100},  // 128-byte window 2
        {0x48, 0xE0, true, false, 0x100},  // 32-byte window 8
        {0x13, 0x80, true, false, 0x180},
        {0x27, 0xC0, true, false, 0x1C0},
        {0x24, 0xBF, true, false, 0xBF},   // below the window
        {0x24, 0x18, true, false, 0x18},
        {0x00, 0xC2, true, false, 0xC2},   // no window
        {0x0F, 0xC2, true, false, 0xC2},   // a horizontal window leaves the upper registers
        {0x24, 0xC2, false, false, 0xC2},  // a part without vertical windows
        {0xA4, 0xC2, true, false, 0x102},  // bit 7 masked
        // the top codes reach the peripheral registers on the KR and NT
        {0x1F, 0x80, true, true, 0x1F80},
        {0x1E, 0xFF, true, true, 0x1F7F},
        {0x1D, 0x80, true, true, 0x680},
        {0x3C, 0xC0, true, true, 0x1F00},
        {0x3F, 0xFF, true, true, 0x1FFF},
        {0x78, 0xE0, true, true, 0x1F00},
        {0x7F, 0xE0, true, true, 0x1FE0},
        {0x77, 0xE0, true, true, 0x6E0},
        {0x24, 0xC2, true, true, 0x102},
    };
    for (const Window_Case& c : cases)
        EXPECT_EQ(ISA_Direct_Address(c.wsr, c.reg, c.vertical, c.sfr), c.physical)
            << ISA_Hex(c.wsr, 2) << " " << ISA_Hex(c.reg, 2) << " " << c.sfr;
}

// The second argument is the number of digits to pad to. A further zero goes in front when the
// first digit is a letter, since an assembler would take C0H for a name.
TEST(Isa, NumbersInTheAssemblersSyntax) {
    EXPECT_EQ(ISA_Hex(0x24, 2), "24H");
    EXPECT_EQ(ISA_Hex(0xC0, 2), "0C0H");
    EXPECT_EQ(ISA_Hex(0x5, 2), "05H");
    EXPECT_EQ(ISA_Hex(0x2080, 4), "2080H");
    EXPECT_EQ(ISA_Hex(0xFF2080, 6), "0FF2080H");
}
}  // namespace
