// sim.h: an 80C196 instruction-set simulator: the CPU (every instruction of isa.h, the PSW flags,
// interrupts through INT_PEND/INT_MASK and the vectors, the register windows of WSR), one memory of
// 64 KB or 16 MB whose bytes remember whether anything was ever written to them, and the few
// peripherals a firmware test needs: the serial transmitter, an A/D converter fed from a list of
// values and a free-running timer. Time is counted in instructions: a conversion or a character
// takes a fixed number of them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/dis.h"

// Where the peripherals are: the 8096/KB/KC register map (SFRs at 00H-17H), or the KR and NT map
// (CPU registers only at 00H-17H, peripherals at 1F00H-1FFFH).
enum SIM_Map : uint8_t { SIM_MAP_KB, SIM_MAP_KR };

struct SIM_Model {
    std::string name;                   // as the linker names it ("KC", "NT-EF")
    bool        wide = false;           // 24-bit addresses, 4-byte call frames, reset at 0FF2080H
    bool        vertical_windows = false;  // WSR 10H-7FH map upper registers into 80H-0FFH
    bool        sfr_windows = false;    // the top window codes reach 1F00H-1FFFH
    SIM_Map     map = SIM_MAP_KB;
};
// From the linker's model table (locate/mdl.h): false when the name is no model.
bool SIM_Model_Of(const char* name, SIM_Model* model);
bool SIM_Model_Of_Id(uint16_t id, SIM_Model* model);

struct SIM_Config {
    SIM_Model             model;
    bool                  report_unwritten = false;  // a read of never-written memory stops the run
    uint32_t              adc_time = 20;             // instructions from the start of a conversion to its end
    uint32_t              serial_time = 20;          // instructions to send one character
    std::vector<uint16_t> adc_values;                // the results, 10 bits, one per conversion in turn
    FILE*                 serial = nullptr;          // characters sent go here too (and always to the log)
    FILE*                 trace = nullptr;           // one line per instruction
    const DIS_Names*      names = nullptr;           // for the trace
};

enum SIM_Stop : uint8_t {
    SIM_RUNNING,
    SIM_STEPS,       // the number of instructions asked for ran
    SIM_ADDRESS,     // a stop address was reached
    SIM_IDLE,        // the program idles: IDLPD, or a loop in which nothing can change any more
    SIM_UNDEFINED,   // an undefined opcode (not executed)
    SIM_ODD,         // a word access at an odd address
    SIM_UNWRITTEN,   // a read of never-written memory (when asked to report them)
    SIM_LIMIT,       // the safety limit of instructions
};

void     SIM_Initialize(const SIM_Config& config);  // memory all unwritten, then a reset
void     SIM_Load(uint32_t address, const uint8_t* bytes, size_t n);  // marks them written
void     SIM_Reset();                                // as the reset pin: PC 2080H, PSW 0, SFRs
SIM_Stop SIM_Step();                                 // one instruction (an interrupt is taken first)
// Runs until one of the stops: steps > 0 instructions, an address of stops, idle, a fault, limit.
SIM_Stop SIM_Run(uint64_t steps, const std::vector<uint32_t>& stops, uint64_t limit);

std::string SIM_Stop_Text(SIM_Stop stop);            // what happened, with the addresses involved
uint32_t    SIM_PC();
uint16_t    SIM_PSW();                               // flags in the high byte, INT_MASK low
void        SIM_Set_PC(uint32_t pc);
void        SIM_Set_Flags(uint8_t flags);            // the PSW's high byte
uint8_t     SIM_Peek(uint32_t address);              // memory as stored, no peripheral read
bool        SIM_Written(uint32_t address);
void        SIM_Poke(uint32_t address, uint8_t value);   // marks it written, no peripheral write
uint16_t    SIM_Peek_Word(uint32_t address);
uint64_t    SIM_Instructions();
uint16_t    SIM_Lowest_SP();                         // the lowest value SP held since it was first set
const std::string& SIM_Serial_Log();                 // every character sent
std::string SIM_State_Text();                        // PC, PSW and flags, SP, WSR, instructions
std::string SIM_Dump_Text(uint32_t start, uint32_t end);  // 16 bytes a line, "--" never written

// PSW flag bits in the PSW's high byte.
enum : uint8_t {
    SIM_Z = 0x80, SIM_N = 0x40, SIM_V = 0x20, SIM_VT = 0x10, SIM_C = 0x08, SIM_PSE = 0x04, SIM_I = 0x02, SIM_ST = 0x01,
};
