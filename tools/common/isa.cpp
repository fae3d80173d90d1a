// isa.cpp: the opcode table is written as groups (an aa group is four opcodes that differ only in
// the addressing mode of their first operand) and spread into one row per opcode on first use;
// after that it is read-only. Lengths are not stored: they follow from the format and the
// operand bytes, which is also how the chip reads them.
//
// Encodings the family's documentation leaves open, and what the table takes: IDLPD carries a key
// byte (two bytes); DPTS and EPTS are ECH and EDH; an odd register byte makes E3H the 24-bit EBR
// and E8H/EAH/1CH/1EH the [treg]+ forms; EJMP and ECALL are relative to the next instruction, with
// their 24-bit displacement low byte first, as is the displacement of the extended indexed forms.
#include "tools/common/isa.h"

#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// One line of the table below. Build copies it to count consecutive opcodes beginning at first.
struct Group {
    uint8_t     first;
    uint8_t     count;  // 4 for an aa group: the mode is then the low two bits of the opcode
    const char* mnemonic;
    ISA_Format  format;
    ISA_Class   op_class;
    // Ignored when count is 4, where Build takes the mode from the opcode's position in the group.
    // Such a group must therefore start at a multiple of 4.
    uint8_t     mode;
    // Sizes in bytes. Only aop_size affects decoding: it gives the length of an immediate operand
    // and tells the byte forms from the word forms in Build.
    uint8_t     aop_size, size, src_size;
    // The opcode exists only on the 24-bit parts; ISA_Decode refuses it unless wide is set.
    bool        ext;
};

constexpr bool EXT = true;

// The one-byte opcode map of the 16-bit core and the extensions of the 24-bit parts.
const Group groups[] = {
    {0x00, 1, "SKIP", ISA_F_SKIP, ISA_C_SKIP, 0, 0, 0, 0, false},
    {0x01, 1, "CLR", ISA_F_REG, ISA_C_CLR, 0, 0, 2, 0, false},
    {0x02, 1, "NOT", ISA_F_REG, ISA_C_NOT, 0, 0, 2, 0, false},
    {0x03, 1, "NEG", ISA_F_REG, ISA_C_NEG, 0, 0, 2, 0, false},
    {0x04, 1, "XCH", ISA_F_AOP2, ISA_C_XCH, ISA_DIRECT, 2, 2, 0, false},
    {0x05, 1, "DEC", ISA_F_REG, ISA_C_DEC, 0, 0, 2, 0, false},
    {0x06, 1, "EXT", ISA_F_REG, ISA_C_EXT, 0, 0, 4, 0, false},
    {0x07, 1, "INC", ISA_F_REG, ISA_C_INC, 0, 0, 2, 0, false},
    {0x08, 1, "SHR", ISA_F_SHIFT, ISA_C_SHR, 0, 0, 2, 0, false},
    {0x09, 1, "SHL", ISA_F_SHIFT, ISA_C_SHL, 0, 0, 2, 0, false},
    {0x0A, 1, "SHRA", ISA_F_SHIFT, ISA_C_SHRA, 0, 0, 2, 0, false},
    {0x0B, 1, "XCH", ISA_F_AOP2, ISA_C_XCH, ISA_INDEXED, 2, 2, 0, false},
    {0x0C, 1, "SHRL", ISA_F_SHIFT, ISA_C_SHR, 0, 0, 4, 0, false},
    {0x0D, 1, "SHLL", ISA_F_SHIFT, ISA_C_SHL, 0, 0, 4, 0, false},
    {0x0E, 1, "SHRAL", ISA_F_SHIFT, ISA_C_SHRA, 0, 0, 4, 0, false},
    {0x0F, 1, "NORML", ISA_F_NORML, ISA_C_NORML, 0, 0, 4, 1, false},
    {0x11, 1, "CLRB", ISA_F_REG, ISA_C_CLR, 0, 0, 1, 0, false},
    {0x12, 1, "NOTB", ISA_F_REG, ISA_C_NOT, 0, 0, 1, 0, false},
    {0x13, 1, "NEGB", ISA_F_REG, ISA_C_NEG, 0, 0, 1, 0, false},
    {0x14, 1, "XCHB", ISA_F_AOP2, ISA_C_XCH, ISA_DIRECT, 1, 1, 0, false},
    {0x15, 1, "DECB", ISA_F_REG, ISA_C_DEC, 0, 0, 1, 0, false},
    {0x16, 1, "EXTB", ISA_F_REG, ISA_C_EXT, 0, 0, 2, 0, false},
    {0x17, 1, "INCB", ISA_F_REG, ISA_C_INC, 0, 0, 1, 0, false},
    {0x18, 1, "SHRB", ISA_F_SHIFT, ISA_C_SHR, 0, 0, 1, 0, false},
    {0x19, 1, "SHLB", ISA_F_SHIFT, ISA_C_SHL, 0, 0, 1, 0, false},
    {0x1A, 1, "SHRAB", ISA_F_SHIFT, ISA_C_SHRA, 0, 0, 1, 0, false},
    {0x1B, 1, "XCHB", ISA_F_AOP2, ISA_C_XCH, ISA_INDEXED, 1, 1, 0, false},
    {0x1C, 1, "EST", ISA_F_EIND, ISA_C_EST, 0, 0, 2, 0, EXT},
    {0x1D, 1, "EST", ISA_F_EIDX, ISA_C_EST, 0, 0, 2, 0, EXT},
    {0x1E, 1, "ESTB", ISA_F_EIND, ISA_C_EST, 0, 0, 1, 0, EXT},
    {0x1F, 1, "ESTB", ISA_F_EIDX, ISA_C_EST, 0, 0, 1, 0, EXT},
    {0x20, 8, "SJMP", ISA_F_SJMP, ISA_C_SJMP, 0, 0, 0, 0, false},
    {0x28, 8, "SCALL", ISA_F_SJMP, ISA_C_SCALL, 0, 0, 0, 0, false},
    {0x30, 8, "JBC", ISA_F_JBIT, ISA_C_JBC, 0, 0, 1, 0, false},
    {0x38, 8, "JBS", ISA_F_JBIT, ISA_C_JBS, 0, 0, 1, 0, false},
    {0x40, 4, "AND", ISA_F_AOP3, ISA_C_AND, 0, 2, 2, 2, false},
    {0x44, 4, "ADD", ISA_F_AOP3, ISA_C_ADD, 0, 2, 2, 2, false},
    {0x48, 4, "SUB", ISA_F_AOP3, ISA_C_SUB, 0, 2, 2, 2, false},
    {0x4C, 4, "MULU", ISA_F_AOP3, ISA_C_MULU, 0, 2, 4, 2, false},
    {0x50, 4, "ANDB", ISA_F_AOP3, ISA_C_AND, 0, 1, 1, 1, false},
    {0x54, 4, "ADDB", ISA_F_AOP3, ISA_C_ADD, 0, 1, 1, 1, false},
    {0x58, 4, "SUBB", ISA_F_AOP3, ISA_C_SUB, 0, 1, 1, 1, false},
    {0x5C, 4, "MULUB", ISA_F_AOP3, ISA_C_MULU, 0, 1, 2, 1, false},
    {0x60, 4, "AND", ISA_F_AOP2, ISA_C_AND, 0, 2, 2, 0, false},
    {0x64, 4, "ADD", ISA_F_AOP2, ISA_C_ADD, 0, 2, 2, 0, false},
    {0x68, 4, "SUB", ISA_F_AOP2, ISA_C_SUB, 0, 2, 2, 0, false},
    {0x6C, 4, "MULU", ISA_F_AOP2, ISA_C_MULU, 0, 2, 4, 0, false},
    {0x70, 4, "ANDB", ISA_F_AOP2, ISA_C_AND, 0, 1, 1, 0, false},
    {0x74, 4, "ADDB", ISA_F_AOP2, ISA_C_ADD, 0, 1, 1, 0, false},
    {0x78, 4, "SUBB", ISA_F_AOP2, ISA_C_SUB, 0, 1, 1, 0, false},
    {0x7C, 4, "MULUB", ISA_F_AOP2, ISA_C_MULU, 0, 1, 2, 0, false},
    {0x80, 4, "OR", ISA_F_AOP2, ISA_C_OR, 0, 2, 2, 0, false},
    {0x84, 4, "XOR", ISA_F_AOP2, ISA_C_XOR, 0, 2, 2, 0, false},
    {0x88, 4, "CMP", ISA_F_AOP2, ISA_C_CMP, 0, 2, 2, 0, false},
    {0x8C, 4, "DIVU", ISA_F_AOP2, ISA_C_DIVU, 0, 2, 4, 0, false},
    {0x90, 4, "ORB", ISA_F_AOP2, ISA_C_OR, 0, 1, 1, 0, false},
    {0x94, 4, "XORB", ISA_F_AOP2, ISA_C_XOR, 0, 1, 1, 0, false},
    {0x98, 4, "CMPB", ISA_F_AOP2, ISA_C_CMP, 0, 1, 1, 0, false},
    {0x9C, 4, "DIVUB", ISA_F_AOP2, ISA_C_DIVU, 0, 1, 2, 0, false},
    {0xA0, 4, "LD", ISA_F_AOP2, ISA_C_LD, 0, 2, 2, 0, false},
    {0xA4, 4, "ADDC", ISA_F_AOP2, ISA_C_ADDC, 0, 2, 2, 0, false},
    {0xA8, 4, "SUBC", ISA_F_AOP2, ISA_C_SUBC, 0, 2, 2, 0, false},
    {0xAC, 4, "LDBZE", ISA_F_AOP2, ISA_C_LDBZE, 0, 1, 2, 0, false},
    {0xB0, 4, "LDB", ISA_F_AOP2, ISA_C_LD, 0, 1, 1, 0, false},
    {0xB4, 4, "ADDCB", ISA_F_AOP2, ISA_C_ADDC, 0, 1, 1, 0, false},
    {0xB8, 4, "SUBCB", ISA_F_AOP2, ISA_C_SUBC, 0, 1, 1, 0, false},
    {0xBC, 4, "LDBSE", ISA_F_AOP2, ISA_C_LDBSE, 0, 1, 2, 0, false},
    // C0H-CFH: the aa field holds except at C1H, C5H, C9H and CDH (no immediate store or pop)
    {0xC0, 1, "ST", ISA_F_AOP2, ISA_C_ST, ISA_DIRECT, 2, 2, 0, false},
    {0xC1, 1, "BMOV", ISA_F_BMOV, ISA_C_BMOV, 0, 0, 4, 2, false},
    {0xC2, 1, "ST", ISA_F_AOP2, ISA_C_ST, ISA_INDIRECT, 2, 2, 0, false},
    {0xC3, 1, "ST", ISA_F_AOP2, ISA_C_ST, ISA_INDEXED, 2, 2, 0, false},
    {0xC4, 1, "STB", ISA_F_AOP2, ISA_C_ST, ISA_DIRECT, 1, 1, 0, false},
    {0xC5, 1, "CMPL", ISA_F_CMPL, ISA_C_CMPL, 0, 0, 4, 4, false},
    {0xC6, 1, "STB", ISA_F_AOP2, ISA_C_ST, ISA_INDIRECT, 1, 1, 0, false},
    {0xC7, 1, "STB", ISA_F_AOP2, ISA_C_ST, ISA_INDEXED, 1, 1, 0, false},
    {0xC8, 4, "PUSH", ISA_F_AOP1, ISA_C_PUSH, 0, 2, 0, 0, false},
    {0xCC, 1, "POP", ISA_F_AOP1, ISA_C_POP, ISA_DIRECT, 2, 0, 0, false},
    {0xCD, 1, "BMOVI", ISA_F_BMOV, ISA_C_BMOVI, 0, 0, 4, 2, false},
    {0xCE, 1, "POP", ISA_F_AOP1, ISA_C_POP, ISA_INDIRECT, 2, 0, 0, false},
    {0xCF, 1, "POP", ISA_F_AOP1, ISA_C_POP, ISA_INDEXED, 2, 0, 0, false},
    {0xD0, 16, "J", ISA_F_JCC, ISA_C_JCC, 0, 0, 0, 0, false},  // named from jcc_names
    {0xE0, 1, "DJNZ", ISA_F_DJNZ, ISA_C_DJNZ, 0, 0, 1, 0, false},
    {0xE1, 1, "DJNZW", ISA_F_DJNZ, ISA_C_DJNZ, 0, 0, 2, 0, false},
    {0xE2, 1, "TIJMP", ISA_F_TIJMP, ISA_C_TIJMP, 0, 0, 2, 0, false},
    {0xE3, 1, "BR", ISA_F_BR, ISA_C_BR, 0, 0, 2, 0, false},
    {0xE4, 1, "EBMOVI", ISA_F_BMOV, ISA_C_EBMOVI, 0, 0, 8, 2, EXT},
    {0xE6, 1, "EJMP", ISA_F_EJMP, ISA_C_EJMP, 0, 0, 0, 0, EXT},
    {0xE7, 1, "LJMP", ISA_F_LJMP, ISA_C_LJMP, 0, 0, 0, 0, false},
    {0xE8, 1, "ELD", ISA_F_EIND, ISA_C_ELD, 0, 0, 2, 0, EXT},
    {0xE9, 1, "ELD", ISA_F_EIDX, ISA_C_ELD, 0, 0, 2, 0, EXT},
    {0xEA, 1, "ELDB", ISA_F_EIND, ISA_C_ELD, 0, 0, 1, 0, EXT},
    {0xEB, 1, "ELDB", ISA_F_EIDX, ISA_C_ELD, 0, 0, 1, 0, EXT},
    // DPTS and EPTS: the opcodes are not confirmed; taken as ECH and EDH on the KC and later
    {0xEC, 1, "DPTS", ISA_F_NONE, ISA_C_DPTS, 0, 0, 0, 0, false},
    {0xED, 1, "EPTS", ISA_F_NONE, ISA_C_EPTS, 0, 0, 0, 0, false},
    {0xEF, 1, "LCALL", ISA_F_LJMP, ISA_C_LCALL, 0, 0, 0, 0, false},
    {0xF0, 1, "RET", ISA_F_NONE, ISA_C_RET, 0, 0, 0, 0, false},
    {0xF1, 1, "ECALL", ISA_F_EJMP, ISA_C_ECALL, 0, 0, 0, 0, EXT},
    {0xF2, 1, "PUSHF", ISA_F_NONE, ISA_C_PUSHF, 0, 0, 0, 0, false},
    {0xF3, 1, "POPF", ISA_F_NONE, ISA_C_POPF, 0, 0, 0, 0, false},
    {0xF4, 1, "PUSHA", ISA_F_NONE, ISA_C_PUSHA, 0, 0, 0, 0, false},
    {0xF5, 1, "POPA", ISA_F_NONE, ISA_C_POPA, 0, 0, 0, 0, false},
    // IDLPD takes its key byte (two bytes in all), a reading the sources do not agree on
    {0xF6, 1, "IDLPD", ISA_F_IMM8, ISA_C_IDLPD, 0, 0, 0, 0, false},
    {0xF7, 1, "TRAP", ISA_F_NONE, ISA_C_TRAP, 0, 0, 0, 0, false},
    {0xF8, 1, "CLRC", ISA_F_NONE, ISA_C_CLRC, 0, 0, 0, 0, false},
    {0xF9, 1, "SETC", ISA_F_NONE, ISA_C_SETC, 0, 0, 0, 0, false},
    {0xFA, 1, "DI", ISA_F_NONE, ISA_C_DI, 0, 0, 0, 0, false},
    {0xFB, 1, "EI", ISA_F_NONE, ISA_C_EI, 0, 0, 0, 0, false},
    {0xFC, 1, "CLRVT", ISA_F_NONE, ISA_C_CLRVT, 0, 0, 0, 0, false},
    {0xFD, 1, "NOP", ISA_F_NONE, ISA_C_NOP, 0, 0, 0, 0, false},
    {0xFF, 1, "RST", ISA_F_NONE, ISA_C_RST, 0, 0, 0, 0, false},
};

// D0H-DFH: the condition is the low three bits, bit 3 set for the jump on the condition itself.
const char* const jcc_names[16] = {"JNST", "JNH", "JGT", "JNC", "JNVT", "JNV", "JGE", "JNE",
                                   "JST",  "JH",  "JLE", "JC",  "JVT",  "JV",  "JLT", "JE"};

// Rows that no group fills, such as 10H, E5H or EEH, keep a null mnemonic, and ISA_Decode takes
// that as an undefined opcode.
struct ISA_State {
    bool   built = false;
    ISA_Op plain[256] = {};
    ISA_Op prefixed[256] = {};  // behind FEH
};
ISA_State isa;

// Fills the plain rows first, since the prefixed rows are derived from them.
void Build() {
    for (const Group& g : groups)
        for (int k = 0; k < g.count; ++k) {
            uint8_t  opcode = static_cast<uint8_t>(g.first + k);
            ISA_Op&  row = isa.plain[opcode];
            // The ADD group at 64H gives 64H to 67H the modes 0 to 3, so the mode constants must
            // keep the numbering of the opcode's low two bits.
            uint8_t  mode = g.count == 4 ? static_cast<uint8_t>(k) : g.mode;
            row = ISA_Op{g.mnemonic, g.format, g.op_class, mode, g.aop_size, g.size, g.src_size, g.ext};
            // The group's "J" is only a placeholder: D0H becomes JNST and DFH becomes JE. The
            // names must stay in opcode order.
            if (g.op_class == ISA_C_JCC) row.mnemonic = jcc_names[k];
        }
    // FEH turns the unsigned multiplies and divides into the signed ones, operands unchanged.
    for (int opcode = 0x4C; opcode <= 0x9F; ++opcode) {
        const ISA_Op& row = isa.plain[opcode];
        // Any other opcode keeps an empty prefixed row, so FEH in front of an ADD, for example,
        // fails to decode.
        if (row.op_class != ISA_C_MULU && row.op_class != ISA_C_DIVU) continue;
        // A copy, so that format, mode and sizes carry over and only the name and class change.
        ISA_Op signed_row = row;
        // The size of the aa operand decides the name: 5CH (MULUB) becomes MULB behind FEH, while
        // 4CH (MULU) becomes MUL.
        bool   byte = row.aop_size == 1;
        if (row.op_class == ISA_C_MULU) signed_row.mnemonic = byte ? "MULB" : "MUL";
        else signed_row.mnemonic = byte ? "DIVB" : "DIV";
        signed_row.op_class = row.op_class == ISA_C_MULU ? ISA_C_MUL : ISA_C_DIV;
        isa.prefixed[opcode] = signed_row;
    }
    isa.built = true;
}

// Reads the operand bytes of one instruction, in the order the chip reads them.
struct Reader {
    const uint8_t* code;
    size_t         n;
    size_t         pos;
    // Once set it stays set, so the operand code can read on without checks and ISA_Decode tests
    // it once at the end.
    bool           short_read = false;
    // Past the end it returns 0 and leaves pos alone, so nothing outside code[0..n-1] is read. The
    // zeros are never reported as operands, because the decode then fails.
    uint8_t        Byte() {
        if (pos >= n) {
            short_read = true;
            return 0;
        }
        return code[pos++];
    }
    // Low byte first: 34H 12H gives 1234H.
    uint32_t Bytes(int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k) value |= static_cast<uint32_t>(Byte()) << (8 * k);
        return value;
    }
};

// Reads only the bytes of the aa operand. The register bytes that follow it belong to the caller,
// which must read them afterwards.
void Read_Aop(Reader* r, ISA_Insn* insn) {
    const ISA_Op* op = insn->op;
    insn->mode = op->mode;
    switch (op->mode) {
        case ISA_DIRECT: insn->aop_reg = r->Byte(); break;
        // The length follows the source and not the destination: LDBZE takes a one-byte immediate
        // although it loads a word.
        case ISA_IMMEDIATE: insn->imm = r->Bytes(op->aop_size); break;
        case ISA_INDIRECT: {
            uint8_t b = r->Byte();
            // The pointer register is even, which frees bit 0 to mark autoincrement: 1DH means
            // register 1CH with autoincrement.
            insn->aop_reg = b & 0xFE;
            insn->autoinc = (b & 1) != 0;
            break;
        }
        // The indexed mode. Bit 0 of the base register byte chooses the displacement length, so it
        // must be examined before any more bytes are read.
        default: {
            uint8_t b = r->Byte();
            insn->aop_reg = b & 0xFE;
            insn->long_index = (b & 1) != 0;
            insn->imm = r->Bytes(insn->long_index ? 2 : 1);
            // A short displacement is signed, a long one is kept unsigned: 1CH FEH gives -2 from
            // register 1CH, and 1DH FEH FFH gives 65534. In both cases imm keeps the raw value.
            insn->index_disp = insn->long_index ? static_cast<int32_t>(insn->imm)
                                                : static_cast<int32_t>(O96_Sign_Extend(insn->imm, 8));
            break;
        }
    }
}

// Targets count from the next instruction, and end is the length of this one. A two-byte jump at
// 2000H with displacement -2 leads back to 2000H. The sum is unsigned, so a negative displacement
// wraps correctly, and the mask keeps the target within 16 or 24 bits.
void Relative(ISA_Insn* insn, int32_t disp, bool wide, size_t end) {
    insn->disp = disp;
    uint32_t mask = wide ? 0xFFFFFFu : 0xFFFFu;
    insn->target = (insn->address + static_cast<uint32_t>(end) + static_cast<uint32_t>(disp)) & mask;
}

// The operand fields of each format; the relative targets need the length, so they come last.
void Read_Operands(Reader* r, ISA_Insn* insn, bool wide) {
    int32_t disp = 0;
    // Formats without a relative target clear this. A new format that is not a branch must do so
    // too, or it would get a target computed from displacement 0.
    bool    relative = true;
    // Several reads in one statement are joined by commas, which run from left to right. Their
    // order is the order of the bytes in the code and cannot be changed.
    switch (insn->op->format) {
        case ISA_F_NONE: relative = false; break;
        case ISA_F_SKIP:
        // The count field is shared: here it takes the single operand byte, for shifts the count
        // byte, and for JBC and JBS the bit number.
        case ISA_F_IMM8: insn->count = r->Byte(), relative = false; break;
        case ISA_F_REG:
        // The register byte is kept whole, since ISA_Mnemonic looks at bit 0 to tell EBR from BR.
        case ISA_F_BR: insn->reg = r->Byte(), relative = false; break;
        case ISA_F_SHIFT:
        case ISA_F_NORML: insn->count = r->Byte(), insn->reg = r->Byte(), relative = false; break;
        case ISA_F_AOP1: Read_Aop(r, insn), relative = false; break;
        case ISA_F_AOP2: Read_Aop(r, insn), insn->reg = r->Byte(), relative = false; break;
        // The aa operand comes first, then the second source, and the destination last.
        case ISA_F_AOP3:
            Read_Aop(r, insn), insn->sreg = r->Byte(), insn->reg = r->Byte(), relative = false;
            break;
        case ISA_F_SJMP:
            // The displacement has 11 bits, the upper three from the opcode: 27H FEH gives 7FEH,
            // which is -2, and 20H 10H gives +16.
            disp =
                static_cast<int32_t>(O96_Sign_Extend(static_cast<uint32_t>((insn->opcode & 7) << 8) | r->Byte(), 11));
            break;
        case ISA_F_JBIT:
            // The bit number lies in the opcode, so 33H tests bit 3. The register byte precedes
            // the displacement.
            insn->count = insn->opcode & 7, insn->reg = r->Byte(),
            disp = static_cast<int32_t>(O96_Sign_Extend(r->Byte(), 8));
            break;
        case ISA_F_JCC: disp = static_cast<int32_t>(O96_Sign_Extend(r->Byte(), 8)); break;
        case ISA_F_DJNZ: insn->reg = r->Byte(), disp = static_cast<int32_t>(O96_Sign_Extend(r->Byte(), 8)); break;
        case ISA_F_LJMP: disp = static_cast<int32_t>(O96_Sign_Extend(r->Bytes(2), 16)); break;
        case ISA_F_EJMP: disp = static_cast<int32_t>(O96_Sign_Extend(r->Bytes(3), 24)); break;
        case ISA_F_TIJMP:
            insn->aop_reg = r->Byte(), insn->count = r->Byte(), insn->reg = r->Byte(), relative = false;
            break;
        case ISA_F_BMOV:
        // The source byte precedes the destination byte.
        case ISA_F_CMPL: insn->sreg = r->Byte(), insn->reg = r->Byte(), relative = false; break;
        case ISA_F_EIND: {
            uint8_t b = r->Byte();
            // The table leaves the mode of these rows at 0, so it is set here. Bit 0 of the
            // pointer byte marks autoincrement, as in Read_Aop.
            insn->mode = ISA_INDIRECT, insn->aop_reg = b & 0xFE, insn->autoinc = (b & 1) != 0;
            insn->reg = r->Byte(), relative = false;
            break;
        }
        case ISA_F_EIDX:
            // Unlike the 16-bit indexed form, the displacement is always three bytes long and is
            // sign-extended from 24 bits; the base register byte is kept as read, with no flag
            // taken from bit 0.
            insn->mode = ISA_INDEXED, insn->aop_reg = r->Byte(), insn->long_index = true;
            insn->imm = r->Bytes(3), insn->index_disp = static_cast<int32_t>(O96_Sign_Extend(insn->imm, 24));
            insn->reg = r->Byte(), relative = false;
            break;
        default: break;
    }
    // By now pos is the full length, a FEH prefix included, which is the end that Relative needs.
    if (relative) Relative(insn, disp, wide, r->pos);
}
}  // namespace

// Builds the table on the first call. The result points into that table and is never null; an
// undefined opcode shows as a row with a null mnemonic.
const ISA_Op* ISA_Op_Of(uint8_t opcode, bool signed_prefix) {
    if (!isa.built) Build();
    return signed_prefix ? &isa.prefixed[opcode] : &isa.plain[opcode];
}

// Decodes one instruction from at most n bytes. It returns false for an undefined opcode, for an
// extended one when wide is false, and for code that ends too early; insn->op is then null, and
// that is what ISA_Mnemonic tests.
bool ISA_Decode(const uint8_t* code, size_t n, uint32_t address, bool wide, ISA_Insn* insn) {
    *insn = ISA_Insn{};
    insn->address = address;
    insn->wide = wide;
    Reader r{code, n, 0};
    uint8_t opcode = r.Byte();
    // The prefix only selects the other table; the opcode is the byte after it. A second FEH finds
    // no row there and is refused.
    if (opcode == 0xFE) {
        insn->signed_prefix = true;
        opcode = r.Byte();
    }
    insn->opcode = opcode;
    insn->op = ISA_Op_Of(opcode, insn->signed_prefix);
    // This must come before Read_Operands, which chooses the operand layout by the row's format.
    if (r.short_read || insn->op->mnemonic == nullptr || (insn->op->ext && !wide)) {
        insn->op = nullptr;
        return false;
    }
    Read_Operands(&r, insn, wide);
    if (r.short_read) {
        insn->op = nullptr;
        return false;
    }
    // The length counts the prefix and the opcode. The longest case is seven bytes: FEH, opcode,
    // base register, two displacement bytes and two registers. insn->bytes must have room for
    // that.
    insn->length = static_cast<uint8_t>(r.pos);
    for (size_t k = 0; k < r.pos; ++k) insn->bytes[k] = code[k];
    return true;
}

std::string ISA_Mnemonic(const ISA_Insn& insn) {
    if (insn.op == nullptr) return "";
    // An odd register byte makes E3H an EBR, but only in the 24-bit mode; otherwise the row's name
    // BR stands.
    if (insn.op->op_class == ISA_C_BR && (insn.reg & 1) != 0 && insn.wide) return "EBR";
    return insn.op->mnemonic;
}

// The highest bit set among bits 4 to 6 gives the size: 10H-1FH means 128 bytes, 20H-3FH means 64
// and 40H-7FH means 32. Below 10H there is no window, and bit 7 plays no part.
int ISA_Window_Size(uint8_t wsr) {
    wsr &= 0x7F;
    if (wsr >= 0x40) return 32;
    if (wsr >= 0x20) return 64;
    if (wsr >= 0x10) return 128;
    return 0;
}

// The lower bits of the value number the windows from address 0: 24H is window 4 of 64 bytes, so
// its base is 100H. Without a window the result is 0.
uint32_t ISA_Window_Base(uint8_t wsr, bool sfr_windows) {
    wsr &= 0x7F;
    int      size = ISA_Window_Size(wsr);
    // With size 0 this subtraction may wrap, which does no harm because the code is then
    // multiplied by 0.
    uint32_t code = size == 32 ? wsr - 0x40u : size == 64 ? wsr - 0x20u : wsr - 0x10u;
    // The last 256 bytes' worth of codes of each size reach 1F00H-1FFFH on the KR and NT.
    uint32_t top = 256u / static_cast<uint32_t>(size == 0 ? 256 : size);
    uint32_t codes = size == 32 ? 64u : size == 64 ? 32u : 16u;
    // For 32-byte windows the last 8 of the 64 codes are moved: 78H maps to 1F00H and 7FH to
    // 1FE0H. For 64 bytes these are 3CH-3FH, for 128 bytes 1EH and 1FH.
    if (sfr_windows && size != 0 && code >= codes - top) return 0x1F00 + (code - (codes - top)) * static_cast<uint32_t>(size);
    return code * static_cast<uint32_t>(size);
}

// A window occupies the top of the 256 register addresses: from E0H for 32 bytes, C0H for 64 and
// 80H for 128.
bool ISA_Windowed(uint8_t wsr, uint8_t reg) {
    int size = ISA_Window_Size(wsr);
    return size != 0 && reg >= 0x100 - size;
}

// Registers below the window, and all of them when vertical is false, keep their own address. With
// window value 24H, register C8H lies 8 bytes into the window at C0H, so it stands for 100H + 8 =
// 108H.
uint32_t ISA_Direct_Address(uint8_t wsr, uint8_t reg, bool vertical, bool sfr_windows) {
    if (!vertical || !ISA_Windowed(wsr, reg)) return reg;
    int size = ISA_Window_Size(wsr);
    return ISA_Window_Base(wsr, sfr_windows) + (reg - (0x100u - static_cast<uint32_t>(size)));
}

// digits is a minimum width, filled with zeros, and longer values are not cut. A leading letter
// gets one more 0, so 0xFF with two digits gives "0FFH" and 0x12 with four gives "0012H".
std::string ISA_Hex(uint32_t value, int digits) {
    std::string text = UTL_Sprintf("%0*X", digits, value);
    if (text[0] >= 'A') text.insert(0, 1, '0');
    return text + "H";
}
