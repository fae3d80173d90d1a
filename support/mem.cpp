// mem.cpp: a thin layer over the C heap whose only job is to turn failure into a fatal message.
#include "support/mem.h"

#include <cstdlib>
#include <cstring>

#include "support/sys.h"

namespace {
const SYS_Msg_Entry mem_messages[] = {
    {0x4000, "Cannot allocate memory block of size %d"},
    {0x4001, "Cannot reallocate memory block to size %d"},
    {SYS_TABLE_END, nullptr},
};

const char* Title(unsigned msg_class) {
    switch (msg_class) {
        case SYS_CLASS_FATAL: return "FATAL MEMORY ERROR";
        case SYS_CLASS_WARNING: return "MEMORY WARNING";
        case SYS_CLASS_MESSAGE: return "MEMORY MESSAGE";
        default: return "MEMORY ERROR";
    }
}

bool MEM_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    const SYS_Msg_Entry* e = SYS_Find_Msg(code, mem_messages);
    if (e == nullptr) {
        SYS_Print(stream, "\n\nINTERNAL ERROR: Unknown error %d in memory manager\n", code & 0x0FFF);
        SYS_Exit(1);
    }
    SYS_Print(stream, "\n\n%s %d: ", Title(msg_class), code & 0x0FFF);
    SYS_Write_Formatted(stream, e->text, args, nargs);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}
}  // namespace

void MEM_Start() { SYS_Set_Handler(0x4000, MEM_Handler); }

void* MEM_Alloc(int32_t size) {
    if (size == 0) return nullptr;
    void* p = size > 0 ? malloc(static_cast<size_t>(size)) : nullptr;
    if (p == nullptr) SYS_Fatal(0x4000, size);
    return p;
}

void* MEM_Realloc(void* block, int32_t size) {
    if (block == nullptr) return MEM_Alloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* p = size > 0 ? realloc(block, static_cast<size_t>(size)) : nullptr;
    if (p == nullptr) SYS_Fatal(0x4001, size);
    return p;
}

void MEM_Free(void* block) { free(block); }

char* MEM_Strdup(const char* text) {
    size_t n = strlen(text) + 1;
    char*  p = static_cast<char*>(MEM_Alloc(static_cast<int32_t>(n)));
    memcpy(p, text, n);
    return p;
}
