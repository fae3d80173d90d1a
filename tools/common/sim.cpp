// sim.cpp: every data access goes through Read/Write at a physical address, where the SFRs of the
// model's register map are dispatched and the written marks are kept; direct register operands
// first go through the window. A fault (odd word address, unwritten read) is thrown as a Fault
// from the access and ends the instruction. Choices where the chip's behaviour is not confirmed
// are marked "(choice)" at the place they are made.
#include "tools/common/sim.h"

#include <strings.h>

#include <cstring>
#include <deque>

#include "locate/mdl.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct Fault {
    SIM_Stop stop;
};

struct Write_Entry {
    uint32_t address;
    uint8_t  value;
};

struct SIM_State {
    SIM_Config           config;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> written;
    uint32_t             mask = 0xFFFF;       // of an address
    uint32_t             pc = 0;
    uint32_t             at = 0;              // the instruction being executed, for the messages
    uint8_t              flags = 0;           // PSW high byte
    uint64_t             instructions = 0;
    bool                 inhibit = false;     // no interrupt before the next instruction
    // peripherals
    uint8_t              sp_stat = 0;         // TI 20H, RI 40H, TXE 08H
    std::deque<uint8_t>  tx_queue;            // the character being sent first
    uint64_t             tx_done = 0;         // when the first of the queue is out
    bool                 adc_busy = false;
    uint64_t             adc_done = 0;
    size_t               adc_next = 0;
    uint16_t             adc_result = 0;      // 10 bits
    uint8_t              adc_channel = 0;
    std::string          serial_log;
    // what the run observes
    uint64_t             changes = 0;         // state changes: writes that changed a byte, events, interrupts
    bool                 volatile_read = false;  // the instruction read the timer
    uint32_t             loop_target = 0xFFFFFFFF;
    uint64_t             loop_changes = 0;
    uint8_t              loop_flags = 0;
    bool                 sp_set = false;
    uint16_t             lowest_sp = 0xFFFF;
    std::vector<Write_Entry> writes;          // of the instruction, for the trace
    std::string          fault_text;
};
SIM_State sim;

constexpr uint32_t SP_ADDRESS = 0x18;
constexpr uint32_t INT_MASK = 0x08, INT_PEND = 0x09, INT_PEND1 = 0x12, INT_MASK1 = 0x13, WSR = 0x14;

// ---- the peripherals' addresses ----

struct Peripheral_Map {
    uint32_t ad_result, ad_command, sbuf_rx, sbuf_tx, sp_stat, timer1;
};
const Peripheral_Map kb_map{0x02, 0x02, 0x07, 0x07, 0x11, 0x0A};
// KR and NT (choice: the addresses are not confirmed)
const Peripheral_Map kr_map{0x1FAA, 0x1FAC, 0x1FB8, 0x1FBA, 0x1FB9, 0x1F9A};

const Peripheral_Map& Map() { return sim.config.model.map == SIM_MAP_KB ? kb_map : kr_map; }

bool Wide() { return sim.config.model.wide; }

// The bytes that are SFRs rather than memory: no written marks, no unwritten reports.
bool Sfr_Address(uint32_t a) {
    if (a < 0x18) return true;
    return sim.config.model.map == SIM_MAP_KR && a >= 0x1F00 && a <= 0x1FFF;
}

uint8_t Stored(uint32_t a) { return sim.memory[a & sim.mask]; }

void Store(uint32_t a, uint8_t value) {
    a &= sim.mask;
    if (sim.memory[a] != value || sim.written[a] == 0) ++sim.changes;
    sim.memory[a] = value;
    sim.written[a] = 1;
    if (sim.config.trace != nullptr) sim.writes.push_back(Write_Entry{a, value});
}

// ---- peripherals ----

uint64_t Now() { return sim.instructions; }

void Start_Transmit() { sim.tx_done = Now() + sim.config.serial_time; }

void Send(uint8_t ch) {
    sim.tx_queue.push_back(ch);
    if (sim.tx_queue.size() > 2) sim.tx_queue.pop_front();  // the buffer holds two; the oldest is lost
    sim.sp_stat &= static_cast<uint8_t>(~0x08);             // TXE clear
    if (sim.tx_queue.size() == 1) Start_Transmit();
    ++sim.changes;
}

void Start_Conversion(uint8_t command) {
    if ((command & 0x08) == 0) return;  // GO clear: a start by HSO, which is not modelled
    sim.adc_channel = command & 7;
    sim.adc_busy = true;
    sim.adc_done = Now() + sim.config.adc_time;
    ++sim.changes;
}

void Set_Pending(uint32_t a, uint8_t bits) {
    uint8_t old = Stored(a);
    sim.memory[a] = old | bits;
    sim.written[a] = 1;
    if ((old | bits) != old) ++sim.changes;
}

// Events that are due: a character out, a conversion done.
void Advance_Peripherals() {
    if (!sim.tx_queue.empty() && Now() >= sim.tx_done) {
        uint8_t ch = sim.tx_queue.front();
        sim.tx_queue.pop_front();
        sim.serial_log.push_back(static_cast<char>(ch));
        if (sim.config.serial != nullptr) {
            fputc(ch, sim.config.serial);
            fflush(sim.config.serial);
        }
        sim.sp_stat |= 0x20;  // TI
        if (sim.tx_queue.empty()) sim.sp_stat |= 0x08;  // TXE
        else Start_Transmit();
        // (choice) the serial interrupt: INT_PEND bit 6 and INT_PEND1 bit 0 (TI) on the KB map only
        if (sim.config.model.map == SIM_MAP_KB) {
            Set_Pending(INT_PEND, 0x40);
            Set_Pending(INT_PEND1, 0x01);
        }
        ++sim.changes;
    }
    // A conversion ends only while values are left: with the list used up, none ends any more.
    if (sim.adc_busy && Now() >= sim.adc_done && sim.adc_next < sim.config.adc_values.size()) {
        sim.adc_result = sim.config.adc_values[sim.adc_next++] & 0x3FF;
        sim.adc_busy = false;
        Set_Pending(INT_PEND, 0x02);  // A/D done: vector 2002H ((choice) on the KR and NT too)
        ++sim.changes;
    }
    // (choice) the timer overflow interrupt (INT_PEND bit 0) on the KB map only
    if (sim.config.model.map == SIM_MAP_KB && (Now() & 0xFFFF) == 0 && Now() != 0) Set_Pending(INT_PEND, 0x01);
}

bool Events_Due() {
    bool adc = sim.adc_busy && sim.adc_next < sim.config.adc_values.size();
    bool timer = sim.config.model.map == SIM_MAP_KB && (Stored(INT_MASK) & 0x01) != 0 && (sim.flags & SIM_I) != 0;
    return !sim.tx_queue.empty() || adc || timer;
}

uint16_t Timer1() { return static_cast<uint16_t>(Now()); }

uint16_t Ad_Result_Word() {
    return static_cast<uint16_t>(sim.adc_result << 6 | (sim.adc_busy ? 0x08 : 0) | sim.adc_channel);
}

// The read side of an SFR byte; reading SP_STAT clears every bit but TXE.
uint8_t Sfr_Read(uint32_t a) {
    const Peripheral_Map& m = Map();
    if (a <= 1) return 0;
    if (a == m.ad_result || a == m.ad_result + 1) {
        uint16_t w = Ad_Result_Word();
        return static_cast<uint8_t>(a == m.ad_result ? w : w >> 8);
    }
    if (a == m.timer1 || a == m.timer1 + 1) {
        sim.volatile_read = true;
        return static_cast<uint8_t>(a == m.timer1 ? Timer1() : Timer1() >> 8);
    }
    if (a == m.sp_stat) {
        uint8_t value = sim.sp_stat;
        if ((sim.sp_stat & ~0x08) != 0) ++sim.changes;
        sim.sp_stat &= 0x08;
        return value;
    }
    if (a == m.sbuf_rx) return 0;  // the receiver is not modelled
    if (sim.config.model.map == SIM_MAP_KB) {
        // read-only registers whose write side is another register read as 0 (IOS0-IOS2, HSI, ports in)
        switch (a) {
            case 0x03: case 0x04: case 0x05: case 0x06: case 0x0C: case 0x0D: case 0x0E: case 0x15: case 0x16:
            case 0x17: return 0;
            default: break;
        }
    }
    return Stored(a);
}

void Sfr_Write(uint32_t a, uint8_t value) {
    const Peripheral_Map& m = Map();
    if (a <= 1) return;  // ZERO_REG
    if (a == m.sbuf_tx) {
        Send(value);
        return;
    }
    if (a == m.ad_command) Start_Conversion(value);
    Store(a, value);
}

// ---- memory ----

[[noreturn]] void Fail(SIM_Stop stop, const std::string& text) {
    sim.fault_text = text;
    throw Fault{stop};
}

std::string Address_Text(uint32_t a) { return ISA_Hex(a, Wide() ? 6 : 4); }

uint8_t Read8(uint32_t a) {
    a &= sim.mask;
    if (Sfr_Address(a)) return Sfr_Read(a);
    if (sim.config.report_unwritten && sim.written[a] == 0)
        Fail(SIM_UNWRITTEN, "read of unwritten memory at " + Address_Text(a) + " by the instruction at " + Address_Text(sim.at));
    return Stored(a);
}

void Write8(uint32_t a, uint8_t value) {
    a &= sim.mask;
    if (Sfr_Address(a)) Sfr_Write(a, value);
    else Store(a, value);
}

void Check_Even(uint32_t a) {
    if ((a & 1) != 0)
        Fail(SIM_ODD, "word access at the odd address " + Address_Text(a & sim.mask) + " by the instruction at " +
                          Address_Text(sim.at));
}

uint32_t Read(uint32_t a, int size) {
    if (size == 1) return Read8(a);
    Check_Even(a);
    uint32_t value = 0;
    for (int k = 0; k < size; ++k) value |= static_cast<uint32_t>(Read8(a + k)) << (8 * k);
    return value;
}

void Write(uint32_t a, int size, uint32_t value) {
    if (size > 1) Check_Even(a);
    for (int k = 0; k < size; ++k) Write8(a + k, static_cast<uint8_t>(value >> (8 * k)));
}

uint32_t Direct(uint8_t reg) {
    const SIM_Model& m = sim.config.model;
    return ISA_Direct_Address(Stored(WSR), reg, m.vertical_windows, m.sfr_windows);
}

uint32_t Reg(uint8_t reg, int size) { return Read(Direct(reg), size); }
void     Set_Reg(uint8_t reg, int size, uint32_t value) { Write(Direct(reg), size, value); }

// A 24-bit pointer register: a word and the byte above it (the fourth byte is not read).
uint32_t Treg(uint8_t reg) { return Reg(reg, 2) | Read8(Direct(reg) + 2) << 16; }
void     Set_Treg(uint8_t reg, uint32_t value) {
    Set_Reg(reg, 2, value & 0xFFFF);
    Write8(Direct(reg) + 2, static_cast<uint8_t>(value >> 16));
}

uint16_t SP() { return static_cast<uint16_t>(Read(SP_ADDRESS, 2)); }

void Set_SP(uint16_t sp) {
    Write(SP_ADDRESS, 2, sp);
    if (!sim.sp_set || sp < sim.lowest_sp) sim.lowest_sp = sp;
    sim.sp_set = true;
}

void Push16(uint16_t value) {
    uint16_t sp = static_cast<uint16_t>(SP() - 2);
    Set_SP(sp);
    Write(sp, 2, value);
}

uint16_t Pop16() {
    uint16_t sp = SP();
    uint16_t value = static_cast<uint16_t>(Read(sp, 2));
    Set_SP(static_cast<uint16_t>(sp + 2));
    return value;
}

// (choice) the 24-bit parts run in their 1-Mbyte mode: a call pushes the PC as a double word.
void Push_PC(uint32_t pc) {
    if (Wide()) {
        uint16_t sp = static_cast<uint16_t>(SP() - 4);
        Set_SP(sp);
        Write(sp, 2, pc & 0xFFFF);
        Write(sp + 2u, 2, (pc >> 16) & 0xFF);
    } else Push16(static_cast<uint16_t>(pc));
}

uint32_t Pop_PC() {
    if (!Wide()) return Pop16();
    uint16_t sp = SP();
    uint32_t pc = Read(sp, 2) | (Read(sp + 2u, 2) & 0xFF) << 16;
    Set_SP(static_cast<uint16_t>(sp + 4));
    return pc;
}

// ---- operands ----

uint32_t Mask(int size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
uint32_t Msb(int size) { return 1u << (8 * size - 1); }

int32_t Signed(uint32_t value, int size) {
    uint32_t sign = Msb(size);
    value &= Mask(size);
    return static_cast<int32_t>(static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign));
}

// The address of the aa operand (or of the extended forms); the increment of [reg]+ follows the
// access, so the caller calls Post_Increment after it.
uint32_t Aop_Address(const ISA_Insn& insn) {
    if (insn.op->format == ISA_F_EIND) return Treg(insn.aop_reg);
    if (insn.op->format == ISA_F_EIDX) {
        uint32_t base = insn.aop_reg == 0 ? 0 : Treg(insn.aop_reg);
        return (base + insn.imm) & 0xFFFFFF;
    }
    switch (insn.mode) {
        case ISA_DIRECT: return Direct(insn.aop_reg);
        case ISA_INDIRECT: return Reg(insn.aop_reg, 2);
        default: {
            uint32_t base = insn.aop_reg == 0 ? 0 : Reg(insn.aop_reg, 2);
            return (base + static_cast<uint32_t>(insn.index_disp)) & 0xFFFF;
        }
    }
}

void Post_Increment(const ISA_Insn& insn, int size) {
    if (!insn.autoinc) return;
    if (insn.op->format == ISA_F_EIND) Set_Treg(insn.aop_reg, (Treg(insn.aop_reg) + static_cast<uint32_t>(size)) & 0xFFFFFF);
    else Set_Reg(insn.aop_reg, 2, (Reg(insn.aop_reg, 2) + static_cast<uint32_t>(size)) & 0xFFFF);
}

uint32_t Read_Aop(const ISA_Insn& insn) {
    int size = insn.op->aop_size;
    if (insn.mode == ISA_IMMEDIATE) return insn.imm;
    uint32_t value = Read(Aop_Address(insn), size);
    Post_Increment(insn, size);
    return value;
}

void Write_Aop(const ISA_Insn& insn, int size, uint32_t value) {
    Write(Aop_Address(insn), size, value);
    Post_Increment(insn, size);
}

// ---- flags ----

void Set_Flag(uint8_t flag, bool on) { sim.flags = static_cast<uint8_t>(on ? sim.flags | flag : sim.flags & ~flag); }
bool Flag(uint8_t flag) { return (sim.flags & flag) != 0; }

void Set_V(bool v) {
    Set_Flag(SIM_V, v);
    if (v) sim.flags |= SIM_VT;
}

// Z (sticky: only cleared, for ADDC and SUBC), N as the true sign of the result, C, V and VT.
void Arith_Flags(uint32_t result, int size, bool carry, bool overflow, bool sticky_z) {
    bool zero = (result & Mask(size)) == 0;
    if (sticky_z) {
        if (!zero) Set_Flag(SIM_Z, false);
    } else Set_Flag(SIM_Z, zero);
    Set_Flag(SIM_N, ((result & Msb(size)) != 0) != overflow);
    Set_Flag(SIM_C, carry);
    Set_V(overflow);
}

void Logic_Flags(uint32_t result, int size) {
    Set_Flag(SIM_Z, (result & Mask(size)) == 0);
    Set_Flag(SIM_N, (result & Msb(size)) != 0);
    Set_Flag(SIM_C, false);
    Set_Flag(SIM_V, false);
}

uint32_t Add(uint32_t a, uint32_t b, uint32_t carry_in, int size, bool sticky_z) {
    uint64_t wide = static_cast<uint64_t>(a & Mask(size)) + (b & Mask(size)) + carry_in;
    uint32_t r = static_cast<uint32_t>(wide) & Mask(size);
    bool     v = (((a ^ r) & (b ^ r)) & Msb(size)) != 0;
    Arith_Flags(r, size, (wide >> (8 * size)) != 0, v, sticky_z);
    return r;
}

// C is set when there is no borrow.
uint32_t Sub(uint32_t a, uint32_t b, uint32_t borrow_in, int size, bool sticky_z) {
    a &= Mask(size), b &= Mask(size);
    uint32_t r = (a - b - borrow_in) & Mask(size);
    bool     v = (((a ^ b) & (a ^ r)) & Msb(size)) != 0;
    Arith_Flags(r, size, static_cast<uint64_t>(a) >= static_cast<uint64_t>(b) + borrow_in, v, sticky_z);
    return r;
}

// ---- instruction classes ----

uint32_t Second_Source(const ISA_Insn& insn) {
    // the three-operand forms take their first source from sreg, the others from the destination
    return insn.op->format == ISA_F_AOP3 ? Reg(insn.sreg, insn.op->src_size) : Reg(insn.reg, insn.op->size);
}

void Arith(const ISA_Insn& insn) {
    int      size = insn.op->aop_size;
    uint32_t b = Read_Aop(insn);
    uint32_t a = Second_Source(insn);
    uint32_t r = 0;
    switch (insn.op->op_class) {
        case ISA_C_ADD: r = Add(a, b, 0, size, false); break;
        case ISA_C_ADDC: r = Add(a, b, Flag(SIM_C) ? 1 : 0, size, true); break;
        case ISA_C_SUB: r = Sub(a, b, 0, size, false); break;
        case ISA_C_SUBC: r = Sub(a, b, Flag(SIM_C) ? 0 : 1, size, true); break;
        case ISA_C_CMP: Sub(a, b, 0, size, false); return;
        case ISA_C_AND: r = a & b, Logic_Flags(r, size); break;
        case ISA_C_OR: r = a | b, Logic_Flags(r, size); break;
        default: r = a ^ b, Logic_Flags(r, size); break;
    }
    Set_Reg(insn.reg, size, r);
}

void Load(const ISA_Insn& insn) {
    uint32_t v = Read_Aop(insn);
    if (insn.op->op_class == ISA_C_LDBSE) v = static_cast<uint32_t>(Signed(v, 1)) & 0xFFFF;
    Set_Reg(insn.reg, insn.op->size, v);
}

// Multiplies change no flag (ST is undefined after them and is left as it is).
void Multiply(const ISA_Insn& insn) {
    int      size = insn.op->aop_size;
    uint32_t b = Read_Aop(insn);
    uint32_t a = insn.op->format == ISA_F_AOP3 ? Reg(insn.sreg, size) : Reg(insn.reg, size);
    uint32_t r = insn.op->op_class == ISA_C_MUL ? static_cast<uint32_t>(Signed(a, size) * Signed(b, size)) : a * b;
    Set_Reg(insn.reg, size * 2, r & Mask(size * 2));
}

// The dividend is the whole double-size register; the quotient goes to its low half, the
// remainder to its high half. (choice) A zero divisor sets V and VT and leaves the destination;
// a quotient out of range sets them and stores the truncated quotient and remainder.
void Divide(const ISA_Insn& insn) {
    int      size = insn.op->aop_size;
    uint32_t divisor = Read_Aop(insn);
    uint32_t dividend = Reg(insn.reg, size * 2);
    if ((divisor & Mask(size)) == 0) {
        Set_V(true);
        return;
    }
    uint32_t q = 0, r = 0;
    bool     over = false;
    if (insn.op->op_class == ISA_C_DIV) {
        int64_t n = Signed(dividend, size * 2), d = Signed(divisor, size);
        int64_t sq = n / d, sr = n % d;
        int64_t low = -(static_cast<int64_t>(1) << (8 * size - 1)), high = (static_cast<int64_t>(1) << (8 * size - 1)) - 1;
        over = sq < low || sq > high;
        q = static_cast<uint32_t>(sq), r = static_cast<uint32_t>(sr);
    } else {
        q = dividend / (divisor & Mask(size)), r = dividend % (divisor & Mask(size));
        over = q > Mask(size);
    }
    Set_Flag(SIM_V, false);
    Set_V(over);
    Set_Reg(insn.reg, size * 2, (q & Mask(size)) | (r & Mask(size)) << (8 * size));
}

void One_Operand(const ISA_Insn& insn) {
    int      size = insn.op->size;
    uint32_t x = insn.op->op_class == ISA_C_CLR ? 0 : Reg(insn.reg, size);
    uint32_t r = 0;
    switch (insn.op->op_class) {
        case ISA_C_CLR:  // (choice) Z set, N, C and V cleared
            Set_Flag(SIM_Z, true), Set_Flag(SIM_N, false), Set_Flag(SIM_C, false), Set_Flag(SIM_V, false);
            break;
        case ISA_C_NOT: r = ~x & Mask(size), Logic_Flags(r, size); break;
        case ISA_C_NEG: r = Sub(0, x, 0, size, false); break;
        case ISA_C_INC: r = Add(x, 1, 0, size, false); break;
        case ISA_C_DEC: r = Sub(x, 1, 0, size, false); break;
        default: {  // EXT, EXTB: the high half takes the sign of the low half
            int half = size / 2;
            r = static_cast<uint32_t>(Signed(x, half)) & Mask(size);
            Logic_Flags(r, size);
            break;
        }
    }
    Set_Reg(insn.reg, size, r);
}

// A count byte below 10H is the count, else the register holding it ((choice) taken mod 32).
int Shift_Count(uint8_t count) { return count < 0x10 ? count : static_cast<int>(Reg(count, 1) & 0x1F); }

void Shift(const ISA_Insn& insn) {
    int      size = insn.op->size;
    uint32_t x = Reg(insn.reg, size), msb = Msb(size);
    int      count = Shift_Count(insn.count);
    bool     carry = false, overflow = false, sticky = false;
    if (insn.op->op_class == ISA_C_SHL) {
        for (int k = 0; k < count; ++k) {
            carry = (x & msb) != 0;
            uint32_t next = (x << 1) & Mask(size);
            if (((next ^ x) & msb) != 0) overflow = true;
            x = next;
        }
        Set_Flag(SIM_V, false);
        Set_V(overflow);
    } else {
        bool arithmetic = insn.op->op_class == ISA_C_SHRA;
        for (int k = 0; k < count; ++k) {
            if (carry) sticky = true;  // a 1 went into C and another step follows
            carry = (x & 1) != 0;
            x = (x >> 1) | (arithmetic ? x & msb : 0);
        }
        Set_Flag(SIM_V, false);
        Set_Flag(SIM_ST, sticky);
    }
    Set_Flag(SIM_C, carry);
    Set_Flag(SIM_Z, (x & Mask(size)) == 0);
    Set_Flag(SIM_N, (x & msb) != 0);
    Set_Reg(insn.reg, size, x);
}

// NORML lreg, breg: at most 31 shifts until bit 31 is set; the count goes to breg. (choice) N is
// the result's bit 31.
void Normalize(const ISA_Insn& insn) {
    uint32_t x = Reg(insn.reg, 4);
    bool     zero = x == 0;
    int      count = 0;
    while ((x & 0x80000000u) == 0 && count < 31) x <<= 1, ++count;
    Set_Reg(insn.reg, 4, x);
    Set_Reg(insn.count, 1, static_cast<uint32_t>(count));
    Set_Flag(SIM_Z, zero);
    Set_Flag(SIM_C, false);
    Set_Flag(SIM_N, (x & 0x80000000u) != 0);
}

bool Condition(uint8_t opcode) {
    bool c = Flag(SIM_C), z = Flag(SIM_Z), n = Flag(SIM_N);
    bool truth = false;
    switch (opcode & 7) {
        case 0: truth = Flag(SIM_ST); break;
        case 1: truth = c && !z; break;
        case 2: truth = n || z; break;
        case 3: truth = c; break;
        case 4: truth = Flag(SIM_VT); break;
        case 5: truth = Flag(SIM_V); break;
        case 6: truth = n; break;
        default: truth = z; break;
    }
    if ((opcode & 7) == 4) Set_Flag(SIM_VT, false);  // JVT and JNVT clear VT
    return (opcode & 8) != 0 ? truth : !truth;
}

uint32_t Page(uint32_t address) { return Wide() ? (sim.pc & 0xFF0000) | (address & 0xFFFF) : address & 0xFFFF; }

void Block_Move(const ISA_Insn& insn) {
    bool     ext = insn.op->op_class == ISA_C_EBMOVI;
    uint32_t count = Reg(insn.sreg, 2);
    uint32_t src = ext ? Treg(insn.reg) : Reg(insn.reg, 2);
    uint32_t dst = ext ? Treg(static_cast<uint8_t>(insn.reg + 4)) : Reg(static_cast<uint8_t>(insn.reg + 2), 2);
    uint32_t step_mask = ext ? 0xFFFFFF : 0xFFFF;
    for (uint32_t k = 0; k < count; ++k) {
        Write(dst, 2, Read(src, 2));
        src = (src + 2) & step_mask, dst = (dst + 2) & step_mask;
    }
    if (ext) {
        Set_Treg(insn.reg, src);
        Set_Treg(static_cast<uint8_t>(insn.reg + 4), dst);
    } else Set_Reg(insn.reg, 4, src | dst << 16);
    if (insn.op->op_class != ISA_C_BMOV) Set_Reg(insn.sreg, 2, 0);  // the interruptible forms count down
}

void Call(uint32_t next, uint32_t target) {
    Push_PC(next);
    sim.pc = target;
}

uint32_t Vector(uint32_t offset) {
    uint32_t page = Wide() ? 0xFF0000u : 0;  // (choice) the vectors lead into the top page
    return page | Read(page | (0x2000u + offset), 2);
}

void Reset_State() {
    sim.pc = Wide() ? 0xFF2080 : 0x2080;
    sim.flags = 0;
    for (uint32_t a : {INT_MASK, INT_PEND, INT_PEND1, INT_MASK1, WSR}) {
        sim.memory[a] = 0;
        sim.written[a] = 1;
    }
    // (choice) TXE set after reset on both maps; TI and RI clear
    sim.sp_stat = sim.config.model.map == SIM_MAP_KB ? 0x08 : 0x0B;
    sim.tx_queue.clear();
    sim.adc_busy = false;
    sim.inhibit = false;
}

// The sources that are both pending and enabled: INT_PEND/INT_MASK in bits 0-7, INT_PEND1/INT_MASK1 in 8-15.
uint16_t Pending() {
    return static_cast<uint16_t>((Stored(INT_PEND) & Stored(INT_MASK)) | (Stored(INT_PEND1) & Stored(INT_MASK1)) << 8);
}

void Idle_Key(uint8_t key) {
    if (key == 1 || key == 2) {
        // idle (1) or powerdown (2): time passes until an interrupt can be taken
        if (key == 2 || !Events_Due()) throw Fault{SIM_IDLE};
        while (Events_Due()) {
            ++sim.instructions;
            Advance_Peripherals();
            if (Pending() != 0 && Flag(SIM_I)) return;
        }
        throw Fault{SIM_IDLE};
    }
    Reset_State();  // (choice) any other key resets the chip
}

// Executes one decoded instruction; sim.pc already points after it.
void Execute(const ISA_Insn& insn) {
    uint32_t next = sim.pc;
    switch (insn.op->op_class) {
        case ISA_C_ADD: case ISA_C_ADDC: case ISA_C_SUB: case ISA_C_SUBC: case ISA_C_CMP: case ISA_C_AND:
        case ISA_C_OR: case ISA_C_XOR: Arith(insn); break;
        case ISA_C_LD: case ISA_C_LDBZE: case ISA_C_LDBSE: Load(insn); break;
        case ISA_C_ST: Write_Aop(insn, insn.op->aop_size, Reg(insn.reg, insn.op->size)); break;
        case ISA_C_MULU: case ISA_C_MUL: Multiply(insn); break;
        case ISA_C_DIVU: case ISA_C_DIV: Divide(insn); break;
        case ISA_C_PUSH: Push16(static_cast<uint16_t>(Read_Aop(insn))); break;
        case ISA_C_POP: Write_Aop(insn, 2, Pop16()); break;
        case ISA_C_XCH: {
            int      size = insn.op->size;
            uint32_t address = Aop_Address(insn);
            uint32_t a = Read(address, size), r = Reg(insn.reg, size);
            Write(address, size, r);
            Set_Reg(insn.reg, size, a);
            break;
        }
        case ISA_C_CLR: case ISA_C_NOT: case ISA_C_NEG: case ISA_C_INC: case ISA_C_DEC: case ISA_C_EXT:
            One_Operand(insn);
            break;
        case ISA_C_SHL: case ISA_C_SHR: case ISA_C_SHRA: Shift(insn); break;
        case ISA_C_NORML: Normalize(insn); break;
        case ISA_C_SJMP: case ISA_C_LJMP: case ISA_C_EJMP: sim.pc = insn.target; break;
        case ISA_C_SCALL: case ISA_C_LCALL: case ISA_C_ECALL: Call(next, insn.target); break;
        case ISA_C_JBC: case ISA_C_JBS: {
            bool set = (Reg(insn.reg, 1) >> insn.count & 1) != 0;
            if (set == (insn.op->op_class == ISA_C_JBS)) sim.pc = insn.target;
            break;
        }
        case ISA_C_JCC:
            if (Condition(insn.opcode)) sim.pc = insn.target;
            break;
        case ISA_C_DJNZ: {
            int      size = insn.op->size;
            uint32_t v = (Reg(insn.reg, size) - 1) & Mask(size);
            Set_Reg(insn.reg, size, v);
            if (v != 0) sim.pc = insn.target;
            break;
        }
        case ISA_C_BR:
            // EBR (an odd register byte on the 24-bit parts) jumps to all 24 bits; (choice) BR keeps the page
            if ((insn.reg & 1) != 0 && Wide()) sim.pc = Treg(insn.reg & 0xFE);
            else sim.pc = Page(Reg(insn.reg, 2));
            break;
        case ISA_C_TIJMP: {
            uint32_t index = Read(Reg(insn.aop_reg, 2), 1) & insn.count;
            sim.pc = Page(Read((Reg(insn.reg, 2) + 2 * index) & 0xFFFF, 2));
            break;
        }
        case ISA_C_RET: sim.pc = Pop_PC(); break;
        case ISA_C_PUSHF:
            Push16(static_cast<uint16_t>(sim.flags << 8 | Stored(INT_MASK)));
            sim.flags = 0, Write8(INT_MASK, 0);
            break;
        case ISA_C_POPF: {
            uint16_t psw = Pop16();
            sim.flags = static_cast<uint8_t>(psw >> 8), Write8(INT_MASK, static_cast<uint8_t>(psw));
            break;
        }
        case ISA_C_PUSHA:  // (choice) PSW first, then INT_MASK1 and WSR
            Push16(static_cast<uint16_t>(sim.flags << 8 | Stored(INT_MASK)));
            Push16(static_cast<uint16_t>(Stored(WSR) << 8 | Stored(INT_MASK1)));
            sim.flags = 0, Write8(INT_MASK, 0), Write8(INT_MASK1, 0);
            break;
        case ISA_C_POPA: {
            uint16_t w = Pop16();
            Write8(INT_MASK1, static_cast<uint8_t>(w)), Write8(WSR, static_cast<uint8_t>(w >> 8));
            uint16_t psw = Pop16();
            sim.flags = static_cast<uint8_t>(psw >> 8), Write8(INT_MASK, static_cast<uint8_t>(psw));
            break;
        }
        case ISA_C_BMOV: case ISA_C_BMOVI: case ISA_C_EBMOVI: Block_Move(insn); break;
        case ISA_C_CMPL: Sub(Reg(insn.reg, 4), Reg(insn.sreg, 4), 0, 4, false); break;
        case ISA_C_DI: Set_Flag(SIM_I, false); break;
        case ISA_C_EI: Set_Flag(SIM_I, true); break;
        case ISA_C_CLRC: Set_Flag(SIM_C, false); break;
        case ISA_C_SETC: Set_Flag(SIM_C, true); break;
        case ISA_C_CLRVT: Set_Flag(SIM_VT, false); break;
        case ISA_C_DPTS: Set_Flag(SIM_PSE, false); break;
        case ISA_C_EPTS: Set_Flag(SIM_PSE, true); break;
        case ISA_C_TRAP: Call(next, Vector(0x10)); break;
        case ISA_C_RST: Reset_State(); break;
        case ISA_C_IDLPD: Idle_Key(insn.count); break;
        case ISA_C_ELD: {
            int      size = insn.op->size;
            uint32_t v = Read(Aop_Address(insn), size);
            Post_Increment(insn, size);
            Set_Reg(insn.reg, size, v);
            break;
        }
        case ISA_C_EST: Write_Aop(insn, insn.op->size, Reg(insn.reg, insn.op->size)); break;
        default: break;  // NOP, SKIP
    }
    switch (insn.op->op_class) {
        case ISA_C_TRAP: case ISA_C_DI: case ISA_C_EI: case ISA_C_PUSHF: case ISA_C_POPF: case ISA_C_PUSHA:
        case ISA_C_POPA: sim.inhibit = true; break;
        default: break;
    }
}

// The highest-numbered pending and enabled source, when interrupts are on.
bool Take_Interrupt() {
    if (sim.inhibit || !Flag(SIM_I)) return false;
    uint16_t pending = Pending();
    if (pending == 0) return false;
    int n = 15;
    while ((pending >> n & 1) == 0) --n;
    uint32_t pend = n < 8 ? INT_PEND : INT_PEND1;
    sim.memory[pend] = static_cast<uint8_t>(Stored(pend) & ~(1u << (n & 7)));
    Call(sim.pc, Vector(n < 8 ? 2u * static_cast<uint32_t>(n) : 0x30u + 2u * static_cast<uint32_t>(n - 8)));
    ++sim.changes;
    if (sim.config.trace != nullptr)
        SYS_Print(sim.config.trace, "interrupt %d -> %s\n", n, Address_Text(sim.pc));
    return true;
}

std::string Trace_Line(const ISA_Insn& insn, uint8_t old_flags) {
    static const DIS_Names none;
    const DIS_Names& names = sim.config.names != nullptr ? *sim.config.names : none;
    std::string bytes;
    for (int k = 0; k < insn.length; ++k) bytes += UTL_Sprintf("%s%02X", k == 0 ? "" : " ", insn.bytes[k]);
    std::string line = UTL_Sprintf("%0*X  %-21s%-32s", Wide() ? 6 : 4, insn.address, bytes, DIS_Text(insn, names));
    for (const Write_Entry& w : sim.writes) line += UTL_Sprintf(" %0*X=%02X", Wide() ? 6 : 4, w.address, w.value);
    if (sim.flags != old_flags) line += " PSW=" + ISA_Hex(SIM_PSW(), 4);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

void Model_From_Row(const MDL_Model_Row& row, SIM_Model* model) {
    *model = SIM_Model{};
    model->name = row.name;
    model->wide = row.descriptor->is_24_bit;
    for (const MDL_Descriptor* d = row.descriptor; d != nullptr; d = d->parent) {
        std::string base = d->base_name;
        // KC and KD: vertical windows over the KB map; KR and its kin, the motor-control parts
        // and the 24-bit parts: peripherals at 1F00H-1FFFH ((choice) for MC, MD and MH)
        if (base == "kc") model->vertical_windows = true;
        if (base == "kr" || base == "mc" || base == "md" || d->is_24_bit) {
            model->vertical_windows = model->sfr_windows = true;
            model->map = SIM_MAP_KR;
        }
    }
}

// A backward jump to the target of the last one, with nothing changed since then and no event to
// come, repeats forever: the program idles.
bool Idle_Loop(uint32_t from, uint32_t to) {
    if (to > from || sim.volatile_read) {
        if (sim.volatile_read) sim.loop_target = 0xFFFFFFFF;
        return false;
    }
    bool same = to == sim.loop_target && sim.changes == sim.loop_changes && sim.flags == sim.loop_flags;
    sim.loop_target = to, sim.loop_changes = sim.changes, sim.loop_flags = sim.flags;
    return same && !Events_Due();
}
}  // namespace

bool SIM_Model_Of_Id(uint16_t id, SIM_Model* model) {
    for (int k = 0; k < MDL_Row_Count(); ++k)
        if (MDL_Row(k)->id == id) {
            Model_From_Row(*MDL_Row(k), model);
            return true;
        }
    return false;
}

bool SIM_Model_Of(const char* name, SIM_Model* model) {
    for (int k = 0; k < MDL_Row_Count(); ++k)
        if (strcasecmp(MDL_Row(k)->name, name) == 0) {
            Model_From_Row(*MDL_Row(k), model);
            return true;
        }
    return false;
}

void SIM_Initialize(const SIM_Config& config) {
    sim = SIM_State{};
    sim.config = config;
    sim.mask = config.model.wide ? 0xFFFFFF : 0xFFFF;
    sim.memory.assign(static_cast<size_t>(sim.mask) + 1, 0);
    sim.written.assign(static_cast<size_t>(sim.mask) + 1, 0);
    Reset_State();
}

void SIM_Load(uint32_t address, const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        uint32_t a = (address + static_cast<uint32_t>(k)) & sim.mask;
        sim.memory[a] = bytes[k];
        sim.written[a] = 1;
    }
}

void SIM_Reset() { Reset_State(); }

SIM_Stop SIM_Step() {
    sim.writes.clear();
    sim.volatile_read = false;
    try {
        bool inhibit = sim.inhibit;
        sim.inhibit = false;
        if (!inhibit && Take_Interrupt()) sim.writes.clear();
        sim.at = sim.pc;
        uint8_t fetch[8];
        for (int k = 0; k < 8; ++k) fetch[k] = Stored(sim.pc + static_cast<uint32_t>(k));
        ISA_Insn insn;
        if (!ISA_Decode(fetch, sizeof fetch, sim.pc, Wide(), &insn)) {
            sim.fault_text = UTL_Sprintf("undefined opcode %s at %s", ISA_Hex(fetch[0], 2), Address_Text(sim.pc));
            return SIM_UNDEFINED;
        }
        if (sim.config.report_unwritten)
            for (int k = 0; k < insn.length; ++k)
                if (sim.written[(sim.pc + static_cast<uint32_t>(k)) & sim.mask] == 0)
                    Fail(SIM_UNWRITTEN, "instruction fetch from unwritten memory at " + Address_Text(sim.pc + static_cast<uint32_t>(k)));
        uint8_t old_flags = sim.flags;
        sim.pc = (sim.pc + insn.length) & sim.mask;
        Execute(insn);
        ++sim.instructions;
        Advance_Peripherals();
        if (sim.config.trace != nullptr) {
            std::string line = Trace_Line(insn, old_flags);
            fwrite(line.data(), 1, line.size(), sim.config.trace);
        }
        bool jumped = sim.pc != ((sim.at + insn.length) & sim.mask);
        if (jumped && Idle_Loop(sim.at, sim.pc)) {
            sim.fault_text = "the program idles in the loop at " + Address_Text(sim.pc);
            return SIM_IDLE;
        }
    } catch (const Fault& f) {
        if (f.stop == SIM_IDLE) sim.fault_text = "the program idles (IDLPD) at " + Address_Text(sim.at);
        else sim.pc = sim.at;  // the faulting instruction did not complete
        return f.stop;
    }
    return SIM_RUNNING;
}

SIM_Stop SIM_Run(uint64_t steps, const std::vector<uint32_t>& stops, uint64_t limit) {
    for (uint64_t n = 0;; ++n) {
        for (uint32_t s : stops)
            if (s == sim.pc) {
                sim.fault_text = "stopped at " + Address_Text(sim.pc);
                return SIM_ADDRESS;
            }
        if (steps > 0 && n >= steps) {
            sim.fault_text = "stopped after " + std::to_string(n) + " instructions";
            return SIM_STEPS;
        }
        if (n >= limit) {
            sim.fault_text = "the limit of " + std::to_string(limit) + " instructions was reached";
            return SIM_LIMIT;
        }
        SIM_Stop stop = SIM_Step();
        if (stop != SIM_RUNNING) return stop;
    }
}

std::string SIM_Stop_Text(SIM_Stop) { return sim.fault_text; }
uint32_t    SIM_PC() { return sim.pc; }
uint16_t    SIM_PSW() { return static_cast<uint16_t>(sim.flags << 8 | Stored(INT_MASK)); }
void        SIM_Set_PC(uint32_t pc) { sim.pc = pc & sim.mask; }
void        SIM_Set_Flags(uint8_t flags) { sim.flags = flags; }
uint8_t     SIM_Peek(uint32_t address) { return Stored(address); }
bool        SIM_Written(uint32_t address) { return sim.written[address & sim.mask] != 0; }
void        SIM_Poke(uint32_t address, uint8_t value) { SIM_Load(address, &value, 1); }
uint16_t    SIM_Peek_Word(uint32_t address) { return static_cast<uint16_t>(Stored(address) | Stored(address + 1) << 8); }
uint64_t           SIM_Instructions() { return sim.instructions; }
uint16_t           SIM_Lowest_SP() { return sim.lowest_sp; }
const std::string& SIM_Serial_Log() { return sim.serial_log; }

std::string SIM_State_Text() {
    std::string flags;
    const char* names[] = {"Z", "N", "V", "VT", "C", "PSE", "I", "ST"};
    for (int k = 0; k < 8; ++k)
        if ((sim.flags & (0x80 >> k)) != 0) flags += std::string(flags.empty() ? "" : " ") + names[k];
    std::string text = UTL_Sprintf("PC %s  PSW %s (%s)  SP %s  WSR %s  instructions %s", Address_Text(sim.pc),
                                   ISA_Hex(SIM_PSW(), 4), flags.empty() ? "-" : flags, ISA_Hex(SIM_Peek_Word(SP_ADDRESS), 4),
                                   ISA_Hex(Stored(WSR), 2), std::to_string(sim.instructions));
    if (sim.sp_set) text += "  lowest SP " + ISA_Hex(sim.lowest_sp, 4);
    return text + "\n";
}

std::string SIM_Dump_Text(uint32_t start, uint32_t end) {
    std::string text = UTL_Sprintf("MEMORY %s-%s:\n", Address_Text(start), Address_Text(end));
    for (uint64_t line = start & ~0xFu; line <= end; line += 16) {
        std::string bytes;
        bool        any = false;
        for (uint64_t a = line; a < line + 16; ++a) {
            bool inside = a >= start && a <= end;
            bool w = inside && sim.written[a & sim.mask] != 0;
            any = any || w;
            bytes += !inside ? "   " : w ? UTL_Sprintf(" %02X", Stored(static_cast<uint32_t>(a))) : std::string(" --");
        }
        if (any) text += UTL_Sprintf("%0*X %s\n", Wide() ? 6 : 4, static_cast<uint32_t>(line), bytes);
    }
    return text;
}
