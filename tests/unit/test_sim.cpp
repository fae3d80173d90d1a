// Unit tests of the instruction-set simulator (tools/common/sim.h), per instruction class: one
// instruction runs on registers set up by the test, and its results and flags are compared with
// values worked out by hand from the family's instruction descriptions (flags as Z N V VT C ST of
// the PSW's high byte). Then interrupts, windows, the faults the simulator reports, the
// peripherals, the stops and the 24-bit parts.
#include <gtest/gtest.h>

#include <vector>

#include "tools/common/sim.h"

namespace {
// These tests run machine code on the simulator and compare registers, memory, PC and flags with
// values worked out by hand. Most go through tables: Check starts the simulator afresh for each
// case, Run_One loads the code, sets the state and executes one step, and Get reads the results
// back. Tests of sequences continue with SIM_Step or SIM_Run on the state the previous step left,
// so the order of their statements matters. The simulator is one global instance, which is why a
// new scenario begins with Start or Run_Program.
constexpr uint8_t Z = SIM_Z, N = SIM_N, V = SIM_V, VT = SIM_VT, C = SIM_C, ST = SIM_ST, I = SIM_I;

// A value of one to four bytes at any data address, register or memory, stored low byte first.
struct Reg_Value {
    uint32_t address;
    uint32_t value;
    int      size;  // bytes
};

SIM_Model Model(const char* name) {
    SIM_Model m;
    // EXPECT is used because the fatal ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    EXPECT_TRUE(SIM_Model_Of(name, &m)) << name;
    return m;
}

void Start(const char* model = "KC", SIM_Config config = SIM_Config{}) {
    // The configuration is a copy, so a test can reuse its own for several starts, and a model
    // already set in it is replaced here.
    config.model = Model(model);
    SIM_Initialize(config);
}

void Set(const Reg_Value& r) {
    for (int k = 0; k < r.size; ++k) SIM_Poke(r.address + static_cast<uint32_t>(k), static_cast<uint8_t>(r.value >> (8 * k)));
}

uint32_t Get(uint32_t address, int size) {
    uint32_t v = 0;
    // Each byte is widened to 32 bits before the shift; as a plain int, a top byte of 80H or more
    // would be shifted into the sign bit.
    for (int k = 0; k < size; ++k) v |= static_cast<uint32_t>(SIM_Peek(address + static_cast<uint32_t>(k))) << (8 * k);
    return v;
}

// Loads the code at 2080H, sets registers and flags, runs one instruction.
SIM_Stop Run_One(const std::vector<uint8_t>& code, const std::vector<Reg_Value>& regs, uint8_t flags) {
    SIM_Load(0x2080, code.data(), code.size());
    for (const Reg_Value& r : regs) Set(r);
    SIM_Set_PC(0x2080);
    // Only the flags in the high byte of the PSW are set here. A mask that the registers put at
    // 08H stays: the PUSHF test pokes 02H there and finds 8A02H on the stack.
    SIM_Set_Flags(flags);
    return SIM_Step();
}

// One instruction with the state before and after it. Only the values listed in after are
// compared, so an empty list checks the flags alone; flags_after is compared whole, so a flag not
// named there must be clear.
struct Case {
    const char*            what;
    std::vector<uint8_t>   code;
    std::vector<Reg_Value> before;
    uint8_t                flags_before;
    std::vector<Reg_Value> after;
    uint8_t                flags_after;
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A fresh start per case keeps values and flags of one row from satisfying the
        // expectations of the next.
        Start();
        EXPECT_EQ(Run_One(c.code, c.before, c.flags_before), SIM_RUNNING) << c.what;
        for (const Reg_Value& r : c.after) EXPECT_EQ(Get(r.address, r.size), r.value) << c.what << " at " << ISA_Hex(r.address, 4);
        // The shift drops the interrupt mask, which is the low byte of the PSW.
        EXPECT_EQ(SIM_PSW() >> 8, c.flags_after) << c.what;
    }
}

// N shows the sign of the exact sum, not of the stored word: 7FFFH + 1 stores 8000H with N clear,
// and 8000H + 8000H stores 0 with N set. V reports the overflow, and VT stays set once raised.
TEST(Sim, AddAndAddWithCarry) {
    // In the code bytes the destination comes last, so 64 32 30 adds 32H to 30H. The ADDC rows
    // show that Z can only be cleared: FFFFH + 0 + carry gives 0, yet Z stays as it was, so after
    // a multiword addition it covers all the words.
    Check({
        {"ADD 30H,32H: 7FFF+1 overflows, the true sign is positive", {0x64, 0x32, 0x30},
         {{0x30, 0x7FFF, 2}, {0x32, 0x0001, 2}}, 0, {{0x30, 0x8000, 2}}, V | VT},
        {"ADD: FFFF+1 carries to zero", {0x64, 0x32, 0x30}, {{0x30, 0xFFFF, 2}, {0x32, 1, 2}}, 0, {{0x30, 0, 2}}, Z | C},
        {"ADD: 8000+8000 overflows, the true sign is negative", {0x64, 0x32, 0x30}, {{0x30, 0x8000, 2}, {0x32, 0x8000, 2}},
         0, {{0x30, 0, 2}}, Z | N | V | VT | C},
        {"ADD: clears the flags it computes, keeps VT and ST", {0x64, 0x32, 0x30}, {{0x30, 0x1234, 2}, {0x32, 0x1111, 2}},
         Z | N | C | V | VT | ST, {{0x30, 0x2345, 2}}, VT | ST},
        {"ADD immediate", {0x65, 0x34, 0x12, 0x30}, {{0x30, 0x0001, 2}}, 0, {{0x30, 0x1235, 2}}, 0},
        {"ADD 34H,30H,32H: three operands", {0x44, 0x32, 0x30, 0x34}, {{0x30, 0x0100, 2}, {0x32, 0x0023, 2}}, 0,
         {{0x34, 0x0123, 2}, {0x30, 0x0100, 2}}, 0},
        {"ADDB 30H,31H: 7F+1", {0x74, 0x31, 0x30}, {{0x30, 0x7F, 1}, {0x31, 0x01, 1}}, 0, {{0x30, 0x80, 1}}, V | VT},
        {"ADDB immediate is one byte", {0x75, 0xFF, 0x30}, {{0x30, 0x01, 1}}, 0, {{0x30, 0x00, 1}}, Z | C},
        {"ADDC: the carry comes in, a nonzero result clears Z", {0xA4, 0x32, 0x30}, {{0x30, 0, 2}, {0x32, 0, 2}}, Z | C,
         {{0x30, 1, 2}}, 0},
        {"ADDC: a zero result keeps Z set", {0xA4, 0x32, 0x30}, {{0x30, 0xFFFF, 2}, {0x32, 0, 2}}, Z | C, {{0x30, 0, 2}},
         Z | C},
        {"ADDC: a zero result never sets Z", {0xA4, 0x32, 0x30}, {{0x30, 0xFFFF, 2}, {0x32, 0, 2}}, C, {{0x30, 0, 2}}, C},
        {"ADDCB immediate", {0xB5, 0x01, 0x30}, {{0x30, 0xFE, 1}}, C, {{0x30, 0x00, 1}}, C},
    });
}

// C is the inverse of a borrow: 5 - 3 sets it, 3 - 5 leaves it clear. Negation behaves as 0 minus
// the operand, so NEG 0 sets C, NEG 1 borrows, and NEG 8000H overflows with N clear because the
// exact result is positive.
TEST(Sim, SubtractCompareNegate) {
    // SUBC takes one more away when C is clear: 5 - 3 - 1 gives 1, and 3 - 3 - 1 gives FFFFH with
    // a borrow. CMP and CMPL set the flags only, so some of their rows repeat the old value or
    // list none.
    Check({
        {"SUB 30H,32H: 5-3, no borrow sets C", {0x68, 0x32, 0x30}, {{0x30, 5, 2}, {0x32, 3, 2}}, 0, {{0x30, 2, 2}}, C},
        {"SUB: 3-5 borrows", {0x68, 0x32, 0x30}, {{0x30, 3, 2}, {0x32, 5, 2}}, 0, {{0x30, 0xFFFE, 2}}, N},
        {"SUB: 8000-1 overflows, the true sign is negative", {0x68, 0x32, 0x30}, {{0x30, 0x8000, 2}, {0x32, 1, 2}}, 0,
         {{0x30, 0x7FFF, 2}}, N | V | VT | C},
        {"SUB: equal", {0x68, 0x32, 0x30}, {{0x30, 5, 2}, {0x32, 5, 2}}, 0, {{0x30, 0, 2}}, Z | C},
        {"SUB 34H,30H,32H", {0x48, 0x32, 0x30, 0x34}, {{0x30, 0x0100, 2}, {0x32, 0x0001, 2}}, 0, {{0x34, 0x00FF, 2}}, C},
        {"SUBB 30H,#1: 0-1", {0x79, 0x01, 0x30}, {{0x30, 0x00, 1}}, 0, {{0x30, 0xFF, 1}}, N},
        {"SUBC: C clear borrows one more", {0xA8, 0x32, 0x30}, {{0x30, 5, 2}, {0x32, 3, 2}}, 0, {{0x30, 1, 2}}, C},
        {"SUBC: 3-3-1 borrows", {0xA8, 0x32, 0x30}, {{0x30, 3, 2}, {0x32, 3, 2}}, Z, {{0x30, 0xFFFF, 2}}, N},
        {"SUBC: a zero result keeps Z", {0xA8, 0x32, 0x30}, {{0x30, 3, 2}, {0x32, 3, 2}}, Z | C, {{0x30, 0, 2}}, Z | C},
        {"SUBCB immediate is one byte", {0xB9, 0x01, 0x30}, {{0x30, 0x10, 1}}, C, {{0x30, 0x0F, 1}}, C},
        {"CMP 30H,32H stores nothing", {0x88, 0x32, 0x30}, {{0x30, 3, 2}, {0x32, 5, 2}}, 0, {{0x30, 3, 2}}, N},
        {"CMP immediate, unsigned above", {0x89, 0x00, 0x80, 0x30}, {{0x30, 0x9000, 2}}, 0, {{0x30, 0x9000, 2}}, C},
        {"CMPB with ZERO_REG", {0x98, 0x00, 0x30}, {{0x30, 0x00, 1}}, 0, {}, Z | C},
        {"NEG 1", {0x03, 0x30}, {{0x30, 1, 2}}, 0, {{0x30, 0xFFFF, 2}}, N},
        {"NEG 8000H overflows", {0x03, 0x30}, {{0x30, 0x8000, 2}}, 0, {{0x30, 0x8000, 2}}, V | VT},
        {"NEG 0", {0x03, 0x30}, {{0x30, 0, 2}}, 0, {{0x30, 0, 2}}, Z | C},
        {"NEGB 80H", {0x13, 0x30}, {{0x30, 0x80, 1}}, 0, {{0x30, 0x80, 1}}, V | VT},
        {"CMPL 30H,34H: 10000H-1", {0xC5, 0x34, 0x30}, {{0x30, 0x00010000, 4}, {0x34, 1, 4}}, 0,
         {{0x30, 0x00010000, 4}}, C},
        {"CMPL: 0-1 borrows", {0xC5, 0x34, 0x30}, {{0x30, 0, 4}, {0x34, 1, 4}}, 0, {}, N},
    });
}

// INC and DEC set the flags like an addition or subtraction of 1. DEC 8000H stores 7FFFH, but the
// exact result is -32769, so N is set along with V and VT, and C is set because nothing was
// borrowed.
TEST(Sim, IncrementDecrementAndOneOperand) {
    // Preset neighbours show how far a write reaches: CLRB turns 1234H into 1200H, while EXT
    // overwrites the word at 32H with copies of the sign.
    Check({
        {"INC FFFFH", {0x07, 0x30}, {{0x30, 0xFFFF, 2}}, 0, {{0x30, 0, 2}}, Z | C},
        {"INC 7FFFH", {0x07, 0x30}, {{0x30, 0x7FFF, 2}}, 0, {{0x30, 0x8000, 2}}, V | VT},
        {"INCB", {0x17, 0x30}, {{0x30, 0x41, 1}}, 0, {{0x30, 0x42, 1}}, 0},
        {"DEC 0 borrows", {0x05, 0x30}, {{0x30, 0, 2}}, 0, {{0x30, 0xFFFF, 2}}, N},
        {"DEC 8000H overflows", {0x05, 0x30}, {{0x30, 0x8000, 2}}, 0, {{0x30, 0x7FFF, 2}}, N | V | VT | C},
        {"DECB 1", {0x15, 0x30}, {{0x30, 1, 1}}, 0, {{0x30, 0, 1}}, Z | C},
        {"NOT", {0x02, 0x30}, {{0x30, 0x00FF, 2}}, C | V, {{0x30, 0xFF00, 2}}, N},
        {"NOTB", {0x12, 0x30}, {{0x30, 0xFF, 1}}, 0, {{0x30, 0x00, 1}}, Z},
        {"CLR sets Z and clears N, C, V", {0x01, 0x30}, {{0x30, 0x1234, 2}}, N | C | V | VT, {{0x30, 0, 2}}, Z | VT},
        {"CLRB", {0x11, 0x30}, {{0x30, 0x1234, 2}}, 0, {{0x30, 0x1200, 2}}, Z},
        {"EXT: the high word takes the sign", {0x06, 0x30}, {{0x30, 0x8000, 2}, {0x32, 0x1234, 2}}, 0,
         {{0x30, 0xFFFF8000, 4}}, N},
        {"EXT positive", {0x06, 0x30}, {{0x30, 0x1234, 2}, {0x32, 0xFFFF, 2}}, 0, {{0x30, 0x00001234, 4}}, 0},
        {"EXTB", {0x16, 0x30}, {{0x30, 0x1280, 2}}, 0, {{0x30, 0xFF80, 2}}, N},
        {"XCH 30H,32H", {0x04, 0x32, 0x30}, {{0x30, 0x1111, 2}, {0x32, 0x2222, 2}}, 0,
         {{0x30, 0x2222, 2}, {0x32, 0x1111, 2}}, 0},
        {"XCHB indexed", {0x1B, 0x32, 0x01, 0x30}, {{0x30, 0xAA, 1}, {0x32, 0x0400, 2}, {0x401, 0x55, 1}}, 0,
         {{0x30, 0x55, 1}, {0x401, 0xAA, 1}}, 0},
    });
}

// Unlike in the arithmetic rows, N is simply the top bit of the stored result: F0F0H AND 8F0FH
// leaves 8000H. The first row starts with C, V and VT set to show that only VT survives.
TEST(Sim, LogicalOperations) {
    Check({
        {"AND: N from the result, C and V cleared, VT kept", {0x60, 0x32, 0x30}, {{0x30, 0xF0F0, 2}, {0x32, 0x8F0F, 2}},
         C | V | VT, {{0x30, 0x8000, 2}}, N | VT},
        {"AND 34H,30H,#0FH", {0x41, 0x0F, 0x00, 0x30, 0x34}, {{0x30, 0x1234, 2}}, 0, {{0x34, 0x0004, 2}}, 0},
        {"OR to zero", {0x80, 0x32, 0x30}, {{0x30, 0, 2}, {0x32, 0, 2}}, 0, {{0x30, 0, 2}}, Z},
        {"ORB immediate", {0x91, 0x02, 0x30}, {{0x30, 0x81, 1}}, 0, {{0x30, 0x83, 1}}, N},
        {"XORB", {0x94, 0x31, 0x30}, {{0x30, 0xAA, 1}, {0x31, 0xAA, 1}}, 0, {{0x30, 0, 1}}, Z},
        {"XOR immediate", {0x85, 0x21, 0x10, 0x30}, {{0x30, 0xFFFF, 2}}, 0, {{0x30, 0xEFDE, 2}}, N},
    });
}

// Pointer registers are even, so the low bit of their address byte selects a variant. With
// indirect addressing 33H means [32H]+, which adds the operand size; with indexed addressing it
// means that a 16-bit offset follows instead of a signed byte. FEH as a short offset is -2, so
// 0402H leads to 0400H.
TEST(Sim, LoadsStoresAndAddressingModes) {
    // The first row starts with Z set and loads a nonzero value, which shows that a load leaves
    // the flags alone. In the store rows the last code byte is the register stored, not a
    // destination.
    Check({
        {"LD direct", {0xA0, 0x32, 0x30}, {{0x32, 0xBEEF, 2}}, Z, {{0x30, 0xBEEF, 2}}, Z},
        {"LD immediate", {0xA1, 0x34, 0x12, 0x30}, {}, 0, {{0x30, 0x1234, 2}}, 0},
        {"LD indirect", {0xA2, 0x32, 0x30}, {{0x32, 0x0400, 2}, {0x400, 0x5678, 2}}, 0,
         {{0x30, 0x5678, 2}, {0x32, 0x0400, 2}}, 0},
        {"LD [32H]+ adds 2", {0xA2, 0x33, 0x30}, {{0x32, 0x0400, 2}, {0x400, 0x5678, 2}}, 0,
         {{0x30, 0x5678, 2}, {0x32, 0x0402, 2}}, 0},
        {"LDB [32H]+ adds 1", {0xB2, 0x33, 0x30}, {{0x32, 0x0400, 2}, {0x400, 0x5A, 1}}, 0,
         {{0x30, 0x5A, 1}, {0x32, 0x0401, 2}}, 0},
        {"LD short indexed, negative", {0xA3, 0x32, 0xFE, 0x30}, {{0x32, 0x0402, 2}, {0x400, 0x1234, 2}}, 0,
         {{0x30, 0x1234, 2}}, 0},
        {"LD long indexed", {0xA3, 0x33, 0x00, 0x01, 0x30}, {{0x32, 0x0300, 2}, {0x400, 0x4321, 2}}, 0,
         {{0x30, 0x4321, 2}}, 0},
        {"LD absolute through ZERO_REG", {0xA3, 0x01, 0x00, 0x06, 0x30}, {{0x600, 0x0032, 2}}, 0, {{0x30, 0x0032, 2}}, 0},
        {"LD short absolute", {0xA3, 0x00, 0x40, 0x30}, {{0x40, 0x7777, 2}}, 0, {{0x30, 0x7777, 2}}, 0},
        {"LDBZE", {0xAC, 0x32, 0x30}, {{0x32, 0x80, 1}}, 0, {{0x30, 0x0080, 2}}, 0},
        {"LDBSE", {0xBC, 0x32, 0x30}, {{0x32, 0x80, 1}}, 0, {{0x30, 0xFF80, 2}}, 0},
        {"LDBSE immediate", {0xBD, 0x7F, 0x30}, {}, 0, {{0x30, 0x007F, 2}}, 0},
        {"ST [32H]+", {0xC2, 0x33, 0x30}, {{0x30, 0xBEEF, 2}, {0x32, 0x0400, 2}}, 0,
         {{0x400, 0xBEEF, 2}, {0x32, 0x0402, 2}}, 0},
        {"ST absolute", {0xC3, 0x01, 0x08, 0x06, 0x30}, {{0x30, 0x1234, 2}}, 0, {{0x608, 0x1234, 2}}, 0},
        {"STB indexed", {0xC7, 0x32, 0x03, 0x30}, {{0x30, 0x99, 1}, {0x32, 0x0400, 2}}, 0, {{0x403, 0x99, 1}}, 0},
        {"ZERO_REG ignores writes", {0xA1, 0x34, 0x12, 0x00}, {}, 0, {{0x00, 0, 2}}, 0},
    });
}

// A word product fills four bytes from 30H, so the other factor sits at 34H, out of its way.
// Division leaves the quotient in the low half and the remainder in the high half: 10005H / 10H
// gives 1000H and 5. Prefix FEH makes either operation signed, and -7 / 2 truncates to -3 with
// remainder -1.
TEST(Sim, MultiplyAndDivide) {
    // The byte division 263 / 10 gives 26 remainder 3, stored as 031AH. Rows with an oversized
    // quotient list no destination value, since only V and VT are checked there.
    Check({
        {"MULU 30H,34H: FFFF*FFFF", {0x6C, 0x34, 0x30}, {{0x30, 0xFFFF, 2}, {0x34, 0xFFFF, 2}}, Z | C,
         {{0x30, 0xFFFE0001, 4}}, Z | C},
        {"MUL signed: -1*-1", {0xFE, 0x6C, 0x34, 0x30}, {{0x30, 0xFFFF, 2}, {0x34, 0xFFFF, 2}}, 0, {{0x30, 1, 4}}, 0},
        {"MUL signed: -1*2", {0xFE, 0x6C, 0x34, 0x30}, {{0x30, 0xFFFF, 2}, {0x34, 0x0002, 2}}, 0,
         {{0x30, 0xFFFFFFFE, 4}}, 0},
        {"MULU 38H,30H,34H", {0x4C, 0x34, 0x30, 0x38}, {{0x30, 0x1000, 2}, {0x34, 0x0010, 2}}, 0,
         {{0x38, 0x00010000, 4}, {0x30, 0x1000, 2}}, 0},
        {"MULUB 30H,34H", {0x7C, 0x34, 0x30}, {{0x30, 0xFF, 1}, {0x34, 0xFF, 1}}, 0, {{0x30, 0xFE01, 2}}, 0},
        {"MULB signed", {0xFE, 0x7C, 0x34, 0x30}, {{0x30, 0xFF, 1}, {0x34, 0x02, 1}}, 0, {{0x30, 0xFFFE, 2}}, 0},
        {"MULUB 3 operands, immediate", {0x5D, 0x05, 0x31, 0x30}, {{0x31, 0x07, 1}}, 0, {{0x30, 0x0023, 2}}, 0},
        {"DIVU: 10005H/10H", {0x8C, 0x34, 0x30}, {{0x30, 0x00010005, 4}, {0x34, 0x0010, 2}}, V,
         {{0x30, 0x1000, 2}, {0x32, 0x0005, 2}}, 0},
        {"DIVU: quotient too large", {0x8C, 0x34, 0x30}, {{0x30, 0x00100000, 4}, {0x34, 0x0001, 2}}, 0, {}, V | VT},
        {"DIVU by zero leaves the destination", {0x8C, 0x34, 0x30}, {{0x30, 0x00001234, 4}, {0x34, 0, 2}}, 0,
         {{0x30, 0x00001234, 4}}, V | VT},
        {"DIV signed: -7/2", {0xFE, 0x8C, 0x34, 0x30}, {{0x30, 0xFFFFFFF9, 4}, {0x34, 0x0002, 2}}, 0,
         {{0x30, 0xFFFD, 2}, {0x32, 0xFFFF, 2}}, 0},
        {"DIV signed: quotient too large", {0xFE, 0x8C, 0x34, 0x30}, {{0x30, 0x00010000, 4}, {0x34, 0x0001, 2}}, 0, {},
         V | VT},
        {"DIVUB: 263/10", {0x9C, 0x34, 0x30}, {{0x30, 0x0107, 2}, {0x34, 0x0A, 1}}, 0, {{0x30, 0x031A, 2}}, 0},
        {"DIVB signed: -7/2", {0xFE, 0x9C, 0x34, 0x30}, {{0x30, 0xFFF9, 2}, {0x34, 0x02, 1}}, 0, {{0x30, 0xFFFD, 2}}, 0},
        {"DIVB immediate", {0xFE, 0x9D, 0x03, 0x30}, {{0x30, 0x000A, 2}}, 0, {{0x30, 0x0103, 2}}, 0},
    });
}

// In these rows a small count byte is the count itself, while 36H names the register that holds
// it. ST collects the ones that passed through C before the last bit: shifting 1238H right by 4
// drops 1000B, whose 1 leaves last and stays in C, whereas 1234H drops 0100B, so ST is set and C
// is clear.
TEST(Sim, ShiftsAndNormalize) {
    // A count of 0 still clears C and V and takes N from the value. NORML shifts until bit 31 is
    // set and stores the number of shifts: 1000H has its 1 in bit 12, so 19 are needed. A zero
    // operand never gets there and ends with 31 and Z.
    Check({
        {"SHL 1234H by 4: C the last bit out, V as the sign changed on the way", {0x09, 0x04, 0x30},
         {{0x30, 0x1234, 2}}, 0, {{0x30, 0x2340, 2}}, C | V | VT},
        {"SHL 4000H by 1", {0x09, 0x01, 0x30}, {{0x30, 0x4000, 2}}, 0, {{0x30, 0x8000, 2}}, N | V | VT},
        {"SHL by a register count of 0", {0x09, 0x36, 0x30}, {{0x30, 0x8001, 2}, {0x36, 0, 1}}, C | V,
         {{0x30, 0x8001, 2}}, N},
        {"SHL by 16 from a register", {0x09, 0x36, 0x30}, {{0x30, 0x0001, 2}, {0x36, 16, 1}}, 0, {{0x30, 0, 2}},
         Z | C | V | VT},
        {"SHL leaves ST", {0x09, 0x01, 0x30}, {{0x30, 0x0001, 2}}, ST, {{0x30, 0x0002, 2}}, ST},
        {"SHR 1238H by 4: only the last bit out was 1", {0x08, 0x04, 0x30}, {{0x30, 0x1238, 2}}, ST,
         {{0x30, 0x0123, 2}}, C},
        {"SHR 1234H by 4: a 1 went through C", {0x08, 0x04, 0x30}, {{0x30, 0x1234, 2}}, 0, {{0x30, 0x0123, 2}}, ST},
        {"SHRA sign fill", {0x0A, 0x02, 0x30}, {{0x30, 0x8004, 2}}, 0, {{0x30, 0xE001, 2}}, N},
        {"SHRB to zero", {0x18, 0x01, 0x30}, {{0x30, 0x01, 1}}, 0, {{0x30, 0x00, 1}}, Z | C},
        {"SHLB", {0x19, 0x03, 0x30}, {{0x30, 0x21, 1}}, 0, {{0x30, 0x08, 1}}, C | V | VT},
        {"SHRAB", {0x1A, 0x01, 0x30}, {{0x30, 0x81, 1}}, 0, {{0x30, 0xC0, 1}}, N | C},
        {"SHLL 12345678H by 8", {0x0D, 0x08, 0x30}, {{0x30, 0x12345678, 4}}, 0, {{0x30, 0x34567800, 4}}, V | VT},
        {"SHRL by 16 from a register", {0x0C, 0x36, 0x30}, {{0x30, 0x12345678, 4}, {0x36, 16, 1}}, 0,
         {{0x30, 0x00001234, 4}}, ST},
        {"SHRAL by 1", {0x0E, 0x01, 0x30}, {{0x30, 0x80000001, 4}}, 0, {{0x30, 0xC0000000, 4}}, N | C},
        {"NORML: 19 shifts", {0x0F, 0x36, 0x30}, {{0x30, 0x00001000, 4}, {0x36, 0xFF, 1}}, C | Z,
         {{0x30, 0x80000000, 4}, {0x36, 19, 1}}, N},
        {"NORML of 0: 31 and Z", {0x0F, 0x36, 0x30}, {{0x30, 0, 4}}, C, {{0x30, 0, 4}, {0x36, 31, 1}}, Z},
    });
}

// Jumps: whether they are taken, on the flags set up by hand.
TEST(Sim, ConditionalJumps) {
    struct Jump_Case {
        uint8_t opcode;
        uint8_t flags;
        bool    taken;
    };
    // Opcodes D0H to D7H test the opposite of D8H to DFH, so both halves of a pair appear with
    // flags that separate them. D9H needs C set and Z clear, and D1H jumps in the other cases.
    const Jump_Case cases[] = {
        {0xDF, Z, true},      {0xDF, 0, false},        {0xD7, 0, true},       {0xD7, Z, false},
        {0xDB, C, true},      {0xD3, C, false},        {0xD9, C, true},       {0xD9, C | Z, false},
        {0xD9, 0, false},     {0xD1, C | Z, true},     {0xD1, 0, true},       {0xD1, C, false},
        {0xD2, 0, true},      {0xD2, Z, false},        {0xD2, N, false},      {0xDA, N, true},
        {0xDA, Z, true},      {0xDA, 0, false},        {0xD6, 0, true},       {0xDE, N, true},
        {0xDE, 0, false}, {0xDD, V, true},         {0xD5, V, false},      {0xDC, VT, true},
        {0xD4, VT, false},    {0xD4, 0, true},         {0xD8, ST, true},      {0xD0, ST, false},
        {0xD0, 0, true},      {0xDF, Z | N | C, true},
    };
    for (const Jump_Case& c : cases) {
        Start();
        Run_One({c.opcode, 0x10}, {}, c.flags);
        // The displacement counts from the end of the two-byte instruction: 2082H + 10H is 2092H.
        EXPECT_EQ(SIM_PC(), c.taken ? 0x2092u : 0x2082u) << ISA_Hex(c.opcode, 2) << " flags " << ISA_Hex(c.flags, 2);
        // The clearing does not depend on the jump being taken: D4H with VT set falls through and
        // still ends with VT clear.
        bool vt_clears = (c.opcode & 7) == 4;  // JVT and JNVT clear VT
        EXPECT_EQ(SIM_PSW() >> 8, vt_clears ? (c.flags & ~VT) : c.flags) << ISA_Hex(c.opcode, 2);
    }
}

TEST(Sim, BitJumpsAndDecrementLoops) {
    struct Loop_Case {
        const char*            what;
        std::vector<uint8_t>   code;
        std::vector<Reg_Value> before;
        // Displacements count from the next instruction, 2083H for three bytes, so 10H leads to
        // 2093H and FDH, which is -3, back to 2080H. The low three bits of a bit jump's opcode
        // select the bit: 35H tests bit 5, and DFH has just that bit clear.
        uint32_t               pc;
        std::vector<Reg_Value> after;
    };
    // In the TIJMP row the table starts at 0500H, and entry 3 lies two bytes per entry further on,
    // at 0506H.
    const Loop_Case cases[] = {
        {"JBC on a clear bit", {0x35, 0x30, 0x10}, {{0x30, 0xDF, 1}}, 0x2093, {}},
        {"JBC on a set bit", {0x35, 0x30, 0x10}, {{0x30, 0x20, 1}}, 0x2083, {}},
        {"JBS on a set bit", {0x3F, 0x30, 0xFD}, {{0x30, 0x80, 1}}, 0x2080, {}},
        {"DJNZ 1 falls through", {0xE0, 0x30, 0xFD}, {{0x30, 0x01, 1}}, 0x2083, {{0x30, 0x00, 1}}},
        {"DJNZ 0 wraps to FFH and jumps", {0xE0, 0x30, 0xFD}, {{0x30, 0x00, 1}}, 0x2080, {{0x30, 0xFF, 1}}},
        {"DJNZW", {0xE1, 0x30, 0x10}, {{0x30, 0x0100, 2}}, 0x2093, {{0x30, 0x00FF, 2}}},
        {"SJMP back", {0x27, 0xFE}, {}, 0x2080, {}},
        {"LJMP", {0xE7, 0x00, 0x10}, {}, 0x3083, {}},
        {"BR [30H]", {0xE3, 0x30}, {{0x30, 0x4000, 2}}, 0x4000, {}},
        // TIJMP 1CH, [1EH], #0FH: the byte at [1EH] (13H) masked to 3 picks the fourth word at 1CH
        {"TIJMP", {0xE2, 0x1E, 0x0F, 0x1C}, {{0x1E, 0x0400, 2}, {0x400, 0x13, 1}, {0x1C, 0x0500, 2}, {0x506, 0x2345, 2}},
         0x2345, {}},
    };
    for (const Loop_Case& c : cases) {
        Start();
        Run_One(c.code, c.before, 0);
        EXPECT_EQ(SIM_PC(), c.pc) << c.what;
        for (const Reg_Value& r : c.after) EXPECT_EQ(Get(r.address, r.size), r.value) << c.what;
    }
}

TEST(Sim, CallsReturnsAndTheStack) {
    Start();
    // LCALL 2093H; the return address 2083H is pushed below SP 0500H
    Run_One({0xEF, 0x10, 0x00}, {{0x18, 0x0500, 2}}, 0);
    EXPECT_EQ(SIM_PC(), 0x2093u);
    // The word at 18H is the stack pointer; a push lowers it by two before storing, so the return
    // address lies at 04FEH.
    EXPECT_EQ(Get(0x18, 2), 0x04FEu);
    EXPECT_EQ(Get(0x4FE, 2), 0x2083u);
    // RET from there
    SIM_Load(0x2093, std::vector<uint8_t>{0xF0}.data(), 1);
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0x2083u);
    EXPECT_EQ(Get(0x18, 2), 0x0500u);
    // SCALL with a negative displacement
    Start();
    Run_One({0x2F, 0xFE}, {{0x18, 0x0500, 2}}, 0);
    EXPECT_EQ(SIM_PC(), 0x2080u);
    // The call is two bytes long, so 2082H is pushed although the jump goes back to the call
    // itself.
    EXPECT_EQ(Get(0x4FE, 2), 0x2082u);
    // PUSH immediate, POP [32H]+
    Start();
    Run_One({0xC9, 0x34, 0x12, 0xCE, 0x33}, {{0x18, 0x0500, 2}, {0x32, 0x0600, 2}}, 0);
    EXPECT_EQ(Get(0x4FE, 2), 0x1234u);
    // Run_One executed only the PUSH; this step runs the POP behind it.
    SIM_Step();
    EXPECT_EQ(Get(0x600, 2), 0x1234u);
    EXPECT_EQ(Get(0x32, 2), 0x0602u);
    EXPECT_EQ(Get(0x18, 2), 0x0500u);
    // The lowest value is remembered although the POP has already brought the pointer back to
    // 0500H.
    EXPECT_EQ(SIM_Lowest_SP(), 0x04FEu);
}

TEST(Sim, PswSavedAndRestored) {
    // PUSHF pushes flags and INT_MASK and clears the PSW; POPF brings both back
    Start();
    Run_One({0xF2, 0xF3}, {{0x18, 0x0500, 2}, {0x08, 0x02, 1}}, Z | C | I);
    EXPECT_EQ(Get(0x4FE, 2), 0x8A02u);
    EXPECT_EQ(SIM_PSW(), 0u);
    SIM_Step();
    EXPECT_EQ(SIM_PSW(), 0x8A02u);
    // PUSHA also saves INT_MASK1 and WSR and clears INT_MASK1; POPA restores them
    Start();
    Run_One({0xF4, 0xF5}, {{0x18, 0x0500, 2}, {0x08, 0x02, 1}, {0x13, 0x05, 1}, {0x14, 0x24, 1}}, N | I);
    EXPECT_EQ(Get(0x4FE, 2), 0x4202u);
    // The second word pushed has WSR 24H in its high byte and INT_MASK1 05H in its low byte.
    EXPECT_EQ(Get(0x4FC, 2), 0x2405u);
    EXPECT_EQ(SIM_PSW(), 0u);
    EXPECT_EQ(Get(0x13, 1), 0u);
    // PUSHA is not expected to clear WSR, so it is zeroed by hand; otherwise the check after POPA
    // would pass without any restore.
    SIM_Poke(0x14, 0x00);
    SIM_Step();
    EXPECT_EQ(SIM_PSW(), 0x4202u);
    EXPECT_EQ(Get(0x13, 1), 0x05u);
    EXPECT_EQ(Get(0x14, 1), 0x24u);
    EXPECT_EQ(Get(0x18, 2), 0x0500u);
}

TEST(Sim, FlagInstructions) {
    Check({
        {"CLRC", {0xF8}, {}, C | Z, {}, Z},
        {"SETC", {0xF9}, {}, 0, {}, C},
        {"CLRVT", {0xFC}, {}, VT | V, {}, V},
        {"DI", {0xFA}, {}, I | C, {}, C},
        {"EI", {0xFB}, {}, 0, {}, I},
        {"NOP", {0xFD}, {}, N, {}, N},
        {"SKIP", {0x00, 0xFF}, {}, N, {}, N},
        {"EPTS", {0xED}, {}, 0, {}, SIM_PSE},
        {"DPTS", {0xEC}, {}, SIM_PSE, {}, 0},
    });
}

TEST(Sim, BlockMoves) {
    Start();
    // BMOV 30H, 34H: two words from 0400H to 0500H; the pointers move on, the count stays
    Run_One({0xC1, 0x34, 0x30}, {{0x30, 0x0400, 2}, {0x32, 0x0500, 2}, {0x34, 2, 2}, {0x400, 0xDDCCBBAA, 4}}, 0);
    EXPECT_EQ(Get(0x500, 4), 0xDDCCBBAAu);
    // Two words were moved, so each pointer has advanced by four bytes.
    EXPECT_EQ(Get(0x30, 2), 0x0404u);
    EXPECT_EQ(Get(0x32, 2), 0x0504u);
    EXPECT_EQ(Get(0x34, 2), 2u);
    Start();
    Run_One({0xCD, 0x34, 0x30}, {{0x30, 0x0400, 2}, {0x32, 0x0500, 2}, {0x34, 1, 2}, {0x400, 0x1234, 2}}, 0);
    EXPECT_EQ(Get(0x500, 2), 0x1234u);
    EXPECT_EQ(Get(0x34, 2), 0u);  // BMOVI counts down
}

TEST(Sim, InterruptsTakeTheHighestEnabledSource) {
    Start();
    uint8_t vectors[] = {0x00, 0x30, 0x00, 0x31};  // 2000H: source 0 -> 3000H, 2002H: source 1 -> 3100H
    SIM_Load(0x2000, vectors, sizeof vectors);
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid during the call.
    SIM_Load(0x3100, std::vector<uint8_t>{0xFD}.data(), 1);
    // sources 0 and 1 pending, both enabled: 1 wins; its bit is cleared, PC pushed, PSW left
    Run_One({0xFD}, {{0x18, 0x0500, 2}, {0x08, 0x03, 1}, {0x09, 0x03, 1}}, I | C);
    EXPECT_EQ(SIM_PC(), 0x3101u);  // the NOP at the vector ran in the same step
    // The pushed address is 2080H, not 2081H: the interrupt came before the NOP there, which still
    // has to run after a return.
    EXPECT_EQ(Get(0x4FE, 2), 0x2080u);
    EXPECT_EQ(Get(0x09, 1), 0x01u);
    EXPECT_EQ(SIM_PSW() >> 8, I | C);
    // disabled (I clear) or masked: nothing happens
    Start();
    Run_One({0xFD}, {{0x18, 0x0500, 2}, {0x08, 0x02, 1}, {0x09, 0x02, 1}}, 0);
    EXPECT_EQ(SIM_PC(), 0x2081u);
    Start();
    // Source 1 is pending, but the mask enables source 0 only, so the NOP runs normally.
    Run_One({0xFD}, {{0x18, 0x0500, 2}, {0x08, 0x01, 1}, {0x09, 0x02, 1}}, I);
    EXPECT_EQ(SIM_PC(), 0x2081u);
    // no interrupt right after EI: the next instruction runs first
    Start();
    SIM_Load(0x2000, vectors, sizeof vectors);
    Run_One({0xFB, 0xFD, 0xFD}, {{0x18, 0x0500, 2}, {0x08, 0x02, 1}, {0x09, 0x02, 1}}, 0);
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0x2082u);
    SIM_Load(0x3100, std::vector<uint8_t>{0xFD}.data(), 1);
    // The second step ran the NOP at 2081H. The interrupt is taken in this third one, so 2082H is
    // pushed and the NOP at 3100H runs.
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0x3101u);
    EXPECT_EQ(Get(0x4FE, 2), 0x2082u);
}

TEST(Sim, TrapAndReset) {
    Start();
    uint8_t trap[] = {0x00, 0x40};
    SIM_Load(0x2010, trap, sizeof trap);
    Run_One({0xF7}, {{0x18, 0x0500, 2}}, I);
    EXPECT_EQ(SIM_PC(), 0x4000u);
    // TRAP is one byte long, so execution would resume at 2081H.
    EXPECT_EQ(Get(0x4FE, 2), 0x2081u);
    Start();
    Run_One({0xFF}, {{0x14, 0x24, 1}}, I | C);
    EXPECT_EQ(SIM_PC(), 0x2080u);
    EXPECT_EQ(SIM_PSW(), 0u);
    // The reset clears the WSR as well, which was set to 24H beforehand to make that visible.
    EXPECT_EQ(Get(0x14, 1), 0u);
}

TEST(Sim, WindowsRedirectDirectRegistersOnly) {
    // KC: WSR 24H maps 0C0H-0FFH to 100H-13FH for direct operands; a 16-bit address is not redirected
    Start("KC");
    Run_One({0xA1, 0x34, 0x12, 0xC0, 0xC2, 0xC3, 0xC0}, {{0x14, 0x24, 1}, {0xC2, 0x0600, 2}, {0x102, 0x0700, 2}}, 0);
    EXPECT_EQ(Get(0x100, 2), 0x1234u);
    // The load named C0H, but its value went to 100H; a register that was windowed away must not
    // count as written.
    EXPECT_FALSE(SIM_Written(0xC0));
    SIM_Step();  // ST 0C0H, [0C2H]+: the pointer is 102H (windowed), its target 0700H is real
    EXPECT_EQ(Get(0x700, 2), 0x1234u);
    EXPECT_EQ(Get(0x102, 2), 0x0702u);
    // KB: no vertical windows
    Start("KB");
    Run_One({0xA1, 0x34, 0x12, 0xC0}, {{0x14, 0x24, 1}}, 0);
    // The same WSR value has no effect on this model, so the load reaches C0H itself.
    EXPECT_EQ(Get(0xC0, 2), 0x1234u);
    // KR: the top code reaches the peripheral registers
    Start("KR");
    Run_One({0xA1, 0x34, 0x12, 0xC0}, {{0x14, 0x3E, 1}}, 0);
    EXPECT_EQ(Get(0x1F80, 2), 0x1234u);
}

TEST(Sim, FaultsAreReported) {
    Start();
    EXPECT_EQ(Run_One({0x10}, {}, 0), SIM_UNDEFINED);
    // The PC stays on the instruction that could not be executed.
    EXPECT_EQ(SIM_PC(), 0x2080u);
    Start();
    EXPECT_EQ(Run_One({0xE8, 0x30, 0x34}, {}, 0), SIM_UNDEFINED);  // an NT instruction on the KC
    Start();
    EXPECT_EQ(Run_One({0xA2, 0x32, 0x30}, {{0x32, 0x0401, 2}}, 0), SIM_ODD);
    // The stop text has to name both the address accessed and the instruction at fault.
    EXPECT_NE(SIM_Stop_Text(SIM_ODD).find("0401H"), std::string::npos) << SIM_Stop_Text(SIM_ODD);
    EXPECT_NE(SIM_Stop_Text(SIM_ODD).find("2080H"), std::string::npos) << SIM_Stop_Text(SIM_ODD);
    Start();
    EXPECT_EQ(Run_One({0xA0, 0x31, 0x30}, {}, 0), SIM_ODD);  // an odd word register
    Start();
    EXPECT_EQ(Run_One({0xB2, 0x33, 0x30}, {{0x32, 0x0401, 2}, {0x401, 0, 1}}, 0), SIM_RUNNING);  // bytes may be odd
    SIM_Config report;
    report.report_unwritten = true;
    Start("KC", report);
    EXPECT_EQ(Run_One({0xA0, 0x40, 0x30}, {}, 0), SIM_UNWRITTEN);
    EXPECT_NE(SIM_Stop_Text(SIM_UNWRITTEN).find("0040H"), std::string::npos) << SIM_Stop_Text(SIM_UNWRITTEN);
    Start("KC", report);
    // Values poked by the test count as written, so the same load now passes.
    EXPECT_EQ(Run_One({0xA0, 0x40, 0x30}, {{0x40, 0x1234, 2}}, 0), SIM_RUNNING);
    Start("KC", report);
    EXPECT_EQ(Run_One({0x01, 0x40}, {}, 0), SIM_RUNNING);  // CLR does not read
    Start("KC", report);
    EXPECT_EQ(Run_One({0xB0, 0x11, 0x30}, {}, 0), SIM_RUNNING);  // an SFR is no memory
    Start("KC");
    EXPECT_EQ(Run_One({0xA0, 0x40, 0x30}, {}, 0), SIM_RUNNING);  // not asked for
}

// Runs a program from reset instead of from a prepared state. Steps is the number of instructions
// after which the run returns SIM_STEPS; with 0 it goes on until it idles, faults or reaches the
// limit.
SIM_Stop Run_Program(const std::vector<uint8_t>& code, uint64_t steps, SIM_Config config, uint64_t limit = 100000) {
    Start("KC", config);
    SIM_Load(0x2080, code.data(), code.size());
    SIM_Reset();
    return SIM_Run(steps, {}, limit);
}

TEST(Sim, SerialTransmitter) {
    SIM_Config config;
    config.serial_time = 5;
    // LDB 30H,#41H; STB 30H,SBUF; wait: JBC SP_STAT,5,wait; STB 30H,SBUF; JBC SP_STAT,5,$; SJMP $
    std::vector<uint8_t> code = {0xB1, 0x41, 0x30, 0xC4, 0x07, 0x30, 0x35, 0x11, 0xFD,
                                 0xC4, 0x07, 0x30, 0x35, 0x11, 0xFD, 0x27, 0xFE};
    // Three steps cover the load, the store to the transmitter and the first test of the wait
    // loop, so the character is still on its way.
    EXPECT_EQ(Run_Program(code, 3, config), SIM_STEPS);
    EXPECT_EQ(SIM_Serial_Log(), "");  // TI clear after reset, the character still going out
    EXPECT_EQ(SIM_Run(0, {}, 1000), SIM_IDLE);
    EXPECT_EQ(SIM_Serial_Log(), "AA");
    // The five instructions before the final SJMP take 15 bytes, so the program idles at 208FH.
    EXPECT_EQ(SIM_PC(), 0x208Fu);
    // SP_STAT after a character: TI and TXE; reading clears TI
    Run_Program({0xB1, 0x42, 0x30, 0xC4, 0x07, 0x30, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xB0, 0x11, 0x32, 0xB0, 0x11, 0x34},
                8, config);
    EXPECT_EQ(SIM_Serial_Log(), "B");
    SIM_Run(2, {}, 100);
    // The first read finds 20H and 08H together; the second finds only 08H, because reading
    // cleared the other bit.
    EXPECT_EQ(Get(0x32, 1), 0x28u);
    EXPECT_EQ(Get(0x34, 1), 0x08u);
    EXPECT_EQ(Get(0x09, 1), 0x40u);  // the serial interrupt is pending
    // the NT map: SBUF_TX at 1FBAH
    Start("NT");
    uint8_t nt[] = {0xB1, 0x43, 0x30, 0xC7, 0x01, 0xBA, 0x1F, 0x30, 0x27, 0xFE};
    // This model starts at FF2080H, so the code is loaded there and not at 2080H.
    SIM_Load(0xFF2080, nt, sizeof nt);
    SIM_Reset();
    EXPECT_EQ(SIM_Run(0, {}, 1000), SIM_IDLE);
    EXPECT_EQ(SIM_Serial_Log(), "C");
}

TEST(Sim, ConverterAndTimer) {
    SIM_Config config;
    config.adc_time = 3;
    // Each conversion takes the next value from the list, whichever channel it names.
    config.adc_values = {0x3FF, 0x001};
    // LDB AD_COMMAND,#0AH (GO, channel 2); NOP x3; LD 30H,AD_RESULT; LDB AD_COMMAND,#08H; NOP x3; LD 32H,AD_RESULT
    std::vector<uint8_t> code = {0xB1, 0x0A, 0x02, 0xFD, 0xFD, 0xFD, 0xA0, 0x02, 0x30, 0xB1, 0x08, 0x02,
                                 0xFD, 0xFD, 0xFD, 0xA0, 0x02, 0x32, 0xB1, 0x08, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xA0, 0x02, 0x34};
    EXPECT_EQ(Run_Program(code, 1, config), SIM_STEPS);
    // One step has only started the conversion, so no interrupt may be pending yet.
    EXPECT_EQ(Get(0x09, 1), 0x00u);
    SIM_Run(3, {}, 100);
    EXPECT_EQ(Get(0x09, 1), 0x02u);  // conversion done: A/D interrupt pending
    SIM_Run(1, {}, 100);
    EXPECT_EQ(Get(0x30, 2), 0xFFC2u);  // 3FFH << 6, done, channel 2
    SIM_Run(5, {}, 100);
    // Value 1 shifted left by 6 is 0040H; the channel bits are 0 and the busy bit is clear.
    EXPECT_EQ(Get(0x32, 2), 0x0040u);
    SIM_Run(7, {}, 100);
    // The result is still 0040H from the conversion before, with busy bit 08H added.
    EXPECT_EQ(Get(0x34, 2), 0x0048u);  // the values are used up: the conversion never ends
    // TIMER1 counts instructions
    Run_Program({0xFD, 0xFD, 0xA0, 0x0A, 0x30}, 3, SIM_Config{});
    // The two NOPs have been counted when the load reads the timer; the load itself has not.
    EXPECT_EQ(Get(0x30, 2), 2u);
}

TEST(Sim, StopsAndIdleLoops) {
    // a loop that waits on a register nobody changes idles; the same loop waiting on the timer does not
    EXPECT_EQ(Run_Program({0x98, 0x00, 0x30, 0xDF, 0xFB}, 0, SIM_Config{}), SIM_IDLE);
    // The timer changes the register on each pass, so the loop can't be taken for idle and runs
    // into the limit of 1000.
    EXPECT_EQ(Run_Program({0xFD, 0xA0, 0x0A, 0x30, 0x88, 0x00, 0x30, 0xD7, 0xF8, 0x27, 0xFE}, 0, SIM_Config{}, 1000), SIM_LIMIT);
    // a loop that counts down ends, then the program idles at SJMP $
    EXPECT_EQ(Run_Program({0xB1, 0x05, 0x30, 0xE0, 0x30, 0xFD, 0x27, 0xFE}, 0, SIM_Config{}), SIM_IDLE);
    EXPECT_EQ(SIM_PC(), 0x2086u);
    EXPECT_EQ(SIM_Instructions(), 8u);  // LDB, 5 DJNZ, SJMP twice
    // IDLPD #1 with nothing to wake it
    EXPECT_EQ(Run_Program({0xF6, 0x01}, 0, SIM_Config{}), SIM_IDLE);
    // a stop address
    Start();
    uint8_t code[] = {0xFD, 0xFD, 0xFD, 0x27, 0xFE};
    SIM_Load(0x2080, code, sizeof code);
    SIM_Reset();
    EXPECT_EQ(SIM_Run(0, {0x2082}, 100), SIM_ADDRESS);
    // The run stops before the instruction at the stop address, so only the NOPs at 2080H and
    // 2081H count.
    EXPECT_EQ(SIM_Instructions(), 2u);
    // The run goes on from 2082H, and a limit of 1 ends it before the SJMP loop can be recognised
    // as idle.
    EXPECT_EQ(SIM_Run(0, {}, 1), SIM_LIMIT);
}

TEST(Sim, ExtendedInstructionsOfTheNt) {
    Start("NT");
    EXPECT_EQ(SIM_PC(), 0xFF2080u);
    // ECALL pushes the 24-bit return address as a double word; RET takes it back
    uint8_t call[] = {0xF1, 0x7C, 0xFF, 0x00};  // ECALL 0FF2000H + ... : 0FF2084H + 0FF7CH = 1002000H -> 002000H
    SIM_Load(0xFF2080, call, sizeof call);
    Set({0x18, 0x0500, 2});
    SIM_Load(0x002000, std::vector<uint8_t>{0xF0}.data(), 1);
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0x002000u);
    // The double word takes the stack pointer from 0500H to 04FCH, with the low word of FF2084H at
    // the lower address and its page above it.
    EXPECT_EQ(Get(0x4FC, 2), 0x2084u);
    EXPECT_EQ(Get(0x4FE, 2), 0x00FFu);
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0xFF2084u);
    EXPECT_EQ(Get(0x18, 2), 0x0500u);
    // ELD from a 24-bit address, ESTB [treg]+ and ELDB with a displacement
    Start("NT");
    uint8_t code[] = {0xE9, 0x00, 0x00, 0x00, 0x01, 0x30,   // ELD 30H, 010000H[0]
                      0x1E, 0x35, 0x32,                     // ESTB 32H, [34H]+
                      0xEB, 0x34, 0xFF, 0xFF, 0xFF, 0x33,   // ELDB 33H, -1[34H]
                      0xE8, 0x34, 0x36};                    // ELD 36H, [34H]
    SIM_Load(0xFF2080, code, sizeof code);
    Set({0x10000, 0xBEEF, 2});
    Set({0x32, 0x5A, 1});
    // Extended pointers are 24 bits wide, so three bytes are set; the odd address is allowed
    // because the first access through it is a byte store.
    Set({0x34, 0x020001, 3});
    Set({0x20002, 0x0000, 2});
    // Two steps run the ELD and the ESTB, whose increment by one leaves the pointer at 020002H.
    SIM_Run(2, {}, 10);
    EXPECT_EQ(Get(0x30, 2), 0xBEEFu);
    EXPECT_EQ(Get(0x20001, 1), 0x5Au);
    EXPECT_EQ(Get(0x34, 3), 0x020002u);
    SIM_Step();
    // Displacement FFFFFFH is -1, so the load goes back to 020001H and finds the byte just stored.
    EXPECT_EQ(Get(0x33, 1), 0x5Au);
    EXPECT_EQ(SIM_Step(), SIM_RUNNING);  // ELD at 020002H: even
    Set({0x34, 0x020001, 3});
    // The last ELD starts 6 + 3 + 6 = 15 bytes into the code; it runs again, now with an odd
    // pointer to a word.
    SIM_Set_PC(0xFF2080 + 15);
    EXPECT_EQ(SIM_Step(), SIM_ODD);
    // EJMP and EBR
    Start("NT");
    uint8_t jump[] = {0xE6, 0x00, 0x00, 0x01, 0xE3, 0x31};
    SIM_Load(0xFF2080, jump, sizeof jump);
    SIM_Step();
    EXPECT_EQ(SIM_PC(), 0x002084u);  // 0FF2084H + 10000H wraps at 16 MB
    Set({0x30, 0x123456, 3});
    SIM_Set_PC(0xFF2084);
    SIM_Step();
    // The set low bit in operand byte 31H selects the extended branch through the three bytes at
    // 30H; with 30H the same opcode was the 16-bit BR in the loop table.
    EXPECT_EQ(SIM_PC(), 0x123456u);
    // non-extended indirect addresses reach page 00H; interrupts vector into page 0FFH
    Start("NT");
    uint8_t near[] = {0xA2, 0x32, 0x30};
    SIM_Load(0xFF2080, near, sizeof near);
    Set({0x32, 0x0400, 2});
    Set({0x0400, 0x4321, 2});
    SIM_Step();
    // The code runs in page FFH, yet the pointer 0400H reads address 000400H.
    EXPECT_EQ(Get(0x30, 2), 0x4321u);
}

TEST(Sim, ModelsFromTheLinkersTable) {
    struct Model_Case {
        const char* name;
        bool        wide, vertical, sfr;
        SIM_Map     map;
    };
    const Model_Case cases[] = {
        {"KB", false, false, false, SIM_MAP_KB},   {"kc", false, true, false, SIM_MAP_KB},
        {"KD", false, true, false, SIM_MAP_KB},    {"KR", false, true, true, SIM_MAP_KR},
        {"JR", false, true, true, SIM_MAP_KR},     {"NT", true, true, true, SIM_MAP_KR},
        {"NT-EF", true, true, true, SIM_MAP_KR},   {"196", false, false, false, SIM_MAP_KB},
        {"EA-C", true, true, true, SIM_MAP_KR},
    };
    for (const Model_Case& c : cases) {
        SIM_Model m;
        // ASSERT ends the test here, because after a failed lookup the comparisons below would say
        // nothing about the model.
        ASSERT_TRUE(SIM_Model_Of(c.name, &m)) << c.name;
        EXPECT_EQ(m.wide, c.wide) << c.name;
        EXPECT_EQ(m.vertical_windows, c.vertical) << c.name;
        EXPECT_EQ(m.sfr_windows, c.sfr) << c.name;
        EXPECT_EQ(m.map, c.map) << c.name;
    }
    SIM_Model m;
    EXPECT_FALSE(SIM_Model_Of("KZ", &m));
    EXPECT_TRUE(SIM_Model_Of("nt-ef", &m));
    // Names match in either case, and the model carries the table's upper-case spelling, not the
    // caller's.
    EXPECT_EQ(m.name, "NT-EF");
}
}  // namespace
