// Unit tests of the fixup arithmetic: every kind's value, range and encoding, alignment classes,
// relative displacements and their wrap, old module versions, location flags, bit numbers and the
// register window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/err.h"
#include "driver/msg.h"
#include "resolve/ps2.h"
#include "support/sys.h"
#include "test_support.h"

namespace {
// A table of fixup cases goes through one loop, which hands a copy of the operand bytes to
// PS2_Fix_Compute and compares both the rewritten bytes and the returned error. Rows that expect
// an error state the resulting bytes too, because the truncated value is stored even when it is
// out of range. The remaining tests check the helpers around that arithmetic: picking half of a
// location's flags, reading operands back with their sign, and mapping addresses into a register
// window, where a bad window size ends in an internal error.
struct Fix_Row {
    const char*          what;
    int                  kind;
    // Negative sums are given in two's complement: -256 for kind 4 is FFFFFF00H, of which the byte
    // 00 is stored.
    uint32_t             sum;
    // Relative kinds count from the byte after the operand. The two-byte operand at FFEEH counts
    // from FFF0H, so target 0010H gives 0020H after wrapping at 64K.
    uint32_t             operand_address;
    std::vector<uint8_t> before;  // the operand bytes as the content holds them
    std::vector<uint8_t> after;
    uint16_t             error;
    // Rows are filled by position, so one that needs a later field must spell out those before it;
    // the rest keep these defaults.
    uint8_t              align_class = 0;
    // With version 4 the value is cut to 16 bits and then sign-extended into a three-byte operand:
    // 123456H gives 56 34 00, and 8000H gives 00 80 FF.
    uint8_t              version = 8;
    // With 8 here the displacement no longer wraps at 64K: 7FFFH seen from 10000H is -32769 and an
    // error, where a 16-bit wrap would have made it +32767.
    int                  code_seg_type = 0;
    bool                 wide_kind11 = false;
    bool                 limit_bitno = false;
};

// The limits come in pairs because the stored bytes alone can't show an overflow. For the 11-bit
// jump, +1023 is 3FFH and gives 23 FF, while both +1024 and -1024 give 24 00; only the error tells
// them apart. For a bit number, 13 is bit 5 of the next byte, so opcode 30H becomes 35H and
// register 20H becomes 21H.
const Fix_Row fix_rows[] = {
    // SJMP and SCALL: 11-bit displacement, bits 8-10 in the opcode, from the byte after the operand
    {"sjmp +1023 fits", 7, 0x2002 + 1023, 0x2000, {0x20, 0}, {0x23, 0xFF}, 0},
    {"sjmp +1024 is out of range", 7, 0x2002 + 1024, 0x2000, {0x20, 0}, {0x24, 0x00}, MSG_E112},
    {"sjmp -1024 fits", 7, 0x2002 - 1024, 0x2000, {0x20, 0}, {0x24, 0x00}, 0},
    {"sjmp -1025 is out of range", 7, 0x2002 - 1025, 0x2000, {0x20, 0}, {0x23, 0xFF}, MSG_E112},
    {"scall opcode keeps 0x28", 8, 0x2002 + 0x305, 0x2000, {0x28, 0}, {0x2B, 0x05}, 0},
    {"sjmp opcode is rewritten whatever it was", 7, 0x2002, 0x2000, {0xFF, 0xFF}, {0x20, 0x00}, 0},
    // short relative jump
    {"kind 6 at -128 fits", 6, 0x2001 - 128, 0x2000, {0}, {0x80}, 0},
    {"kind 6 at -129 is out of range", 6, 0x2001 - 129, 0x2000, {0}, {0x7F}, MSG_E112},
    {"kind 6 at +127 fits", 6, 0x2001 + 127, 0x2000, {0}, {0x7F}, 0},
    {"kind 6 at +128 is out of range", 6, 0x2001 + 128, 0x2000, {0}, {0x80}, MSG_E112},
    // byte kinds
    {"kind 0 255 fits", 0, 255, 0x2000, {0}, {0xFF}, 0},
    {"kind 0 256 is out of range", 0, 256, 0x2000, {0}, {0x00}, MSG_E113},
    {"kind 1 sets bit 0", 1, 0x30, 0x2000, {0}, {0x31}, 0},
    {"kind 1 254 fits", 1, 254, 0x2000, {0}, {0xFF}, 0},
    {"kind 1 255 is out of range", 1, 255, 0x2000, {0}, {0xFF}, MSG_E113},
    {"kind 1 odd value fails alignment class 1", 1, 0x31, 0x2000, {0}, {0x31}, MSG_E111, 1},
    {"kind 2 15 fits", 2, 15, 0x2000, {0}, {0x0F}, 0},
    {"kind 2 16 is out of range", 2, 16, 0x2000, {0}, {0x10}, MSG_E113},
    {"kind 3 16 fits", 3, 16, 0x2000, {0}, {0x10}, 0},
    {"kind 3 15 is out of range", 3, 15, 0x2000, {0}, {0x0F}, MSG_E113},
    {"kind 3 255 fits", 3, 255, 0x2000, {0}, {0xFF}, 0},
    {"kind 3 256 is out of range", 3, 256, 0x2000, {0}, {0x00}, MSG_E113},
    {"kind 4 -256 fits", 4, static_cast<uint32_t>(-256), 0x2000, {0}, {0x00}, 0},
    {"kind 4 -257 is out of range", 4, static_cast<uint32_t>(-257), 0x2000, {0}, {0xFF}, MSG_E113},
    {"kind 4 255 fits", 4, 255, 0x2000, {0}, {0xFF}, 0},
    {"kind 5 -128 fits", 5, static_cast<uint32_t>(-128), 0x2000, {0}, {0x80}, 0},
    {"kind 5 128 is out of range", 5, 128, 0x2000, {0}, {0x80}, MSG_E113},
    // word kinds
    {"kind 9 wraps in a 16-bit model", 9, 0x0010, 0xFFEE, {0, 0}, {0x20, 0x00}, 0},
    {"kind 9 -32769 is out of range", 9, 0x10000 - 32769, 0x10000 - 2, {0, 0}, {0xFF, 0x7F}, MSG_E112, 0, 8, 8},
    {"kind 10 -65535 fits", 10, static_cast<uint32_t>(-65535), 0x2000, {0, 0}, {0x01, 0x00}, 0},
    {"kind 10 65536 is out of range", 10, 65536, 0x2000, {0, 0}, {0x00, 0x00}, MSG_E113},
    {"kind 11 0xFF1234 in a near-code 24-bit model", 11, 0xFF1234, 0x2000, {0, 0}, {0x34, 0x12}, 0, 0, 8, 0, true},
    {"kind 11 0xFF1234 elsewhere is out of range", 11, 0xFF1234, 0x2000, {0, 0}, {0x34, 0x12}, MSG_E113},
    {"kind 11 in a version 6 module of a near-code model", 11, 0xFF1234, 0x2000, {0, 0}, {0x34, 0x12}, 0, 0, 6, 0, true},
    // three and four bytes
    {"kind 12 in far code sign-extends from bit 23", 12, 0x010000, 0xFFFFFD, {0, 0, 0}, {0x00, 0x00, 0x01}, 0, 0, 8, 8},
    {"kind 13 -0xFFFFFF fits", 13, static_cast<uint32_t>(-0xFFFFFF), 0x2000, {0, 0, 0}, {0x01, 0x00, 0x00}, 0},
    {"kind 14 0xFFFFFF fits", 14, 0xFFFFFF, 0x2000, {0, 0, 0}, {0xFF, 0xFF, 0xFF}, 0},
    {"kind 14 0x1000000 is out of range", 14, 0x1000000, 0x2000, {0, 0, 0}, {0x00, 0x00, 0x00}, MSG_E113},
    {"kind 15 takes any value", 15, 0xDEADBEEF, 0x2000, {0, 0, 0, 0}, {0xEF, 0xBE, 0xAD, 0xDE}, 0},
    // old module versions: 16-bit values, only kinds 0 to 8 checked
    {"version 4 folds a triple to 16 bits", 13, 0x123456, 0x2000, {0, 0, 0}, {0x56, 0x34, 0x00}, 0, 0, 4},
    {"version 4 never checks kind 9", 9, 0x2002 + 40000, 0x2000, {0, 0}, {0x40, 0x9C}, 0, 0, 4},
    {"version 4 never checks kind 14", 14, 0x8000, 0x2000, {0, 0, 0}, {0x00, 0x80, 0xFF}, 0, 0, 4},
    {"version 4 still checks kind 0", 0, 256, 0x2000, {0}, {0x00}, MSG_E113, 0, 4},
    // alignment and range on one entry: one message, the range error
    {"alignment class 2", 10, 0x1002, 0x2000, {0, 0}, {0x02, 0x10}, MSG_E111, 2},
    {"alignment class 3 met", 10, 0x1008, 0x2000, {0, 0}, {0x08, 0x10}, 0, 3},
    {"the range error wins", 0, 0x101, 0x2000, {0}, {0x01}, MSG_E113, 1},
    // bit numbers: the opcode gets the bit, the register byte the byte offset
    {"bit 13 of register 0x20", 17, 13, 0x2000, {0x30, 0x20}, {0x35, 0x21}, 0},
    {"bit 7 stays in its register", 17, 7, 0x2000, {0x30, 0x20}, {0x37, 0x20}, 0},
    {"bit 13 under LIMIT_BITNO", 17, 13, 0x2000, {0x30, 0x20}, {0x35, 0x20}, MSG_E113, 0, 8, 0, false, true},
    {"bit 8 of register 0xFF runs past the registers", 17, 8, 0x2000, {0x30, 0xFF}, {0x30, 0x00}, MSG_E113},
};

// Comparing hex text instead of vectors makes a failed row print its bytes readably.
std::string Bytes(const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t x : b) s += UTL_Sprintf("%02X ", x);
    return s;
}

TEST(Ps2FixCompute, EveryKindAtAndPastItsLimits) {
    for (const Fix_Row& r : fix_rows) {
        // The initialisers follow the field order of PS2_Fix_Case, where the alignment class comes
        // before the sum, unlike in Fix_Row.
        PS2_Fix_Case c{r.kind, r.align_class, r.sum, r.operand_address, r.version, r.code_seg_type, r.wide_kind11,
                       r.limit_bitno};
        // PS2_Fix_Compute rewrites the operand in place, so the constant row needs a working copy.
        std::vector<uint8_t> operand = r.before;
        uint16_t             error = PS2_Fix_Compute(c, operand.data());
        EXPECT_EQ(Bytes(operand), Bytes(r.after)) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }
}

TEST(Ps2FixCompute, LocationFlagsTakeOneHalf) {
    EXPECT_EQ(PS2_Location_Flags(0x12345678, 0x4000), 0x1234u);
    EXPECT_EQ(PS2_Location_Flags(0x12345678, 0x2000), 0x5678u);
    EXPECT_EQ(PS2_Location_Flags(0x12345678, 0x8000), 0x12345678u);
    EXPECT_EQ(PS2_Location_Flags(0x12345678, 0), 0x12345678u);
}

TEST(Ps2FixCompute, OperandsReadBackSignExtended) {
    const uint8_t bytes[] = {0x80, 0xFF, 0x7F, 0x80};
    EXPECT_EQ(PS2_Read_Operand(bytes, 1), -128);
    // The overlapping reads show that the sign comes from the last byte read: FF 7F is positive,
    // while FF 7F 80 is 807FFFH and extends to FF807FFFH.
    EXPECT_EQ(PS2_Read_Operand(bytes + 1, 2), 0x7FFF);
    EXPECT_EQ(PS2_Read_Operand(bytes + 1, 3), static_cast<int32_t>(0xFF807FFF));
    EXPECT_EQ(PS2_Read_Operand(bytes, 4), static_cast<int32_t>(0x807FFF80));
}

TEST(Ps2FixWindow, MapAndWsrValue) {
    // The window ends at 100H, so a 64-byte one starts at C0H: 1C4H modulo 64 is 4, giving C4H.
    // With 128 bytes it is 44H + 80H, again C4H.
    EXPECT_EQ(PS2_Window_Map(0x1C0 + 4, 64), 0xC4u);
    EXPECT_EQ(PS2_Window_Map(0x1C0 + 4, 32), 0xE4u);
    EXPECT_EQ(PS2_Window_Map(0x1C0 + 4, 128), 0xC4u);
    // The value is the block number plus a base for the size: 1C0H / 64 = 7 gives 27H, / 32 = 14
    // gives 4EH, and / 128 = 3 gives 13H.
    EXPECT_EQ(PS2_WSR_Value(0x1C0, 64), 0x27u);
    EXPECT_EQ(PS2_WSR_Value(0x1C0, 32), 0x4Eu);
    EXPECT_EQ(PS2_WSR_Value(0x1C0, 128), 0x13u);
    EXPECT_EQ(PS2_WSR_Value(0xC0, 64), 0u);
    EXPECT_EQ(PS2_WSR_Value(0x1C0, 0), 0u);
}

TEST(Ps2FixWindow, NoWindowSizeIsAnInternalError) {
    Start_Tables();
    // Size 0 is an error for the mapping, although PS2_WSR_Value answers it with 0; 48 is refused
    // by both.
    for (int size : {0, 48}) {
        Captured_Messages messages;
        EXPECT_EQ(Exit_Status_Of([&] { PS2_Window_Map(0x100, size); }), 1);
        EXPECT_NE(messages.text().find("Invalid window size"), std::string::npos) << messages.text();
        EXPECT_NE(messages.text().find("254"), std::string::npos);
    }
    Captured_Messages messages;
    EXPECT_EQ(Exit_Status_Of([] { PS2_WSR_Value(0x100, 48); }), 1);
}
}  // namespace
