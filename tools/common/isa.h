// isa.h: the 80C196 instruction set as one table, shared by the disassembler and the simulator:
// per opcode its mnemonic, the layout of its operand bytes (format), its addressing mode, the
// sizes of its operands and the class of operation it performs. ISA_Decode reads one instruction
// from bytes into a record that both users work from, so they cannot disagree on a length or an
// operand. The 24-bit extensions of the NT family decode only when asked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// How the operand bytes after the opcode are laid out (destination last, as the chip stores them).
enum ISA_Format : uint8_t {
    ISA_F_INVALID,  // no instruction
    ISA_F_NONE,     // op
    ISA_F_SKIP,     // op, ignored byte
    ISA_F_REG,      // op, reg                            INC wreg
    ISA_F_SHIFT,    // op, count, reg                     SHL wreg, #cnt | breg
    ISA_F_NORML,    // op, breg, lreg                     NORML lreg, breg
    ISA_F_AOP1,     // op, aop                            PUSH waop
    ISA_F_AOP2,     // op, aop, reg                       ADD wreg, waop / ST wreg, waop
    ISA_F_AOP3,     // op, aop, sreg, dreg                ADD dwreg, swreg, waop
    ISA_F_SJMP,     // op + disp bits 10-8, disp bits 7-0 SJMP / SCALL
    ISA_F_JBIT,     // op + bit, breg, disp8              JBC breg, bit, cadd
    ISA_F_JCC,      // op, disp8
    ISA_F_DJNZ,     // op, reg, disp8
    ISA_F_LJMP,     // op, disp16
    ISA_F_BR,       // op, reg                            BR [wreg]; EBR [treg] when odd on 24-bit parts
    ISA_F_TIJMP,    // op, index, mask, tbase             TIJMP tbase, [index], #mask
    ISA_F_BMOV,     // op, cnt, ptrs                      BMOV ptrs, cnt
    ISA_F_CMPL,     // op, lsrc, ldst                     CMPL ldst, lsrc
    ISA_F_IMM8,     // op, byte                           IDLPD #key
    ISA_F_EJMP,     // op, disp24                         EJMP / ECALL
    ISA_F_EIND,     // op, treg, reg                      ELD wreg, [treg]; [treg]+ when odd
    ISA_F_EIDX,     // op, treg, disp24, reg              ELD wreg, disp24[treg]
};

// The addressing mode of the "aa" operand (the low two bits of the opcode in the aa groups).
enum ISA_Mode : uint8_t { ISA_DIRECT = 0, ISA_IMMEDIATE = 1, ISA_INDIRECT = 2, ISA_INDEXED = 3 };

// What the instruction does; the simulator dispatches on it.
enum ISA_Class : uint8_t {
    ISA_C_NONE,
    ISA_C_ADD, ISA_C_ADDC, ISA_C_SUB, ISA_C_SUBC, ISA_C_CMP, ISA_C_AND, ISA_C_OR, ISA_C_XOR,
    ISA_C_LD, ISA_C_LDBZE, ISA_C_LDBSE, ISA_C_ST, ISA_C_MULU, ISA_C_MUL, ISA_C_DIVU, ISA_C_DIV,
    ISA_C_PUSH, ISA_C_POP, ISA_C_XCH,
    ISA_C_CLR, ISA_C_NOT, ISA_C_NEG, ISA_C_INC, ISA_C_DEC, ISA_C_EXT,
    ISA_C_SHL, ISA_C_SHR, ISA_C_SHRA, ISA_C_NORML,
    ISA_C_SJMP, ISA_C_SCALL, ISA_C_LJMP, ISA_C_LCALL, ISA_C_JBC, ISA_C_JBS, ISA_C_JCC, ISA_C_DJNZ,
    ISA_C_BR, ISA_C_TIJMP, ISA_C_RET,
    ISA_C_PUSHF, ISA_C_POPF, ISA_C_PUSHA, ISA_C_POPA, ISA_C_BMOV, ISA_C_BMOVI, ISA_C_CMPL,
    ISA_C_DI, ISA_C_EI, ISA_C_CLRC, ISA_C_SETC, ISA_C_CLRVT, ISA_C_NOP, ISA_C_SKIP, ISA_C_TRAP,
    ISA_C_RST, ISA_C_IDLPD, ISA_C_DPTS, ISA_C_EPTS,
    ISA_C_EJMP, ISA_C_ECALL, ISA_C_ELD, ISA_C_EST, ISA_C_EBMOVI, ISA_C_EBR,
};

struct ISA_Op {
    const char* mnemonic;  // null: the opcode is not an instruction
    ISA_Format  format;
    ISA_Class   op_class;
    uint8_t     mode;      // ISA_Mode of the aa operand (aa formats only)
    uint8_t     aop_size;  // bytes of the aa operand (and of its immediate): 1 or 2
    uint8_t     size;      // bytes of the destination (or only) register: 1, 2 or 4
    uint8_t     src_size;  // bytes of the second source register of the three-operand forms
    bool        ext;       // an instruction of the 24-bit parts only
};

// The row of an opcode; with signed_prefix, the row of FEH followed by it (MUL, MULB, DIV, DIVB),
// whose mnemonic is null where FEH does not apply.
const ISA_Op* ISA_Op_Of(uint8_t opcode, bool signed_prefix);

struct ISA_Insn {
    uint32_t      address = 0;
    uint8_t       length = 0;        // bytes, FEH included; 0: the bytes hold no instruction
    const ISA_Op* op = nullptr;
    uint8_t       opcode = 0;
    bool          signed_prefix = false;
    bool          wide = false;          // decoded for the 24-bit parts
    uint8_t       bytes[8] = {};
    // the aa operand (and the pointer register of the extended forms)
    uint8_t  mode = ISA_DIRECT;
    uint8_t  aop_reg = 0;            // direct register, or pointer/index register with bit 0 cleared
    bool     autoinc = false;        // [reg]+
    bool     long_index = false;     // 16-bit displacement (24-bit for the extended indexed forms)
    uint32_t imm = 0;                // immediate value, or the index displacement as encoded
    int32_t  index_disp = 0;         // the displacement, signed (short ones sign-extended)
    // the other register operands: reg is the destination (or only) register, sreg the second
    // source of a three-operand form; count is the shift count byte, the bit of a bit jump, the
    // key of IDLPD, the mask of TIJMP
    uint8_t  reg = 0, sreg = 0, count = 0;
    int32_t  disp = 0;               // of a relative jump
    uint32_t target = 0;             // of a relative jump: the next instruction plus disp, wrapped
};

// Decodes the instruction at address from the n bytes at code. wide: an address space of 24 bits
// (the NT family), where its extensions decode and jump targets wrap at 16 MB; otherwise they are
// undefined opcodes and targets wrap at 64 KB. False (length 0) when the bytes are no instruction
// or end before it does.
bool ISA_Decode(const uint8_t* code, size_t n, uint32_t address, bool wide, ISA_Insn* insn);

// The mnemonic as the family's assembler writes it (MUL for FEH 6CH, EBR for an odd BR operand).
std::string ISA_Mnemonic(const ISA_Insn& insn);

// Register windows. A direct 8-bit register address is redirected by WSR when it lies in the
// window the WSR value selects: 10H-1FH 128 bytes at 80H-0FFH, 20H-3FH 64 bytes at 0C0H-0FFH,
// 40H-7FH 32 bytes at 0E0H-0FFH, physical (WSR - base) * size + offset. Bit 7 of WSR is masked.
// sfr_windows: the top codes of each size reach the peripheral registers 1F00H-1FFFH instead
// (the KR and NT families; a choice, the placement is not confirmed).
int      ISA_Window_Size(uint8_t wsr);  // 0, 32, 64 or 128
uint32_t ISA_Window_Base(uint8_t wsr, bool sfr_windows);  // the physical address the window starts at
bool     ISA_Windowed(uint8_t wsr, uint8_t reg);           // reg lies in the window WSR opens
uint32_t ISA_Direct_Address(uint8_t wsr, uint8_t reg, bool vertical, bool sfr_windows);

// The number syntax of the family's assembler: hexadecimal with an H suffix and a leading 0
// before a letter, at least `digits` digits ("0C0H", "24H", "2080H").
std::string ISA_Hex(uint32_t value, int digits);
