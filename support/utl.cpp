// utl.cpp: the formatter interprets the format itself, so no outside text ever reaches the C
// library's printf family, and every write is bounded by the caller's room.
#include "support/utl.h"

#include <cstring>

namespace {

// len counts the characters of the whole text, also those that found no room, so it gives the
// length to report and may exceed cap.
struct Out {
    char*  buf;
    size_t cap;
    size_t len = 0;
    void Put(char c) {
        // The last place is kept for the terminator: with cap 4, "abcde" stores "abc" and len
        // becomes 5. With cap 0 nothing is stored.
        if (len + 1 < cap) buf[len] = c;
        ++len;
    }
    void Put_N(const char* s, size_t n) {
        for (size_t k = 0; k < n; ++k) Put(s[k]);
    }
    void Pad(char c, int n) {
        for (int k = 0; k < n; ++k) Put(c);
    }
};

struct Directive {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    int  width = 0;
    // Negative means no precision was given, which differs from 0.
    int  precision = -1;
};

// Once the arguments run out, used stays put and an empty argument comes back, so a number prints
// as 0 and %s as "(null)".
const UTL_Arg* Next_Arg(const UTL_Arg* args, int nargs, int* used) {
    static const UTL_Arg none;
    if (*used >= nargs) return &none;
    return &args[(*used)++];
}

int Int_Of(const UTL_Arg* a) {
    if (a->kind != UTL_Arg::INT) return 0;
    return static_cast<int>(static_cast<uint32_t>(a->i));
}

// Digits of v in the given base, most significant first, into digits; returns their count.
int Digits(uint32_t v, unsigned base, bool upper, char* digits) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char        tmp[16];
    int         n = 0;
    // Runs at least once, so 0 yields the digit "0". The longest result is 11 octal digits, within
    // the 16 places.
    do {
        tmp[n++] = set[v % base];
        v /= base;
    } while (v != 0);
    for (int k = 0; k < n; ++k) digits[k] = tmp[n - 1 - k];
    return n;
}

void Put_Number(Out& out, const Directive& dir, char conv, const UTL_Arg* a) {
    uint32_t raw = a->kind == UTL_Arg::INT ? static_cast<uint32_t>(a->i) : 0;
    bool     negative = false;
    uint32_t magnitude = raw;
    if (conv == 'd' || conv == 'i') {
        int32_t v = static_cast<int32_t>(raw);
        negative = v < 0;
        // Negating as unsigned avoids overflow: the lowest value, -2147483648, gets the magnitude
        // 2147483648.
        magnitude = negative ? 0u - raw : raw;
    }
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    char     digits[16];
    int      nd = Digits(magnitude, base, conv == 'X', digits);
    // A precision of 0 prints the value 0 with no digits, as printf does.
    if (dir.precision == 0 && magnitude == 0) nd = 0;
    int zeros = dir.precision > nd ? dir.precision - nd : 0;
    char sign = negative ? '-' : (conv == 'd' || conv == 'i') && dir.plus ? '+'
              : (conv == 'd' || conv == 'i') && dir.space ? ' ' : 0;
    const char* prefix = "";
    if (dir.alt && magnitude != 0 && base == 16) prefix = conv == 'X' ? "0X" : "0x";
    // Octal gets a "0" only when no zero leads already: 8 becomes "010", while 0 stays "0".
    if (dir.alt && base == 8 && zeros == 0 && (nd == 0 || digits[0] != '0')) prefix = "0";
    int body = (sign ? 1 : 0) + static_cast<int>(strlen(prefix)) + zeros + nd;
    int pad = dir.width > body ? dir.width - body : 0;
    // A precision turns the zero flag off, so the padding is blanks: "%08.3d" of -5 has two zeros
    // and a body of 4, giving four blanks and "-005".
    if (!dir.left && !(dir.zero && dir.precision < 0)) out.Pad(' ', pad);
    if (sign) out.Put(sign);
    out.Put_N(prefix, strlen(prefix));
    // Zero padding goes after sign and prefix: "%#06x" of 255 gives "0x00ff".
    if (!dir.left && dir.zero && dir.precision < 0) out.Pad('0', pad);
    out.Pad('0', zeros);
    out.Put_N(digits, static_cast<size_t>(nd));
    if (dir.left) out.Pad(' ', pad);
}

void Put_String(Out& out, const Directive& dir, const char* s) {
    size_t n = strlen(s);
    // Precision cuts before the padding is worked out: "%-6.3s" of "linker" gives "lin" and three
    // blanks. The text needs its terminator even so, because strlen reads all of it.
    if (dir.precision >= 0 && n > static_cast<size_t>(dir.precision)) n = static_cast<size_t>(dir.precision);
    int pad = dir.width > static_cast<int>(n) ? dir.width - static_cast<int>(n) : 0;
    if (!dir.left) out.Pad(' ', pad);
    out.Put_N(s, n);
    if (dir.left) out.Pad(' ', pad);
}

// Returns the place of the conversion character, which may be the terminator. Each "*" takes an
// argument, width before precision, ahead of the value itself.
const char* Parse_Directive(const char* p, Directive& dir, const UTL_Arg* args, int nargs, int* used) {
    for (;; ++p) {
        if (*p == '-') dir.left = true;
        else if (*p == '0') dir.zero = true;
        else if (*p == '+') dir.plus = true;
        else if (*p == ' ') dir.space = true;
        else if (*p == '#') dir.alt = true;
        else break;
    }
    if (*p == '*') {
        dir.width = Int_Of(Next_Arg(args, nargs, used));
        if (dir.width < 0) { dir.left = true; dir.width = -dir.width; }
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') dir.width = dir.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        ++p;
        dir.precision = 0;
        if (*p == '*') {
            // A negative value here counts as no precision, since the users of the directive test
            // for it below 0.
            dir.precision = Int_Of(Next_Arg(args, nargs, used));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') dir.precision = dir.precision * 10 + (*p++ - '0');
        }
    }
    while (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') ++p;
    return p;
}

}  // namespace

size_t UTL_Format(char* out_buf, size_t cap, const char* format, const UTL_Arg* args, int nargs) {
    Out out{out_buf, cap};
    int used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') { out.Put(*p); continue; }
        const char* start = p;
        Directive        dir;
        p = Parse_Directive(p + 1, dir, args, nargs, &used);
        char conv = *p;
        // A directive cut off by the end of the format is written as it stands. The loop must stop
        // here, as its ++p would step past the terminator.
        if (conv == '\0') { out.Put_N(start, strlen(start)); break; }
        if (conv == '%') { out.Put('%'); continue; }
        if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
            Put_Number(out, dir, conv, Next_Arg(args, nargs, &used));
        } else if (conv == 's') {
            const UTL_Arg* a = Next_Arg(args, nargs, &used);
            Put_String(out, dir, a->kind == UTL_Arg::STR && a->s != nullptr ? a->s : "(null)");
        } else if (conv == 'c') {
            // a NUL character is written like any other, as printf does
            char c = static_cast<char>(Int_Of(Next_Arg(args, nargs, &used)));
            int  pad = dir.width > 1 ? dir.width - 1 : 0;
            if (!dir.left) out.Pad(' ', pad);
            out.Put(c);
            if (dir.left) out.Pad(' ', pad);
        } else {
            // An unknown conversion is copied from its "%" on and takes no value argument.
            out.Put_N(start, static_cast<size_t>(p - start + 1));
        }
    }
    if (cap > 0) out_buf[out.len < cap ? out.len : cap - 1] = '\0';
    return out.len;
}

std::string UTL_Format_String(const char* format, const UTL_Arg* args, int nargs) {
    char   small[256];
    size_t n = UTL_Format(small, sizeof small, format, args, nargs);
    // A text of 255 characters still fits with its terminator; from 256 on, the first pass has
    // only measured it. Building by length keeps embedded NUL characters.
    if (n < sizeof small) return std::string(small, n);
    std::string big(n + 1, '\0');
    // The second pass reads the same arguments again, so their strings must still be alive and
    // unchanged.
    UTL_Format(big.data(), big.size(), format, args, nargs);
    big.resize(n);
    return big;
}

namespace {
// Sinks the element at a within positions up to e. It waits in slot n while larger children move
// up, and lands where no child should come after it.
void Sift(int a, int e, int n, UTL_Before before, UTL_Move move) {
    move(a, n);
    // Position 0 has itself and 1 as children, so element 0 is compared after being moved to n;
    // move must leave its source readable. From 1 on, the children are 2a and 2a + 1.
    int i = 2 * a;
    while (i <= e) {
        if (i < e && before(i, i + 1)) ++i;
        if (!before(n, i)) break;
        move(i, a);
        a = i;
        i = 2 * a;
    }
    move(n, a);
}
}  // namespace

void UTL_Heap_Sort(int n, UTL_Before before, UTL_Move move) {
    // Builds a heap with the last element in order at position 0: keys 2, 3, 1 become 3, 2, 1.
    for (int a = n / 2; a >= 0; --a) Sift(a, n - 1, n, before, move);
    for (int l = n - 1; l >= 1; --l) {
        // The top changes places with position l through slot n, then the shorter heap is
        // repaired: 3, 2, 1 becomes 1, 2, 3 and, after sifting, 2, 1, 3. Positions from l on are
        // final.
        move(0, n);
        move(l, 0);
        move(n, l);
        Sift(0, l - 1, n, before, move);
    }
}
