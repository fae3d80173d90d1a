// hexuse.h: the memory usage summary of a located module: per range of the link's memory map,
// the bytes its segments occupy, the bytes left free and the share used. The ranges are read with
// the linker's own invocation reader and range controls, so the command file of a link gives the
// ranges that link used, its default ranges included.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hexin.h"

struct HXU_Range {
    int      kind;        // M96_Mem_Kind
    uint32_t start, end;  // inclusive
};
struct HXU_Usage {
    HXU_Range range;
    uint64_t  size;  // bytes of the range
    uint64_t  used;  // of them, occupied by a segment
};

// Reads controls in the linker's syntax (ROM(2000H-0FFFFH), RAM(...), REGISTERS(...), MODEL(...),
// INST, -f FILE, and whatever else a link's invocation holds) and concludes the memory map as the
// link does. *separate is set under INST (code and data in separate address spaces). A mistake is
// the linker's own message; a fatal one ends the run, and false means an error was reported.
bool HXU_Read_Ranges(const std::vector<std::string>& controls, std::vector<HXU_Range>* ranges, bool* separate);

const char* HXU_Control_Name(int kind);  // "ROM", "ROMCODE", "ROMDATA", "RAM", "REGISTERS"

// A segment counts in every range it meets, except the NULL ones (no memory) and segments of size
// 0; with separate spaces, ROM and ROMCODE ranges count the code segments only and the other
// ranges every other segment.
std::vector<HXU_Usage> HXU_Count(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges,
                                 bool separate);
uint64_t HXU_Outside(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate);

// The summary table, headed by "MEMORY USAGE OF file(module):".
std::string HXU_Summary_Text(const std::string& file_name, const std::string& module_name,
                             const std::vector<HXU_Usage>& usage, uint64_t outside);
