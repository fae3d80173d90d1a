// hex.cpp: the encoders see only normalized images. Intel HEX data records never cross a 64 KB
// boundary, because their address field holds the low 16 bits only; the extended address record
// that gives the upper bits is written whenever those bits change (never for an image below 64 KB).
#include "tools/common/hex.h"

#include <algorithm>

#include "support/utl.h"

namespace {
// The type byte that HEX_Ihex_Record writes after the offset. Types 02 and 04 both carry upper
// address bits, and Ihex_Extended picks between them by the mode.
constexpr uint8_t IHEX_DATA = 0x00;
constexpr uint8_t IHEX_EOF = 0x01;
constexpr uint8_t IHEX_SEGMENT = 0x02;
constexpr uint8_t IHEX_LINEAR = 0x04;

// The address after the last byte, in 64 bits: a run whose last byte is at 0FFFFFFFFH ends at
// 100000000H, which would wrap to 0 in 32 bits and break the comparisons in HEX_Normalize.
uint64_t End_Of(const HEX_Run& run) { return static_cast<uint64_t>(run.address) + run.bytes.size(); }

std::string Hex_Bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) out += UTL_Sprintf("%02X", b);
    return out;
}

// The upper address bits an extended address record carries, and its two data bytes.
uint32_t Upper_Of(uint32_t address) { return address >> 16; }

// Linear mode writes the upper 16 bits as they are. In segment mode upper 0FH becomes 0F000H; no
// larger value reaches this point, because Ihex_Encode first refuses addresses above
// HEX_SEGMENT_MAX, so the shifted value fits the two data bytes.
void Ihex_Extended(std::string* out, HEX_Ihex_Mode mode, uint32_t upper) {
    // segment mode: a segment base of upper * 64 KB, written in paragraphs of 16 bytes
    uint32_t value = mode == HEX_IHEX_LINEAR ? upper : upper << 12;
    // High byte first, the order of the offset field too.
    const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    *out += HEX_Ihex_Record(mode == HEX_IHEX_LINEAR ? IHEX_LINEAR : IHEX_SEGMENT, 0, data, 2);
}

bool Ihex_Encode(const HEX_Image& image, const HEX_Options& options, std::string* out, std::string* error) {
    // The test for runs must come before HEX_Highest, which reads the last run.
    if (options.ihex_mode == HEX_IHEX_SEGMENT && !image.runs.empty() && HEX_Highest(image) > HEX_SEGMENT_MAX) {
        *error = UTL_Sprintf("address %s is beyond the reach of extended segment addresses (%s); use linear addresses",
                             HEX_Address_Text(HEX_Highest(image)), HEX_Address_Text(HEX_SEGMENT_MAX));
        return false;
    }
    // Upper bits of 0 are what holds before any extended record, so the first one appears at the
    // first address from 10000H up.
    uint32_t upper = 0;
    for (const HEX_Run& run : image.runs) {
        for (size_t k = 0; k < run.bytes.size();) {
            uint32_t address = run.address + static_cast<uint32_t>(k);
            // With 16-byte records and data from 1FFF8H, this is 10000H - 0FFF8H = 8: eight bytes
            // go out here, and the next record starts at 20000H behind a new extended record.
            size_t   to_boundary = 0x10000 - (address & 0xFFFF);
            size_t   n = std::min({static_cast<size_t>(options.record_size), run.bytes.size() - k, to_boundary});
            // The extended record has to precede the data record it applies to, and it stays in
            // force until the next one, across runs too.
            if (Upper_Of(address) != upper) {
                upper = Upper_Of(address);
                Ihex_Extended(out, options.ihex_mode, upper);
            }
            *out += HEX_Ihex_Record(IHEX_DATA, static_cast<uint16_t>(address), run.bytes.data() + k, static_cast<int>(n));
            k += n;
        }
    }
    *out += HEX_Ihex_Record(IHEX_EOF, 0, nullptr, 0);
    return true;
}

uint32_t Srec_Address_Max(int type) { return type == 1 ? 0xFFFF : type == 2 ? 0xFFFFFF : 0xFFFFFFFF; }

// Settles the S1, S2 or S3 type and checks addresses and record size against it. Srec_Encode calls
// it before writing anything, so a refusal leaves no partial output.
bool Srec_Type(const HEX_Image& image, const HEX_Options& options, int* type, std::string* error) {
    uint32_t highest = image.runs.empty() ? 0 : HEX_Highest(image);
    *type = options.srec_type != 0 ? options.srec_type : HEX_Srec_Type_For(highest);
    if (highest > Srec_Address_Max(*type)) {
        *error = UTL_Sprintf("address %s does not fit the %d-bit addresses of S%d records", HEX_Address_Text(highest),
                             8 * HEX_Srec_Address_Bytes(*type), *type);
        return false;
    }
    // The count byte covers address, data and checksum and cannot exceed 255, which leaves 252,
    // 251 or 250 data bytes for S1, S2 and S3.
    int room = 255 - 1 - HEX_Srec_Address_Bytes(*type);
    if (options.record_size > room) {
        *error = UTL_Sprintf("an S%d record holds at most %d data bytes, not %d", *type, room, options.record_size);
        return false;
    }
    return true;
}

// The count record says how many data records precede it: S5 with a 16-bit count, S6 beyond.
void Srec_Count(std::string* out, uint32_t count) {
    // A count above 0FFFFFFH fits neither record, and then no count record is written.
    if (count <= 0xFFFF) *out += HEX_Srec_Record(5, count, nullptr, 0);
    else if (count <= 0xFFFFFF) *out += HEX_Srec_Record(6, count, nullptr, 0);
}

bool Srec_Encode(const HEX_Image& image, const HEX_Options& options, std::string* out, std::string* error) {
    int type = 0;
    if (!Srec_Type(image, options, &type, error)) return false;
    std::vector<uint8_t> header(options.header.begin(), options.header.end());
    // S0 has a two-byte address, so 252 text bytes bring its count byte to 2 + 252 + 1 = 255, the
    // maximum; a longer text is cut.
    if (header.size() > 252) header.resize(252);
    *out += HEX_Srec_Record(0, 0, header.data(), static_cast<int>(header.size()));
    uint32_t count = 0;
    for (const HEX_Run& run : image.runs) {
        // The loop header counts records while the body advances k by bytes: a run of 20 bytes
        // with record size 16 gives two records, of 16 and 4 bytes.
        for (size_t k = 0; k < run.bytes.size(); ++count) {
            size_t n = std::min(static_cast<size_t>(options.record_size), run.bytes.size() - k);
            *out += HEX_Srec_Record(type, run.address + static_cast<uint32_t>(k), run.bytes.data() + k, static_cast<int>(n));
            k += n;
        }
    }
    Srec_Count(out, count);
    *out += HEX_Srec_Record(10 - type, 0, nullptr, 0);  // S9, S8 or S7 ends S1, S2 or S3 records
    return true;
}

// A given range wins even over an empty image, which is then filled from end to end. False means
// there is neither a range nor a run to take one from.
bool Range_Of_Fill(const HEX_Image& image, const HEX_Options& options, uint32_t* start, uint32_t* end) {
    if (options.range_given) {
        *start = options.range_start;
        *end = options.range_end;
        return true;
    }
    if (image.runs.empty()) return false;
    *start = HEX_Lowest(image);
    *end = HEX_Highest(image);
    return true;
}
}  // namespace

std::string HEX_Address_Text(uint32_t address) {
    std::string text = UTL_Sprintf("%XH", address);
    // a number of the linker's syntax begins with a digit, so that it cannot be taken for a name
    if (text[0] >= 'A') text.insert(0, 1, '0');
    return text;
}

std::string HEX_Range_Text(uint32_t start, uint32_t end) { return HEX_Address_Text(start) + "-" + HEX_Address_Text(end); }

// The bytes are copied. Empty pieces are dropped because later code computes a run's last address
// as End_Of - 1, which needs at least one byte.
void HEX_Add(HEX_Image* image, uint32_t address, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    image->runs.push_back(HEX_Run{address, std::vector<uint8_t>(bytes, bytes + n)});
}

// Sorts the runs, then joins them in one pass. After a false return the image must not be used,
// since some runs have already given their bytes to the joined list.
bool HEX_Normalize(HEX_Image* image, std::string* error) {
    std::vector<HEX_Run>& runs = image->runs;
    std::stable_sort(runs.begin(), runs.end(), [](const HEX_Run& a, const HEX_Run& b) { return a.address < b.address; });
    std::vector<HEX_Run> joined;
    for (HEX_Run& run : runs) {
        // After the sort, only the last joined run can reach into the next one. With 16 bytes at
        // 2000H and 4 bytes at 2008H, the error names the shared part, 2008H-200BH.
        if (!joined.empty() && run.address < End_Of(joined.back())) {
            uint64_t last = std::min(End_Of(joined.back()), End_Of(run)) - 1;
            *error = UTL_Sprintf("contents overlap at %s", HEX_Range_Text(run.address, static_cast<uint32_t>(last)));
            return false;
        }
        if (!joined.empty() && run.address == End_Of(joined.back()))
            joined.back().bytes.insert(joined.back().bytes.end(), run.bytes.begin(), run.bytes.end());
        else joined.push_back(std::move(run));
    }
    runs = std::move(joined);
    return true;
}

uint32_t HEX_Lowest(const HEX_Image& image) { return image.runs.front().address; }
// The last run ends highest because normalized runs ascend. The 1 is subtracted in 64 bits, before
// narrowing.
uint32_t HEX_Highest(const HEX_Image& image) { return static_cast<uint32_t>(End_Of(image.runs.back()) - 1); }

// Both ends are inclusive, and an image without runs passes.
bool HEX_Check_Range(const HEX_Image& image, uint32_t start, uint32_t end, std::string* error) {
    for (const HEX_Run& run : image.runs) {
        uint32_t last = static_cast<uint32_t>(End_Of(run) - 1);
        if (run.address >= start && last <= end) continue;
        *error = UTL_Sprintf("the contents at %s lie outside the range %s", HEX_Range_Text(run.address, last),
                             HEX_Range_Text(start, end));
        return false;
    }
    return true;
}

void HEX_Fill(HEX_Image* image, uint32_t start, uint32_t end, uint8_t fill) {
    // The end is inclusive, hence the + 1: 2000H-200FH takes 16 bytes.
    HEX_Run whole{start, std::vector<uint8_t>(static_cast<size_t>(end - start) + 1, fill)};
    // The offset run.address - start is not checked here. It stays inside the buffer only because
    // the range has passed HEX_Check_Range or comes from the image itself.
    for (const HEX_Run& run : image->runs) std::copy(run.bytes.begin(), run.bytes.end(), whole.bytes.begin() + (run.address - start));
    image->runs.assign(1, std::move(whole));
}

// The count byte limits n to 255; with n of 0, data may be null. Extended linear data 00 01 gives
// the fields 02 00 00 04 00 01, which add up to 07, so the line is ":020000040001F9".
std::string HEX_Ihex_Record(uint8_t type, uint16_t offset, const uint8_t* data, int n) {
    std::vector<uint8_t> fields = {static_cast<uint8_t>(n), static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset), type};
    fields.insert(fields.end(), data, data + n);
    uint8_t sum = 0;
    for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
    fields.push_back(static_cast<uint8_t>(-sum));  // all bytes of the record then add up to 0
    std::string line(1, ':');
    line += Hex_Bytes(fields);
    line += '\n';
    return line;
}

// The count byte includes the checksum. For S9 with address 0 and no data the fields are 03 00 00,
// the sum is 03 and its complement FC: "S9030000FC".
std::string HEX_Srec_Record(int type, uint32_t address, const uint8_t* data, int n) {
    int                  width = HEX_Srec_Address_Bytes(type);
    std::vector<uint8_t> fields = {static_cast<uint8_t>(width + n + 1)};
    // High byte first; address bits above the width are dropped, so the type must fit the address,
    // which Srec_Type checks for data records.
    for (int k = width - 1; k >= 0; --k) fields.push_back(static_cast<uint8_t>(address >> (8 * k)));
    fields.insert(fields.end(), data, data + n);
    uint8_t sum = 0;
    for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
    fields.push_back(static_cast<uint8_t>(~sum));  // the ones' complement of the sum
    return UTL_Sprintf("S%d", type) + Hex_Bytes(fields) + "\n";
}

int HEX_Srec_Type_For(uint32_t highest) { return highest <= 0xFFFF ? 1 : highest <= 0xFFFFFF ? 2 : 3; }

int HEX_Srec_Address_Bytes(int type) {
    switch (type) {
        case 2: case 6: case 8: return 3;
        case 3: case 7: return 4;
        default: return 2;  // S0, S1, S5, S9
    }
}

// Every refusal comes before the first record is appended, so *out is empty whenever the result is
// false. The caller's image stays as it was, because filling works on a copy.
bool HEX_Encode(const HEX_Image& image, const HEX_Options& options, std::string* out, std::string* error) {
    out->clear();
    if (options.record_size < 1 || (options.format == HEX_IHEX && options.record_size > HEX_IHEX_RECORD_MAX)) {
        *error = UTL_Sprintf("a record holds 1 to %d data bytes, not %d", HEX_IHEX_RECORD_MAX, options.record_size);
        return false;
    }
    // Must precede the fill, whose size end - start would wrap for a reversed range.
    if (options.range_given && options.range_end < options.range_start) {
        *error = UTL_Sprintf("the range %s ends before it starts", HEX_Range_Text(options.range_start, options.range_end));
        return false;
    }
    if (options.range_given && !HEX_Check_Range(image, options.range_start, options.range_end, error)) return false;
    HEX_Image filled = image;
    uint32_t  start = 0, end = 0;
    // A binary file carries no addresses, so its gaps have to be real bytes. For the record
    // formats a range without a fill byte only checks the image and adds nothing.
    bool      fill = options.format == HEX_BIN || options.fill_given;
    if (fill && Range_Of_Fill(image, options, &start, &end)) HEX_Fill(&filled, start, end, options.fill);
    if (options.format == HEX_IHEX) return Ihex_Encode(filled, options, out, error);
    if (options.format == HEX_SREC) return Srec_Encode(filled, options, out, error);
    // Binary output: after the fill at most one run is left, and the first byte of the file
    // belongs to the start of the range.
    for (const HEX_Run& run : filled.runs) out->append(run.bytes.begin(), run.bytes.end());
    return true;
}
