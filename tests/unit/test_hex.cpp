// Unit tests of the device image encoders: single records with their checksums (lines from the
// format descriptions and ones worked by hand), the extended address records at 64 KB
// boundaries, the S-record type by address width, and the image operations under them (joining,
// overlaps, ranges, filling).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/hex.h"

namespace {
// Splits at each newline and drops it. Text that ends in a newline gives no empty last element, so
// size() on the result is the number of records, which several tests count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The cast wraps the value after 255: with first 0, byte 256 is 00 again. Runs longer than 256
// bytes therefore repeat, and a comparison must use the same starting value.
std::vector<uint8_t> Counting(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(first + k);
    return bytes;
}

// Seeds each run with the low byte of its address, so every byte equals the low byte of the
// address it sits at: a run at 2002H holds 02 03. Expected contents can thus be read off the
// address, and runs that touch continue one another. The runs must not overlap, or the normalizing
// step here reports a failure.
HEX_Image Image_Of(std::initializer_list<std::pair<uint32_t, size_t>> runs) {
    HEX_Image image;
    for (const auto& [address, n] : runs) {
        std::vector<uint8_t> bytes = Counting(n, static_cast<uint8_t>(address));
        HEX_Add(&image, address, bytes.data(), bytes.size());
    }
    std::string error;
    EXPECT_TRUE(HEX_Normalize(&image, &error)) << error;
    return image;
}

std::string Encoded(const HEX_Image& image, const HEX_Options& options) {
    std::string out, error;
    EXPECT_TRUE(HEX_Encode(image, options, &out, &error)) << error;
    return out;
}

// The counterpart of Encoded for options or images that must be turned down; it hands back the
// error text so that the caller can compare the exact wording.
std::string Refused(const HEX_Image& image, const HEX_Options& options) {
    std::string out, error;
    EXPECT_FALSE(HEX_Encode(image, options, &out, &error));
    return error;
}

// The byte values of a record line: every pair of hex digits after the leading ':' or "Sn".
std::vector<int> Line_Bytes(const std::string& line, size_t skip) {
    // The skip is 1 for a line with ':' and would be 2 for "Sn". The checksum is included as the
    // last byte, which lets a caller sum the whole record.
    std::vector<int> bytes;
    for (size_t k = skip; k + 1 < line.size(); k += 2) bytes.push_back(std::stoi(line.substr(k, 2), nullptr, 16));
    return bytes;
}

struct Ihex_Case {
    uint8_t              type;
    uint16_t             offset;
    std::vector<uint8_t> data;
    // Held without the newline; the test appends it, since the encoder ends each record with one.
    const char*          line;
};

// The checksum is the two's complement of the sum of all bytes before it. For 3 bytes at 0030H:
// 03+00+30+00+02+33+7A = E2, and 100 - E2 = 1E. The FFF8H case sums to 1FF, so only the low byte
// FF counts and the checksum is 01.
TEST(HexIhexRecord, FieldsAndChecksum) {
    const Ihex_Case cases[] = {
        {0x00, 0x0100, {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01},
         ":10010000214601360121470136007EFE09D2190140"},
        {0x00, 0x0030, {0x02, 0x33, 0x7A}, ":0300300002337A1E"},
        {0x00, 0xFFF8, {0, 0, 0, 0, 0, 0, 0, 0}, ":08FFF800000000000000000001"},
        {0x01, 0x0000, {}, ":00000001FF"},
        {0x04, 0x0000, {0x08, 0x00}, ":020000040800F2"},
        {0x04, 0x0000, {0x00, 0xFF}, ":0200000400FFFB"},
        {0x02, 0x0000, {0x12, 0x00}, ":020000021200EA"},
    };
    for (const Ihex_Case& c : cases)
        EXPECT_EQ(HEX_Ihex_Record(c.type, c.offset, c.data.data(), static_cast<int>(c.data.size())), std::string(c.line) + "\n")
            << c.line;
}

struct Srec_Case {
    int                  type;
    // For types 5 and 6 this field carries a record count instead of an address.
    uint32_t             address;
    std::vector<uint8_t> data;
    const char*          line;
};

// The count byte covers address, data and checksum, and the checksum is the ones' complement of
// the sum from the count on. For the S2 case the count is 3+3+1 = 07, the sum 07+01+23+45+01+02+03
// = 76, and its complement 89.
TEST(HexSrecRecord, AddressWidthAndChecksum) {
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ', ' ', ' ', 0, 0};
    const Srec_Case            cases[] = {
        {0, 0x0000, hello, "S00F000068656C6C6F202020202000003C"},
        {1, 0x0000, {0x7C, 0x08, 0x02, 0xA6, 0x90, 0x01, 0x00, 0x04, 0x94, 0x21, 0xFF, 0xF0, 0x7C, 0x6C, 0x1B, 0x78,
                     0x7C, 0x8C, 0x23, 0x78, 0x3C, 0x60, 0x00, 0x00, 0x38, 0x63, 0x00, 0x00},
         "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026"},
        {2, 0x012345, {0x01, 0x02, 0x03}, "S20701234501020389"},
        {3, 0x01000000, {0xAA}, "S30601000000AA4E"},
        {5, 0x0003, {}, "S5030003F9"},
        {6, 0x010000, {}, "S604010000FA"},
        {9, 0x0000, {}, "S9030000FC"},
        {8, 0x0000, {}, "S804000000FB"},
        {7, 0x0000, {}, "S70500000000FA"},
    };
    for (const Srec_Case& c : cases)
        EXPECT_EQ(HEX_Srec_Record(c.type, c.address, c.data.data(), static_cast<int>(c.data.size())), std::string(c.line) + "\n")
            << c.line;
}

// Each case: one run of bytes and the records it must give, as "type@address+count".
struct Boundary_Case {
    uint32_t                 address;
    size_t                   n;
    HEX_Ihex_Mode            mode;
    std::vector<std::string> records;
};

// Reduces a line to what the boundary cases compare, leaving out data bytes and checksum. b[0] is
// the length and b[3] the type. A data record gives its offset in hex and its length in decimal,
// as "00@FFF8+8"; other types give their payload, so ":020000040001F9" becomes "04:0001" and the
// end record "01:".
std::string Shape(const std::string& line) {
    std::vector<int> b = Line_Bytes(line, 1);
    if (b[3] == 0) return "00@" + line.substr(3, 4) + "+" + std::to_string(b[0]);
    return line.substr(7, 2) + ":" + line.substr(9, 2 * static_cast<size_t>(b[0]));
}

TEST(HexIhexEncode, ExtendedAddressRecordsAtSixtyFourKilobyteBoundaries) {
    // Both modes describe the same address with different units: linear 0001 stands for 0001H *
    // 10000H, segment 1000 for 1000H * 10H, each 10000H. The splits into 16 rely on the default
    // record size, as this test sets only the mode.
    const Boundary_Case cases[] = {
        // below 64 KB no extended address record at all
        {0x2000, 20, HEX_IHEX_LINEAR, {"00@2000+16", "00@2010+4", "01:"}},
        // a record never crosses a boundary, and the upper bits follow it
        {0xFFF8, 16, HEX_IHEX_LINEAR, {"00@FFF8+8", "04:0001", "00@0000+8", "01:"}},
        {0xFFF8, 16, HEX_IHEX_SEGMENT, {"00@FFF8+8", "02:1000", "00@0000+8", "01:"}},
        // an image that starts above 64 KB says so before its first data record
        {0x12340, 4, HEX_IHEX_LINEAR, {"04:0001", "00@2340+4", "01:"}},
        {0xFF2000, 2, HEX_IHEX_LINEAR, {"04:00FF", "00@2000+2", "01:"}},
        {0xF0000, 2, HEX_IHEX_SEGMENT, {"02:F000", "00@0000+2", "01:"}},
        // a boundary that falls on a record's end needs no split
        {0xFFF0, 32, HEX_IHEX_LINEAR, {"00@FFF0+16", "04:0001", "00@0000+16", "01:"}},
    };
    for (const Boundary_Case& c : cases) {
        HEX_Options o;
        o.ihex_mode = c.mode;
        std::vector<std::string> shapes;
        for (const std::string& line : Lines(Encoded(Image_Of({{c.address, c.n}}), o))) shapes.push_back(Shape(line));
        EXPECT_EQ(shapes, c.records) << std::hex << c.address;
    }
}

TEST(HexIhexEncode, EveryRecordSumsToZeroAndCarriesTheImage) {
    // The first run crosses 20000H and the second lies below it, so the encoder gets the runs
    // after sorting, not in the order given here.
    HEX_Image   image = Image_Of({{0x1FFF0, 40}, {0x2000, 3}, {0xFF2000, 300}});
    HEX_Options o;
    o.record_size = 32;
    std::vector<std::string> lines = Lines(Encoded(image, o));
    // Keeps the upper half from one record to the next, as a loader would. It starts at 0 because
    // data below 64 KB comes with no extended address record before it.
    uint32_t                 upper = 0;
    std::vector<uint8_t>     seen_at_ff2000;
    for (const std::string& line : lines) {
        std::vector<int> b = Line_Bytes(line, 1);
        int              sum = 0;
        for (int v : b) sum += v;
        EXPECT_EQ(sum % 256, 0) << line;
        // The five bytes besides the data are the length, two of offset, the type and the
        // checksum.
        EXPECT_EQ(static_cast<size_t>(b[0]) + 5, b.size()) << line;
        EXPECT_LE(b[0], 32) << line;
        if (b[3] == 4) upper = static_cast<uint32_t>(b[4] << 8 | b[5]);
        uint32_t address = upper << 16 | static_cast<uint32_t>(b[1] << 8 | b[2]);
        // Only the third run reaches this high; the first ends at 20017H. The type test keeps
        // extended address and end records out of the collected data.
        if (b[3] == 0 && address >= 0xFF2000)
            for (int k = 0; k < b[0]; ++k) seen_at_ff2000.push_back(static_cast<uint8_t>(b[4 + k]));
    }
    EXPECT_EQ(lines.back(), ":00000001FF");
    // 300 bytes pass the wrap: after FF come 00 to 2B.
    EXPECT_EQ(seen_at_ff2000, Counting(300, 0x00));
}

// The limit applies to the last byte, not the start: 4 bytes from FFFFEH end at 100001H and are
// refused, while 2 bytes end exactly at FFFFFH and give three lines, the segment record, the data
// and the end record.
TEST(HexIhexEncode, SegmentAddressesStopAtOneMegabyte) {
    HEX_Options o;
    o.ihex_mode = HEX_IHEX_SEGMENT;
    EXPECT_EQ(Refused(Image_Of({{0xFFFFE, 4}}), o),
              "address 100001H is beyond the reach of extended segment addresses (0FFFFFH); use linear addresses");
    EXPECT_EQ(Lines(Encoded(Image_Of({{0xFFFFE, 2}}), o)).size(), 3u);
}

struct Srec_Type_Case {
    uint32_t highest;
    int      type;
};

TEST(HexSrecEncode, TypeByAddressWidth) {
    const Srec_Type_Case cases[] = {{0, 1}, {0xFFFF, 1}, {0x10000, 2}, {0xFFFFFF, 2}, {0x1000000, 3}, {0xFFFFFFFF, 3}};
    for (const Srec_Type_Case& c : cases) EXPECT_EQ(HEX_Srec_Type_For(c.highest), c.type) << std::hex << c.highest;
    const struct {
        uint32_t    address;
        // 0 leaves the type to the highest address in the image; 1 to 3 force it, even where a
        // narrower one would do.
        int         forced;
        const char* data_prefix;
        const char* last_line;
    } files[] = {
        {0xFFFE, 0, "S1", "S9030000FC"},    {0xFFFF, 0, "S2", "S804000000FB"},  // the last byte at 10000H
        {0xFF2000, 0, "S2", "S804000000FB"}, {0x2000, 3, "S3", "S70500000000FA"},
        {0x2000, 2, "S2", "S804000000FB"},
    };
    for (const auto& f : files) {
        HEX_Options o;
        o.format = HEX_SREC;
        o.srec_type = f.forced;
        o.header = "APP";
        std::vector<std::string> lines = Lines(Encoded(Image_Of({{f.address, 2}}), o));
        // Must stop the test on failure, since the lines are indexed below: header, one data
        // record, count, and the end record that pairs S9 with S1, S8 with S2 and S7 with S3.
        ASSERT_EQ(lines.size(), 4u);
        // "APP" is 41 50 50; 06+41+50+50 = E7, whose complement is 18.
        EXPECT_EQ(lines[0], "S006000041505018");
        EXPECT_EQ(lines[1].substr(0, 2), f.data_prefix) << std::hex << f.address;
        EXPECT_EQ(lines[2], "S5030001FB");
        EXPECT_EQ(lines[3], f.last_line);
    }
}

TEST(HexSrecEncode, RefusesWhatTheChosenTypeCannotHold) {
    HEX_Options o;
    o.format = HEX_SREC;
    o.srec_type = 1;
    EXPECT_EQ(Refused(Image_Of({{0xFFFF, 2}}), o), "address 10000H does not fit the 16-bit addresses of S1 records");
    o.srec_type = 3;
    // The count byte reaches 255 at most, and an S3 record spends 4 on the address and 1 on the
    // checksum, which leaves 250.
    o.record_size = 251;
    EXPECT_EQ(Refused(Image_Of({{0x2000, 2}}), o), "an S3 record holds at most 250 data bytes, not 251");
    o.record_size = 250;
    EXPECT_EQ(Lines(Encoded(Image_Of({{0x2000, 251}}), o)).size(), 5u);  // S0, two S3, S5, S7
}

TEST(HexSrecEncode, CountRecordOfManyRecords) {
    HEX_Options o;
    o.format = HEX_SREC;
    // One byte per record turns 10000H bytes into 65536 data records; header, count and end record
    // make 10003H lines.
    o.record_size = 1;
    std::vector<std::string> lines = Lines(Encoded(Image_Of({{0x10000, 0x10000}}), o));
    ASSERT_EQ(lines.size(), 0x10003u);
    EXPECT_EQ(lines[lines.size() - 2], "S604010000FA");  // 65536 records no longer fit S5
}

TEST(HexImage, NormalizeSortsJoinsAndFindsOverlaps) {
    // Given out of order on purpose: 2000H-200FH and 2010H-2013H touch and become one run of 20
    // bytes, while 3000H stays apart.
    HEX_Image image = Image_Of({{0x2010, 4}, {0x2000, 16}, {0x3000, 1}});
    ASSERT_EQ(image.runs.size(), 2u);
    EXPECT_EQ(image.runs[0].address, 0x2000u);
    EXPECT_EQ(image.runs[0].bytes.size(), 20u);
    EXPECT_EQ(image.runs[0].bytes[16], 0x10);  // the run from 2010H, in its place
    EXPECT_EQ(HEX_Highest(image), 0x3000u);

    const struct {
        uint32_t    second;
        size_t      n;
        const char* error;
    } overlaps[] = {
        {0x2003, 2, "contents overlap at 2003H-2004H"},
        {0x200F, 8, "contents overlap at 200FH-200FH"},
        {0x2000, 1, "contents overlap at 2000H-2000H"},
    };
    for (const auto& c : overlaps) {
        HEX_Image            bad;
        std::vector<uint8_t> a = Counting(16), b = Counting(c.n);
        // Adds the runs directly, because Image_Of expects normalizing to succeed.
        HEX_Add(&bad, 0x2000, a.data(), a.size());
        HEX_Add(&bad, c.second, b.data(), b.size());
        std::string error;
        EXPECT_FALSE(HEX_Normalize(&bad, &error));
        EXPECT_EQ(error, c.error);
    }
}

// A number whose first hex digit is a letter gets a leading 0, so that it cannot be read as a
// name.
TEST(HexImage, AddressTextInTheLinkersSyntax) {
    EXPECT_EQ(HEX_Address_Text(0), "0H");
    EXPECT_EQ(HEX_Address_Text(0x2000), "2000H");
    EXPECT_EQ(HEX_Address_Text(0xFFFF), "0FFFFH");
    EXPECT_EQ(HEX_Range_Text(0xFF2000, 0xFFFFFF), "0FF2000H-0FFFFFFH");
}

TEST(HexBinEncode, FillAndRange) {
    HEX_Image   image = Image_Of({{0x2002, 2}, {0x2006, 1}});
    HEX_Options o;
    o.format = HEX_BIN;
    // without a range: from the lowest to the highest byte, gaps filled with 0FFH
    EXPECT_EQ(Encoded(image, o), std::string("\x02\x03\xFF\xFF\x06", 5));
    o.fill = 0x00;
    // Both ends of the range are inclusive: 2000H-2007H gives 8 bytes, with fill before, between
    // and after the contents.
    o.range_given = true;
    o.range_start = 0x2000;
    o.range_end = 0x2007;
    EXPECT_EQ(Encoded(image, o), std::string("\0\0\x02\x03\0\0\x06\0", 8));
    // Cuts into the run at 2002H; the message still names the whole run, not just the byte left
    // out.
    o.range_start = 0x2003;
    EXPECT_EQ(Refused(image, o), "the contents at 2002H-2003H lie outside the range 2003H-2007H");
    o.range_start = 0x2000;
    o.range_end = 0x2005;
    EXPECT_EQ(Refused(image, o), "the contents at 2006H-2006H lie outside the range 2000H-2005H");
    // The contents lie outside this range too, yet the reversed range is what gets reported.
    o.range_start = 0x2006;
    o.range_end = 0x2005;
    EXPECT_EQ(Refused(image, o), "the range 2006H-2005H ends before it starts");
    // an empty module gives an empty file, or the range all filled
    HEX_Options empty;
    empty.format = HEX_BIN;
    EXPECT_EQ(Encoded(HEX_Image{}, empty), "");
    empty.range_given = true;
    // Equal ends make a range of one byte, here filled with the default FF.
    empty.range_start = empty.range_end = 0x10;
    EXPECT_EQ(Encoded(HEX_Image{}, empty), "\xFF");
}

TEST(HexIhexEncode, FillOnlyWhenAsked) {
    HEX_Image   image = Image_Of({{0x2000, 1}, {0x2003, 1}});
    HEX_Options o;
    EXPECT_EQ(Lines(Encoded(image, o)), (std::vector<std::string>{":0120000000DF", ":0120030003D9", ":00000001FF"}));
    // Filling closes the gap at 2001H-2002H, so two data records become one of 4 bytes. The binary
    // format fills gaps without this flag.
    o.fill_given = true;
    o.fill = 0xEE;
    EXPECT_EQ(Lines(Encoded(image, o)), (std::vector<std::string>{":0420000000EEEE03FD", ":00000001FF"}));
    o.record_size = 0;
    EXPECT_EQ(Refused(image, o), "a record holds 1 to 255 data bytes, not 0");
}
}  // namespace
