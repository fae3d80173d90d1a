// hex.h: device images: the absolute contents of a located module as runs of bytes, and their
// encoders into Intel HEX, Motorola S-records and raw binary. After HEX_Normalize the runs are
// ascending and apart (a gap lies between any two), so every address has at most one byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HEX_Run {
    uint32_t             address;  // of bytes[0]
    std::vector<uint8_t> bytes;
};
struct HEX_Image {
    std::vector<HEX_Run> runs;
};

enum HEX_Format : uint8_t { HEX_IHEX, HEX_SREC, HEX_BIN };
enum HEX_Ihex_Mode : uint8_t { HEX_IHEX_LINEAR, HEX_IHEX_SEGMENT };

struct HEX_Options {
    HEX_Format    format = HEX_IHEX;
    int           record_size = 16;  // data bytes per record (Intel HEX, S-records)
    HEX_Ihex_Mode ihex_mode = HEX_IHEX_LINEAR;
    int           srec_type = 0;     // 1, 2 or 3; 0: the narrowest that holds the highest address
    std::string   header;            // the text of the S0 record
    bool          fill_given = false;
    uint8_t       fill = 0xFF;       // binary images always fill their gaps; the others only when given
    bool          range_given = false;
    uint32_t      range_start = 0, range_end = 0;  // inclusive
};

constexpr uint32_t HEX_ADDRESS_MAX = 0xFFFFFF;      // the largest address of a 24-bit model
constexpr uint32_t HEX_SEGMENT_MAX = 0xFFFFF;       // what extended segment addresses reach
constexpr int      HEX_IHEX_RECORD_MAX = 255;

std::string HEX_Address_Text(uint32_t address);     // "2000H", "0FFFFH": the linker's number syntax
std::string HEX_Range_Text(uint32_t start, uint32_t end);  // "2000H-0FFFFH"

void HEX_Add(HEX_Image* image, uint32_t address, const uint8_t* bytes, size_t n);  // any order
bool HEX_Normalize(HEX_Image* image, std::string* error);  // sorts and joins; false on an overlap
uint32_t HEX_Lowest(const HEX_Image& image);        // of a normalized image that holds a byte
uint32_t HEX_Highest(const HEX_Image& image);
// Every byte lies within start..end; otherwise the error names the first run that leaves it.
bool HEX_Check_Range(const HEX_Image& image, uint32_t start, uint32_t end, std::string* error);
// One run from start to end: the image's bytes, the fill byte in the gaps (normalized, in range).
void HEX_Fill(HEX_Image* image, uint32_t start, uint32_t end, uint8_t fill);

// One record as a line with its checksum: ":LLAAAATT..CC" and "STLL<address>..CC".
std::string HEX_Ihex_Record(uint8_t type, uint16_t offset, const uint8_t* data, int n);
std::string HEX_Srec_Record(int type, uint32_t address, const uint8_t* data, int n);  // S0-S9
int         HEX_Srec_Type_For(uint32_t highest);    // 1, 2 or 3
int         HEX_Srec_Address_Bytes(int type);       // of the address field: 2, 3 or 4

// The whole image file (binary bytes for HEX_BIN) from a normalized image.
bool HEX_Encode(const HEX_Image& image, const HEX_Options& options, std::string* out, std::string* error);
