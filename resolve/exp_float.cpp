// exp_float.cpp: a finite non-zero operand is unpacked to sign, exponent and integer significand
// (value = significand * 2^exponent); each operation computes its result exactly, or with a sticky
// bit standing for everything below the kept bits, and one rounding step packs it again.
#include "resolve/exp_float.h"

#include <algorithm>
#include <bit>

#include "resolve/exp_tree.h"

namespace {
constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t EXPONENT = 0x7F800000u;
constexpr uint32_t FRACTION = 0x007FFFFFu;
constexpr uint32_t HIDDEN = 0x00800000u;
constexpr uint32_t QUIET = 0x00400000u;
constexpr uint32_t INFINITE = 0x7F800000u;
constexpr uint32_t DEFAULT_NAN = 0x7FC00000u;  // invalid operations: inf - inf, 0 * inf, 0 / 0
constexpr int      MIN_EXPONENT = -149;        // weight of the lowest bit of a subnormal
constexpr int      ADD_GUARD = 38;             // 24 + 38 bits still fit a 64-bit sum

struct Unpacked {
    uint32_t sign;
    int32_t  exponent;
    uint64_t significand;
};

bool Is_Nan(uint32_t b) { return (b & EXPONENT) == EXPONENT && (b & FRACTION) != 0; }
bool Is_Inf(uint32_t b) { return (b & ~SIGN) == INFINITE; }
int  Top_Bit(uint64_t v) { return 63 - std::countl_zero(v); }

uint32_t Nan_Of(uint32_t a, uint32_t b) { return (Is_Nan(a) ? a : b) | QUIET; }

Unpacked Unpack(uint32_t b) {
    uint32_t biased = (b >> 23) & 0xFF;
    if (biased == 0) return {b & SIGN, MIN_EXPONENT, b & FRACTION};
    return {b & SIGN, static_cast<int32_t>(biased) - 150, (b & FRACTION) | HIDDEN};
}

// A subnormal's significand moved up to 24 bits, so that quotients keep their precision.
Unpacked Normalized(Unpacked u) {
    int up = 23 - Top_Bit(u.significand);
    return {u.sign, u.exponent - up, u.significand << up};
}

// significand >> shift (shift >= 1), rounded to nearest, ties to even; sticky stands for non-zero
// bits below the significand itself.
uint64_t Shift_Round(uint64_t significand, int shift, bool sticky) {
    if (shift > 64) return 0;  // below half of the lowest kept bit
    uint64_t kept = shift == 64 ? 0 : significand >> shift;
    uint64_t rest = shift == 64 ? significand : significand & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
    return kept;
}

// Packs sign * significand * 2^exponent. A sticky bit is only given with enough low bits that
// the shift is positive.
uint32_t Round_Pack(uint32_t sign, int32_t exponent, uint64_t significand, bool sticky, bool* overflow) {
    if (significand == 0) return sign;
    int      shift = std::max(Top_Bit(significand) - 23, MIN_EXPONENT - exponent);
    uint64_t m = shift > 0 ? Shift_Round(significand, shift, sticky) : significand << -shift;
    int32_t  weight = exponent + shift;  // of the lowest bit of m
    if (m == (uint64_t{1} << 24)) {      // rounding carried into a new top bit
        m >>= 1;
        ++weight;
    }
    int32_t biased = m >= HIDDEN ? weight + 150 : 0;
    if (biased >= 255) {
        *overflow = true;
        return sign | INFINITE;
    }
    return sign | static_cast<uint32_t>(biased) << 23 | (static_cast<uint32_t>(m) & FRACTION);
}

// The operand of the smaller exponent is aligned to the larger one, keeping ADD_GUARD bits below
// the larger one's significand; what falls off further down survives as a sticky lowest bit,
// which is enough for correct rounding since the sum keeps at least 60 bits then.
uint32_t Add_Finite(Unpacked x, Unpacked y, bool* overflow) {
    if (x.exponent < y.exponent) std::swap(x, y);
    int      distance = x.exponent - y.exponent;
    uint64_t mx = x.significand << ADD_GUARD;
    uint64_t my;
    if (distance <= ADD_GUARD) {
        my = y.significand << (ADD_GUARD - distance);
    } else if (distance - ADD_GUARD >= 32) {
        my = 1;
    } else {
        int s = distance - ADD_GUARD;
        my = (y.significand >> s) | ((y.significand & ((uint64_t{1} << s) - 1)) != 0 ? 1 : 0);
    }
    int32_t exponent = x.exponent - ADD_GUARD;
    if (x.sign == y.sign) return Round_Pack(x.sign, exponent, mx + my, false, overflow);
    if (mx == my) return 0;  // an exact zero difference is +0 when rounding to nearest
    if (mx > my) return Round_Pack(x.sign, exponent, mx - my, false, overflow);
    return Round_Pack(y.sign, exponent, my - mx, false, overflow);
}
}  // namespace

bool EXP_Float_Is_Zero(uint32_t bits) { return (bits & ~SIGN) == 0; }

uint32_t EXP_Float_Add(uint32_t a, uint32_t b, bool* overflow) {
    *overflow = false;
    if (Is_Nan(a) || Is_Nan(b)) return Nan_Of(a, b);
    if (Is_Inf(a)) return Is_Inf(b) && (a ^ b) == SIGN ? DEFAULT_NAN : a;
    if (Is_Inf(b)) return b;
    if (EXP_Float_Is_Zero(a)) return EXP_Float_Is_Zero(b) ? (a & b) : b;  // -0 only from -0 + -0
    if (EXP_Float_Is_Zero(b)) return a;
    return Add_Finite(Unpack(a), Unpack(b), overflow);
}

uint32_t EXP_Float_Sub(uint32_t a, uint32_t b, bool* overflow) {
    if (Is_Nan(b)) return EXP_Float_Add(a, b, overflow);  // keeps the NaN as it was
    return EXP_Float_Add(a, b ^ SIGN, overflow);
}

uint32_t EXP_Float_Mul(uint32_t a, uint32_t b, bool* overflow) {
    *overflow = false;
    if (Is_Nan(a) || Is_Nan(b)) return Nan_Of(a, b);
    uint32_t sign = (a ^ b) & SIGN;
    bool     has_zero = EXP_Float_Is_Zero(a) || EXP_Float_Is_Zero(b);
    if (Is_Inf(a) || Is_Inf(b)) return has_zero ? DEFAULT_NAN : sign | INFINITE;
    if (has_zero) return sign;
    Unpacked x = Unpack(a);
    Unpacked y = Unpack(b);
    return Round_Pack(sign, x.exponent + y.exponent, x.significand * y.significand, false, overflow);
}

// Both significands normalised to 24 bits and the dividend moved up by 40 give a quotient of 40 or
// 41 bits; the remainder becomes the sticky bit.
uint32_t EXP_Float_Div(uint32_t a, uint32_t b, bool* overflow) {
    *overflow = false;
    if (Is_Nan(a) || Is_Nan(b)) return Nan_Of(a, b);
    uint32_t sign = (a ^ b) & SIGN;
    if (Is_Inf(a)) return Is_Inf(b) ? DEFAULT_NAN : sign | INFINITE;
    if (Is_Inf(b)) return sign;
    if (EXP_Float_Is_Zero(b)) return EXP_Float_Is_Zero(a) ? DEFAULT_NAN : sign | INFINITE;
    if (EXP_Float_Is_Zero(a)) return sign;
    Unpacked x = Normalized(Unpack(a));
    Unpacked y = Normalized(Unpack(b));
    uint64_t dividend = x.significand << 40;
    uint64_t quotient = dividend / y.significand;
    bool     sticky = dividend % y.significand != 0;
    return Round_Pack(sign, x.exponent - 40 - y.exponent, quotient, sticky, overflow);
}

uint32_t EXP_Int_To_Float(int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    uint32_t sign = value < 0 ? SIGN : 0;
    uint32_t magnitude = value < 0 ? 0u - bits : bits;  // also right for the most negative value
    bool     overflow = false;                           // 2^31 is far inside the range
    return Round_Pack(sign, 0, magnitude, false, &overflow);
}

// A magnitude of 2^31 or more, an infinity and a NaN have no integer; they give the most negative
// one, which is also the exact result for -2^31.
int32_t EXP_Float_To_Int(uint32_t bits) {
    int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFF);
    if (biased < 127) return 0;
    int power = biased - 127;
    if (power >= 31) return INT32_MIN;
    uint32_t m = (bits & FRACTION) | HIDDEN;
    uint32_t magnitude = power >= 23 ? m << (power - 23) : m >> (23 - power);
    return (bits & SIGN) != 0 ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}
