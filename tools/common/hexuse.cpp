// hexuse.cpp: the ranges of a link are read as the link reads them; the bytes used are counted by
// the linker's own usage functions (locate/usg), so this summary and the linker's agree.
#include "tools/common/hexuse.h"

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "print/prt.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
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

std::string Padded(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string Number(uint64_t n, size_t width) { return Padded(std::to_string(n), width, true); }

std::string Percent(uint64_t used, uint64_t size) {
    uint64_t hundredths = USG_Hundredths(used, size);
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
    *ranges = USG_Map_Ranges();
    *separate = INV_Settings().INST;
    return ERR_Error_Count() == errors;
}

const char* HXU_Control_Name(int kind) { return USG_Control_Name(kind); }

std::vector<HXU_Usage> HXU_Count(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges,
                                 bool separate) {
    return USG_Count(segments, ranges, separate);
}

uint64_t HXU_Outside(const std::vector<HXI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate) {
    return USG_Outside(segments, ranges, separate);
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
