// ps2.cpp: pass 2. The source file table and the cross-reference count outlive the pass: the
// listings read them after it.
#include "resolve/ps2.h"

#include <cstring>

#include "support/mem.h"

namespace {
struct PS2_State {
    char**   src_files = nullptr;
    int      src_file_count = 0;
    int      src_file_room = 0;
    uint32_t ixref_count = 0;  // records written to the work file
};
PS2_State ps2;
}  // namespace

void PS2_Initialize() {
    for (int k = 0; k < ps2.src_file_count; ++k) MEM_Free(ps2.src_files[k]);
    MEM_Free(ps2.src_files);
    ps2 = PS2_State{};
}

void PS2_Pass2() {}

int PS2_Src_File_Count() { return ps2.src_file_count; }

const char* PS2_Src_File_Name(int index) {
    return index >= 0 && index < ps2.src_file_count ? ps2.src_files[index] : "";
}

int PS2_Add_Src_File(const char* name) {
    for (int k = 0; k < ps2.src_file_count; ++k)
        if (strcmp(ps2.src_files[k], name) == 0) return k;
    if (ps2.src_file_count == ps2.src_file_room) {
        ps2.src_file_room += 10;
        ps2.src_files = static_cast<char**>(
            MEM_Realloc(ps2.src_files, ps2.src_file_room * static_cast<int32_t>(sizeof(char*))));
    }
    ps2.src_files[ps2.src_file_count] = MEM_Strdup(name);
    return ps2.src_file_count++;
}

uint32_t PS2_Ixref_Count() { return ps2.ixref_count; }

void PS2_Pack_Ixref(uint8_t record[PS2_IXREF_REC_SIZE], uint32_t symbol, uint32_t module, bool defining) {
    uint32_t module_word = (module & 0x7FFFu) | (defining ? 0x8000u : 0u);
    uint32_t module_high = module >> 15;
    memset(record, 0, PS2_IXREF_REC_SIZE);
    for (int k = 0; k < 4; ++k) record[k] = static_cast<uint8_t>(symbol >> (8 * k));
    record[8] = static_cast<uint8_t>(module_word);
    record[9] = static_cast<uint8_t>(module_word >> 8);
    record[10] = static_cast<uint8_t>(module_high);
    record[11] = static_cast<uint8_t>(module_high >> 8);
}

void PS2_Unpack_Ixref(const uint8_t record[PS2_IXREF_REC_SIZE], uint32_t* symbol, uint32_t* module, bool* defining) {
    *symbol = 0;
    for (int k = 0; k < 4; ++k) *symbol |= static_cast<uint32_t>(record[k]) << (8 * k);
    uint32_t module_word = record[8] | static_cast<uint32_t>(record[9]) << 8;
    uint32_t module_high = record[10] | static_cast<uint32_t>(record[11]) << 8;
    *defining = (module_word & 0x8000u) != 0;
    *module = (module_word & 0x7FFFu) | module_high << 15;
}
