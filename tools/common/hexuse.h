// hexuse.h: the memory usage summary of a located module: per range of the link's memory map,
// the bytes its segments occupy, the bytes left free and the share used. The ranges are read with
// the linker's own invocation reader and range controls, so the command file of a link gives the
// ranges that link used, its default ranges included.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "locate/usg.h"
#include "tools/common/hexin.h"

// The linker's own records: the numbers are those of the linker's usage summary.
using HXU_Range = USG_Range;
using HXU_Usage = USG_Usage;

// Reads controls in the linker's syntax (ROM(2000H-0FFFFH), RAM(...), REGISTERS(...), MODEL(...),
// INST, -f FILE, and whatever else a link's invocation holds) and concludes the memory map as the
// link does. *separate is set under INST (code and data in separate address spaces). A mistake is
// the linker's own message; a fatal one ends the run, and false means an error was reported.
bool HXU_Read_Ranges(const std::vector<std::string>& controls, std::vector<HXU_Range>* ranges, bool* separate);

// The ranges' names and the counts of a module's segments are the linker's own (USG_Control_Name,
// USG_Count and USG_Outside in locate/usg.h).

std::string HXU_Percent(uint64_t used, uint64_t size);  // "1.91%": two decimals, rounded half up

// The summary table, headed by "MEMORY USAGE OF file(module):".
std::string HXU_Summary_Text(const std::string& file_name, const std::string& module_name,
                             const std::vector<HXU_Usage>& usage, uint64_t outside);
