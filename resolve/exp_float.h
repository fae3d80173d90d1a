// exp_float.h: IEEE 754 single-precision arithmetic on bit patterns, done in integers so that a
// folded constant never depends on the host's floating point. Every result is rounded to nearest,
// ties to even; subnormals, infinities and NaNs follow IEEE 754 (a NaN result is quiet).
#pragma once
#include <cstdint>

// *overflow is set when finite operands give a result too large for single precision (the result
// is then the infinity of its sign) and cleared otherwise.
uint32_t EXP_Float_Add(uint32_t a, uint32_t b, bool* overflow);
uint32_t EXP_Float_Sub(uint32_t a, uint32_t b, bool* overflow);
uint32_t EXP_Float_Mul(uint32_t a, uint32_t b, bool* overflow);
uint32_t EXP_Float_Div(uint32_t a, uint32_t b, bool* overflow);  // a zero divisor gives the IEEE result
bool     EXP_Float_Is_Zero(uint32_t bits);                       // +0 or -0
