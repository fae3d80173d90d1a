// mem.h: all dynamic memory. None of these returns a failure: exhaustion is a fatal message of
// the memory manager's own type (0x4000) and ends the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

void  MEM_Start();                              // registers the memory manager's message handler
void* MEM_Alloc(int32_t size);                  // size 0: null, nothing allocated
void* MEM_Realloc(void* block, int32_t size);   // null block: as MEM_Alloc; size 0: frees, null
void  MEM_Free(void* block);                    // null is ignored
char* MEM_Strdup(const char* text);
// Room for size characters in a text of the standard library; a refusal is the fatal message of
// a resize (0x4001) with that size, as for MEM_Realloc.
void  MEM_Reserve(std::string& text, size_t size);
// Runs body(context). Storage that the standard library could not get (std::bad_alloc) ends the
// run with the memory manager's fatal message, as MEM_Alloc's own refusal does; the library does
// not say how much it asked for, so the size in the message is 0.
void  MEM_Guarded(void (*body)(void*), void* context);
// A block for a big table reached in no order its memory follows (the identifier nodes and their
// index): whole large pages, which the system is asked to map as such, so that far fewer address
// translations miss. Its contents are undefined; release it with MEM_Free.
constexpr size_t MEM_LARGE_PAGE = 2 * 1024 * 1024;
void* MEM_Alloc_Large(size_t size);             // rounded up to whole large pages

// A value-initialised record of a plain type, from MEM_Alloc; release it with MEM_Free.
template <class T>
T* MEM_New() {
    static_assert(std::is_trivially_destructible_v<T>, "records are plain");
    return new (MEM_Alloc(static_cast<int32_t>(sizeof(T)))) T{};
}
// An array of n value-initialised records (n may be 0: null).
template <class T>
T* MEM_New_Array(int32_t n) {
    static_assert(std::is_trivially_destructible_v<T>, "records are plain");
    if (n <= 0) return nullptr;
    T* p = static_cast<T*>(MEM_Alloc(static_cast<int32_t>(sizeof(T)) * n));
    for (int32_t k = 0; k < n; ++k) new (p + k) T{};
    return p;
}
