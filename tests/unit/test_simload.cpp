// Unit tests of the simulator's image readers (tools/common/simload.h): Intel HEX and S-records as
// kelor-hex writes them, extended addresses, and the records that must be refused.
#include <gtest/gtest.h>

#include "tools/common/simload.h"

namespace {
// Feeds short image texts to the two readers and checks the bytes they place, or the message they
// refuse a text with. Bytes_At looks for one run that holds the whole range asked for and formats
// its bytes through ISA_Hex, so a range that is absent or split between two runs gives "missing"
// and fails the comparison. Each parse starts from an empty image, so no bytes carry over from an
// earlier text.
std::string Bytes_At(const HEX_Image& image, uint32_t address, size_t n) {
    for (const HEX_Run& run : image.runs)
        if (run.address <= address && address + n <= run.address + run.bytes.size()) {
            std::string text;
            for (size_t k = 0; k < n; ++k) text += ISA_Hex(run.bytes[address - run.address + k], 2) + " ";
            return text;
        }
    return "missing";
}

TEST(SimLoad, IntelHexWithExtendedAddresses) {
    // 2080H: A1 00 05 18; then, after an extended linear address 00FFH, 0FF2000H: 98 21
    const char* text =
        ":04208000A10005189E\n"
        ":0200000400FFFB\n"
        ":02200000982125\n"
        ":00000001FF\n";
    HEX_Image   image;
    std::string error;
    ASSERT_TRUE(SLD_Parse_Ihex(text, &image, &error)) << error;
    EXPECT_EQ(Bytes_At(image, 0x2080, 4), "0A1H 00H 05H 18H ");
    EXPECT_EQ(Bytes_At(image, 0xFF2000, 2), "98H 21H ");
    // an extended segment address: the paragraph number times 16
    image = HEX_Image{};
    // The segment record carries 1000H, and 1000H * 16 = 10000H; the data record's own offset is
    // 0, so 55H lands at 10000H.
    ASSERT_TRUE(SLD_Parse_Ihex(":020000021000EC\n:0100000055AA\n:00000001FF\n", &image, &error)) << error;
    EXPECT_EQ(Bytes_At(image, 0x10000, 1), "55H ");
}

TEST(SimLoad, SRecordsOfEveryWidth) {
    // S1, S2 and S3 carry addresses of 2, 3 and 4 bytes. The count covers address, data and
    // checksum: S107 is 2 + 4 + 1.
    const char* text =
        "S00600004844521B\n"
        "S1072080A10005189A\n"
        "S2060120001122A5\n"
        "S30700FF2000334462\n"
        "S5030003F9\n"
        "S9030000FC\n";
    HEX_Image   image;
    std::string error;
    ASSERT_TRUE(SLD_Parse_Srec(text, &image, &error)) << error;
    EXPECT_EQ(Bytes_At(image, 0x2080, 4), "0A1H 00H 05H 18H ");
    EXPECT_EQ(Bytes_At(image, 0x012000, 2), "11H 22H ");
    EXPECT_EQ(Bytes_At(image, 0xFF2000, 2), "33H 44H ");
}

TEST(SimLoad, RefusedRecords) {
    struct Bad_Case {
        bool        ihex;
        const char* text;
        const char* error;
    };
    // In both wrong-length rows the raised count also upsets the checksum, so the expected message
    // fixes that the length is checked first. A missing end record is reported at the last line
    // read.
    const Bad_Case cases[] = {
        {true, ":04208000A10005189F\n:00000001FF\n", "line 1: checksum error"},
        {true, ":05208000A10005189E\n:00000001FF\n", "line 1: the record's length is wrong"},
        {true, ":04208000A10005G89E\n", "line 1: not an Intel HEX record"},
        {true, ":04208000A10005189E\n", "line 1: no end record"},
        {false, "S1072080A10005189B\nS9030000FC\n", "line 1: checksum error"},
        {false, "S1082080A10005189A\nS9030000FC\n", "line 1: the record's length is wrong"},
        {false, "X1072080A100051812\n", "line 1: not an S-record"},
        {false, "S1072080A10005189A\n", "line 1: no end record"},
    };
    for (const Bad_Case& c : cases) {
        HEX_Image   image;
        std::string error;
        bool        ok = c.ihex ? SLD_Parse_Ihex(c.text, &image, &error) : SLD_Parse_Srec(c.text, &image, &error);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}
}  // namespace
