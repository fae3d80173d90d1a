// mem.cpp: a thin layer over the C heap whose only job is to turn failure into a fatal message.
#include "support/mem.h"

#include <cstdlib>
#include <cstring>

#include "support/iom.h"
#include "support/sys.h"

namespace {
const SYS_Msg_Entry mem_messages[] = {
    {0x4000, "Cannot allocate memory block of size %d"},
    {0x4001, "Cannot reallocate memory block to size %d"},
    {SYS_TABLE_END, nullptr},
};

const SYS_Titles mem_titles = {"FATAL MEMORY ERROR", "MEMORY ERROR", "MEMORY WARNING", "MEMORY MESSAGE"};

bool MEM_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    return SYS_Library_Message(stream, code, msg_class, args, nargs, mem_messages, mem_titles,
                               "\n\nINTERNAL ERROR: Unknown error %d in memory manager\n");
}
}  // namespace

void MEM_Start() { SYS_Set_Handler(0x4000, MEM_Handler); }

void* MEM_Alloc(int32_t size) {
    if (size == 0) return nullptr;
    // A negative size skips malloc, since the cast would turn it into a huge request; the null
    // then takes the same fatal path, with the negative size in the message.
    void* p = size > 0 ? malloc(static_cast<size_t>(size)) : nullptr;
    if (p == nullptr) SYS_Fatal(0x4000, size);
    return p;
}

void* MEM_Realloc(void* block, int32_t size) {
    if (block == nullptr) return MEM_Alloc(size);
    // Freed here because what realloc does with size 0 varies between C libraries; this null is a
    // result, not a failure.
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* p = size > 0 ? realloc(block, static_cast<size_t>(size)) : nullptr;
    if (p == nullptr) SYS_Fatal(0x4001, size);
    return p;
}

// Blocks from malloc, realloc and aligned_alloc all go back through free, so one release serves
// them all.
void MEM_Free(void* block) { free(block); }

void* MEM_Alloc_Large(size_t size) {
    // Rounds up to a multiple of the alignment: 3 MB gives 4 MB, exactly 2 MB stays, and 0 becomes
    // one page below.
    size_t whole = (size + MEM_LARGE_PAGE - 1) / MEM_LARGE_PAGE * MEM_LARGE_PAGE;
    if (whole == 0) whole = MEM_LARGE_PAGE;
    // The largest block is 1023 pages, as 1024 would be 0x80000000. The message reports the
    // rounded size.
    void* p = whole <= 0x7FFFFFFF ? aligned_alloc(MEM_LARGE_PAGE, whole) : nullptr;
    if (p == nullptr) SYS_Fatal(0x4000, static_cast<int64_t>(whole));
    IOM_Prefer_Large_Pages(p, whole);
    return p;
}

void MEM_Reserve(std::string& text, size_t size) {
    try {
        text.reserve(size);
    } catch (const std::bad_alloc&) {
        SYS_Fatal(0x4001, static_cast<int64_t>(size));
    }
}

void MEM_Guarded(void (*body)(void*), void* context) {
    try {
        body(context);
    } catch (const std::bad_alloc&) {
        // reported once the failed request's frames are gone: what it held is free again
        SYS_Fatal(0x4000, 0);
    }
}

char* MEM_Strdup(const char* text) {
    // Counts the terminator, so "abc" takes 4 bytes and an empty text still gets a block of 1, not
    // null.
    size_t n = strlen(text) + 1;
    char*  p = static_cast<char*>(MEM_Alloc(static_cast<int32_t>(n)));
    memcpy(p, text, n);
    return p;
}
