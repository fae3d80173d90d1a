// hexuse.cpp: overlay segments share addresses and register space lies inside RAM in the default
// map, so bytes are counted as the union of the segments' address intervals, never as a sum of
// segment sizes: a byte that two segments share is one byte used.
#include "tools/common/hexuse.h"

#include <algorithm>

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "omf96/o96util.h"
#include "print/prt.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
struct Interval {
    uint64_t first, last;  // inclusive
};
using Intervals = std::vector<Interval>;

// The order of the summary's rows: as the range controls are usually written.
const int kind_order[] = {M96_ROM, M96_ROM_C, M96_ROM_D, M96_RAM, M96_REGISTER};

void Start_Invocation_Tables() {
    SYS_Set_Handler(0x0000, KELOR_SYS_system_handler);
    SYS_Set_Handler(0x9000, KELOR_SYS_error_handler);
    MOD_Initialize();
    FIL_Initialize();
    IDN_Initialize();
    PRT_Initialize();
    M96_Initialize();
    MDL_Initialize();
    INV_Initialize();
    LIB_Initialize();
}

// What the link's conclusion does to the memory map, and nothing else (no print file, no checks
// of input names: the summary reads no input of the link).
void Conclude_Map() {
    if (!INV_Given(INV_ID_MODEL)) MDL_Select(MDL_Pending_Id());
    MDL_Conclude();
    bool rom = INV_Given(INV_ID_ROM) || INV_Given(INV_ID_ROMCODE) || INV_Given(INV_ID_ROMDATA);
    M96_Install_Default_Map(rom, INV_Given(INV_ID_RAM), INV_Given(INV_ID_REGISTERS), FIL_Stack_Module());
    if (M96_Overlap_Flag() && !INV_Given(INV_ID_INST)) SYS_Fatal(MSG_F223);
}

void Collect_Ranges(std::vector<HXU_Range>* ranges) {
    ranges->clear();
    for (int kind : kind_order)
        for (M96_First_Free(kind); !M96_Free_At_End(); M96_Set_Next_Free())
            ranges->push_back(HXU_Range{kind, M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr()});
}

bool Code_Side_Type(uint8_t seg_id) { return M96_Type_Kind(seg_id & SEG_TYPE_MASK) == M96_ROM_C; }
bool Code_Side_Range(int kind) { return kind == M96_ROM || kind == M96_ROM_C; }

Intervals Merged(Intervals list) {
    std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.first < b.first; });
    Intervals out;
    for (const Interval& i : list) {
        if (!out.empty() && i.first <= out.back().last + 1) out.back().last = std::max(out.back().last, i.last);
        else out.push_back(i);
    }
    return out;
}

// The occupied intervals of one side (every segment when the spaces are not separate).
Intervals Occupied(const std::vector<HXI_Segment>& segments, bool separate, bool code_side) {
    Intervals list;
    for (const HXI_Segment& s : segments) {
        if (s.size == 0 || M96_Type_Kind(s.seg_id & SEG_TYPE_MASK) == M96_NO_KIND) continue;
        if (separate && Code_Side_Type(s.seg_id) != code_side) continue;
        list.push_back(Interval{s.base, static_cast<uint64_t>(s.base) + s.size - 1});
    }
    return Merged(list);
}

uint64_t Covered(const Intervals& merged, const Interval& window) {
    uint64_t n = 0;
    for (const Interval& i : merged) {
        uint64_t first = std::max(i.first, window.first), last = std::min(i.last, window.last);
        if (first <= last) n += last - first + 1;
    }
    return n;
}

std::string Padded(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string Number(uint64_t n, size_t width) { return Padded(std::to_string(n), width, true); }

// Two decimals, rounded: a small program in a large ROM still shows as more than nothing.
std::string Percent(uint64_t used, uint64_t size) {
    uint64_t hundredths = size == 0 ? 0 : (used * 10000 + size / 2) / size;
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2) cents.insert(0, 1, '0');
    return Padded(std::to_string(hundredths / 100) + "." + cents + "%", 8, true);
}
}  // namespace

bool HXU_Read_Ranges(const std::vector<std::string>& controls, std::vector<HXU_Range>* ranges, bool* separate) {
    Start_Invocation_Tables();
    int32_t errors = ERR_Error_Count();
    // The linker's invocation begins with its file list; a stand-in input lets the controls stand
    // alone, and a command file that holds a whole invocation just adds its files after it.
    std::vector<std::string> words = {"kelor-hex", "LOCATED"};
    words.insert(words.end(), controls.begin(), controls.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    INV_Read_Invocation(static_cast<int>(words.size()), argv.data());
    Conclude_Map();
    Collect_Ranges(ranges);
    *separate = INV_Settings().INST;
    return ERR_Error_Count() == errors;
}

const char* HXU_Control_Name(int kind) {
    switch (kind) {
        case M96_ROM: return "ROM";
        case M96_ROM_C: return "ROMCODE";
        case M96_ROM_D: return "ROMDATA";
        case M96_RAM: return "RAM";
        default: return "REGISTERS";
    }
}

std::vector<HXU_Usage> HXU_Count(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges,
                                 bool separate) {
    Intervals              code = Occupied(segments, separate, true), data = Occupied(segments, separate, false);
    std::vector<HXU_Usage> out;
    for (const HXU_Range& r : ranges) {
        const Intervals& side = separate && !Code_Side_Range(r.kind) ? data : code;
        uint64_t         size = static_cast<uint64_t>(r.end) - r.start + 1;
        out.push_back(HXU_Usage{r, size, Covered(side, Interval{r.start, r.end})});
    }
    return out;
}

uint64_t HXU_Outside(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate) {
    uint64_t outside = 0;
    for (bool code_side : {true, false}) {
        if (!separate && !code_side) break;  // one space: the code side holds every segment
        Intervals windows;
        for (const HXU_Range& r : ranges)
            if (!separate || Code_Side_Range(r.kind) == code_side) windows.push_back(Interval{r.start, r.end});
        windows = Merged(windows);
        for (const Interval& i : Occupied(segments, separate, code_side))
            outside += (i.last - i.first + 1) - Covered(windows, i);
    }
    return outside;
}

std::string HXU_Summary_Text(const std::string& file_name, const std::string& module_name,
                             const std::vector<HXU_Usage>& usage, uint64_t outside) {
    std::string text = UTL_Sprintf("MEMORY USAGE OF %s(%s):\n\n", file_name, module_name);
    text += Padded("MEMORY", 12, false) + Padded("RANGE", 20, false) + Padded("SIZE", 12, true) + Padded("USED", 12, true) +
            Padded("FREE", 12, true) + "  " + Padded("USED %", 8, true) + "\n";
    for (const HXU_Usage& u : usage) {
        text += Padded(HXU_Control_Name(u.range.kind), 12, false);
        text += Padded(HEX_Range_Text(u.range.start, u.range.end), 20, false);
        text += Number(u.size, 12) + Number(u.used, 12) + Number(u.size - u.used, 12) + "  " + Percent(u.used, u.size);
        text += "\n";
    }
    if (outside > 0) text += "\nOUTSIDE THE RANGES:  " + std::to_string(outside) + " BYTES\n";
    return text;
}
