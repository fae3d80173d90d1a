// hexuse.cpp: the ranges of a link are read as the link reads them; the bytes used are counted by
// the linker's own usage functions (locate/usg), so this summary and the linker's agree.
#include "tools/common/hexuse.h"

#include "driver/err.h"
#include "driver/kelor.h"
#include "invocation/inv.h"
#include "support/utl.h"

namespace {
std::string Padded(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string Number(uint64_t n, size_t width) { return Padded(std::to_string(n), width, true); }

}  // namespace

std::string HXU_Percent(uint64_t used, uint64_t size) {
    uint64_t    hundredths = USG_Hundredths(used, size);
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2) cents.insert(0, 1, '0');
    return std::to_string(hundredths / 100) + "." + cents + "%";
}

bool HXU_Read_Ranges(const std::vector<std::string>& controls, std::vector<HXU_Range>* ranges, bool* separate) {
    KELOR_Start_Invocation_Tables();
    int32_t errors = ERR_Error_Count();
    // The linker's invocation begins with its file list; a stand-in input lets the controls stand
    // alone, and a command file that holds a whole invocation just adds its files after it.
    std::vector<std::string> words = {"kelor-hex", "LOCATED"};
    words.insert(words.end(), controls.begin(), controls.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    INV_Read_Invocation(static_cast<int>(words.size()), argv.data());
    // what the link's conclusion does to the memory map, and nothing else (no print file, no
    // checks of input names: the summary reads no input of the link)
    INV_Conclude_Memory_Map();
    INV_Check_Overlap();
    *ranges = USG_Map_Ranges();
    *separate = INV_Settings().INST;
    return ERR_Error_Count() == errors;
}

std::string HXU_Summary_Text(const std::string& file_name, const std::string& module_name,
                             const std::vector<HXU_Usage>& usage, uint64_t outside) {
    std::string text = UTL_Sprintf("MEMORY USAGE OF %s(%s):\n\n", file_name, module_name);
    text += Padded("MEMORY", 12, false) + Padded("RANGE", 20, false) + Padded("SIZE", 12, true) + Padded("USED", 12, true) +
            Padded("FREE", 12, true) + "  " + Padded("USED %", 8, true) + "\n";
    for (const HXU_Usage& u : usage) {
        text += Padded(USG_Control_Name(u.range.kind), 12, false);
        text += Padded(HEX_Range_Text(u.range.start, u.range.end), 20, false);
        text += Number(u.size, 12) + Number(u.used, 12) + Number(u.size - u.used, 12) + "  " +
                Padded(HXU_Percent(u.used, u.size), 8, true);
        text += "\n";
    }
    if (outside > 0) text += "\nOUTSIDE THE RANGES:  " + std::to_string(outside) + " BYTES\n";
    return text;
}
