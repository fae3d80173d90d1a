// Single-precision arithmetic done in integers, checked bit for bit against the host's IEEE 754
// float (round to nearest, ties to even) over edge operands and many random ones. A NaN result
// only has to be a NaN: payloads may differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resolve/exp_float.h"
#include "resolve/exp_tree.h"
#include "support/utl.h"

namespace {
float To_Host(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t To_Bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}
bool Is_Nan(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0; }
bool Is_Finite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

struct Float_Op {
    const char* name;
    uint32_t (*ours)(uint32_t, uint32_t, bool*);
    float (*host)(float, float);
};
const Float_Op float_ops[] = {
    {"add", EXP_Float_Add, [](float a, float b) { return a + b; }},
    {"sub", EXP_Float_Sub, [](float a, float b) { return a - b; }},
    {"mul", EXP_Float_Mul, [](float a, float b) { return a * b; }},
    {"div", EXP_Float_Div, [](float a, float b) { return a / b; }},
};

// Returns an empty text when ours agrees with the host, else a description of the difference.
std::string Compare(const Float_Op& op, uint32_t a, uint32_t b) {
    bool     overflow = true;
    uint32_t got = op.ours(a, b, &overflow);
    uint32_t want = To_Bits(op.host(To_Host(a), To_Host(b)));
    bool     want_overflow = !Is_Finite(want) && !Is_Nan(want) && Is_Finite(a) && Is_Finite(b) &&
                         !(op.ours == EXP_Float_Div && EXP_Float_Is_Zero(b));
    bool same = Is_Nan(want) ? Is_Nan(got) : got == want;
    if (same && overflow == want_overflow) return std::string();
    return UTL_Sprintf("%s(%08X, %08X): got %08X overflow %d, want %08X overflow %d", op.name, a, b, got,
                       overflow ? 1 : 0, want, want_overflow ? 1 : 0);
}

// Counts disagreements and keeps the first few for the failure message.
struct Tally {
    int         failures = 0;
    std::string first;
    void        Check(const Float_Op& op, uint32_t a, uint32_t b) {
        std::string diff = Compare(op, a, b);
        if (diff.empty()) return;
        if (++failures <= 5) first += diff + "\n";
    }
};

const uint32_t edge_operands[] = {
    0x00000000, 0x80000000,              // zeros
    0x00000001, 0x80000001, 0x00000002,  // smallest subnormals
    0x007FFFFF, 0x00400000, 0x00400001,  // largest and middle subnormals
    0x00800000, 0x80800000, 0x00800001,  // smallest normals
    0x3F800000, 0xBF800000, 0x3F800001, 0x3F7FFFFF,  // 1 and its neighbours
    0x3FC00000, 0x40000000, 0xC0000000, 0x40400000,  // 1.5, 2, -2, 3
    0x33800000, 0x34000000, 0x33000000,  // 2^-24, 2^-23, 2^-25: half and whole ulps of 1
    0x4B800000, 0x4B800001, 0x4B7FFFFF,  // around 2^24
    0x7F000000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7E800000,  // near the largest finite
    0x0C000000, 0x1F800000, 0x20000000,  // small values whose products are subnormal
    0x7F800000, 0xFF800000,              // infinities
    0x7FC00000, 0xFFC00001, 0x7F800001,  // quiet and signalling NaNs
};
}  // namespace

TEST(ExpFloat, EdgeOperandsAgreeWithIeee) {
    for (const Float_Op& op : float_ops) {
        Tally tally;
        for (uint32_t a : edge_operands)
            for (uint32_t b : edge_operands) tally.Check(op, a, b);
        EXPECT_EQ(tally.failures, 0) << tally.first;
    }
}

TEST(ExpFloat, RandomPatternsAgreeWithIeee) {
    std::mt19937 rng(0x96);
    for (const Float_Op& op : float_ops) {
        Tally tally;
        for (int k = 0; k < 200000; ++k) tally.Check(op, rng(), rng());
        EXPECT_EQ(tally.failures, 0) << tally.first;
    }
}

// Operands of nearby magnitude, so that sums cancel, products and quotients stay in range, and the
// low bits decide the rounding.
TEST(ExpFloat, RandomNearbyOperandsAgreeWithIeee) {
    std::mt19937                            rng(196);
    std::uniform_int_distribution<uint32_t> exponent(100, 154);
    std::uniform_int_distribution<uint32_t> nudge(0, 64);
    for (const Float_Op& op : float_ops) {
        Tally tally;
        for (int k = 0; k < 200000; ++k) {
            uint32_t a = (rng() & 0x807FFFFFu) | exponent(rng) << 23;
            uint32_t b = (k & 1) != 0 ? (a ^ (rng() & 0x80000000u)) + nudge(rng) - 32
                                      : (rng() & 0x807FFFFFu) | exponent(rng) << 23;
            tally.Check(op, a, b);
        }
        EXPECT_EQ(tally.failures, 0) << tally.first;
    }
}

// Results at the edges of the range: subnormal and overflowing products and quotients, and sums
// of subnormals.
TEST(ExpFloat, RandomResultsAtTheRangeEdgesAgreeWithIeee) {
    std::mt19937                            rng(1996);
    std::uniform_int_distribution<uint32_t> low(0, 80);
    std::uniform_int_distribution<uint32_t> high(170, 254);
    for (const Float_Op& op : float_ops) {
        Tally tally;
        for (int k = 0; k < 100000; ++k) {
            uint32_t frac_a = rng() & 0x807FFFFFu;
            uint32_t frac_b = rng() & 0x807FFFFFu;
            tally.Check(op, frac_a | low(rng) << 23, frac_b | low(rng) << 23);
            tally.Check(op, frac_a | high(rng) << 23, frac_b | high(rng) << 23);
            tally.Check(op, frac_a | low(rng) << 23, frac_b | high(rng) << 23);
            tally.Check(op, frac_a & 0x807FFFFFu, frac_b & 0x807FFFFFu);  // both subnormal
        }
        EXPECT_EQ(tally.failures, 0) << tally.first;
    }
}

TEST(ExpFloat, TiesRoundToEven) {
    bool overflow = true;
    // 1 + 2^-24 lies halfway between 1 and its successor: the even one, 1, wins
    EXPECT_EQ(EXP_Float_Add(0x3F800000, 0x33800000, &overflow), 0x3F800000u);
    EXPECT_FALSE(overflow);
    // (1 + 2^-23) + 2^-24 is halfway again, now the even neighbour is above
    EXPECT_EQ(EXP_Float_Add(0x3F800001, 0x33800000, &overflow), 0x3F800002u);
    // the largest finite value plus half an ulp overflows to infinity
    EXP_Float_Add(0x7F7FFFFF, 0x73000000, &overflow);
    EXPECT_TRUE(overflow);
}

TEST(ExpFloat, IntToFloatAgreesWithIeee) {
    const int32_t edges[] = {0, 1, -1, 2, 16777216, 16777217, 16777219, -16777217, 33554435,
                             INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x7FFFFFC0, 0x7FFFFF80};
    for (int32_t v : edges) EXPECT_EQ(EXP_Int_To_Float(v), To_Bits(static_cast<float>(v))) << v;
    std::mt19937 rng(2);
    int          failures = 0;
    for (int k = 0; k < 200000; ++k) {
        int32_t v = static_cast<int32_t>(rng()) >> (k % 31);
        if (EXP_Int_To_Float(v) != To_Bits(static_cast<float>(v)) && ++failures <= 5) ADD_FAILURE() << v;
    }
    EXPECT_EQ(failures, 0);
}

TEST(ExpFloat, FloatToIntTruncatesTowardZero) {
    struct Case {
        uint32_t bits;
        int32_t  want;
    };
    const Case cases[] = {
        {0x3FC00000, 1},           // 1.5
        {0xBFC00000, -1},          // -1.5
        {0x3F7FFFFF, 0},           // just below 1
        {0x80000001, 0},           // -subnormal
        {0x4B800001, 16777218},    // 2^24 + 2
        {0x4EFFFFFF, 2147483520},  // largest float below 2^31
        {0xCF000000, INT32_MIN},   // -2^31 exactly
        // no integer: the most negative one
        {0x4F000000, INT32_MIN},  // 2^31
        {0x7F800000, INT32_MIN},
        {0xFF800000, INT32_MIN},
        {0x7FC00000, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(EXP_Float_To_Int(c.bits), c.want) << std::hex << c.bits;
    std::mt19937                            rng(3);
    std::uniform_int_distribution<uint32_t> exponent(0, 157);  // magnitudes below 2^31
    int                                     failures = 0;
    for (int k = 0; k < 200000; ++k) {
        uint32_t bits = (rng() & 0x807FFFFFu) | exponent(rng) << 23;
        int32_t  want = static_cast<int32_t>(To_Host(bits));
        if (EXP_Float_To_Int(bits) != want && ++failures <= 5) ADD_FAILURE() << std::hex << bits;
    }
    EXPECT_EQ(failures, 0);
}
