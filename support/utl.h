// utl.h: small helpers with no knowledge of linking: the one sorting routine of the program and the
// bounded, type-checked formatter behind every printf-style text (messages, print file).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// One argument of a printf-style text. Arguments carry their kind, so a conversion that does not
// fit its argument prints something harmless instead of reading the wrong thing.
struct UTL_Arg {
    enum Kind : uint8_t { NONE, INT, STR };
    Kind        kind = NONE;
    int64_t     i = 0;
    const char* s = nullptr;
    UTL_Arg() = default;
    UTL_Arg(const char* text) : kind(STR), s(text) {}
    UTL_Arg(std::nullptr_t) : kind(STR), s(nullptr) {}
    UTL_Arg(char* text) : kind(STR), s(text) {}
    UTL_Arg(const std::string& text) : kind(STR), s(text.c_str()) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    UTL_Arg(T v) : kind(INT), i(static_cast<int64_t>(v)) {}
};

// Formats like snprintf for the conversions d i u x X o c s % with the flags "-0+ #", a width and a
// precision (numbers or "*") and the length modifiers h hh l ll z (integers are 32-bit values:
// %d prints the low 32 bits signed, %u %x %X %o unsigned). Writes at most cap - 1 characters and
// a terminator; returns the length the whole text would have.
size_t UTL_Format(char* out, size_t cap, const char* format, const UTL_Arg* args, int nargs);

// The whole formatted text as a string (no length limit).
std::string UTL_Format_String(const char* format, const UTL_Arg* args, int nargs);
template <class... A>
std::string UTL_Sprintf(const char* format, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    return UTL_Format_String(format, args, static_cast<int>(sizeof...(A)));
}

// Heap sort over positions 0..n-1 with position n as the caller's temporary slot. The exact order
// of before/move calls is fixed: the sort is not stable and callers' orders of equal keys follow
// from it. before(i, j) is true when element i belongs before element j.
using UTL_Before = bool (*)(int i, int j);
using UTL_Move   = void (*)(int from, int to);
void UTL_Heap_Sort(int n, UTL_Before before, UTL_Move move);

// Asks for the memory of [at, at + bytes) ahead of its use, so that waiting for it overlaps with
// other work; changes nothing. The tables of a big link are walked in an order their memory does
// not follow.
inline void UTL_Prefetch(const void* at, size_t bytes) {
#if defined(__GNUC__)
    constexpr uintptr_t line = 64;
    uintptr_t           first = reinterpret_cast<uintptr_t>(at) & ~(line - 1);
    uintptr_t           end = reinterpret_cast<uintptr_t>(at) + (bytes > 0 ? bytes : 1);
    for (uintptr_t p = first; p < end; p += line) __builtin_prefetch(reinterpret_cast<const void*>(p));
#else
    (void)at;
    (void)bytes;
#endif
}
