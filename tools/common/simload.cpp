// simload.cpp: image records are checked as kelor-hex writes them (hexadecimal digits, lengths
// and checksums); a record the simulator has no use for (a start address, a count) is passed over.
#include "tools/common/simload.h"

#include <strings.h>

#include <cstring>

#include "support/utl.h"
#include "tools/common/tool.h"

namespace {
// Turns a program file into one normalized HEX_Image, and for a located module keeps the module
// too. SLD_Load empties the program, then picks a reader by extension and leading characters. The
// two text parsers split the file with Lines, decode each record with Record_Bytes and Hex_Byte,
// verify length and checksum, and add data records to the image. Every successful load ends in
// HEX_Normalize, and a failed step returns false with its reason in *error. SLD_Symbol searches
// only the module, so it finds nothing in a program loaded from an image.
bool Hex_Byte(const std::string& line, size_t pos, uint8_t* value) {
    if (pos + 2 > line.size()) return false;
    unsigned v = 0;
    for (size_t k = pos; k < pos + 2; ++k) {
        char c = line[k];
        int  d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *value = static_cast<uint8_t>(v);
    return true;
}

// The bytes of a record after its lead-in (":" or "Sn"), all of them hexadecimal pairs.
bool Record_Bytes(const std::string& line, size_t from, std::vector<uint8_t>* bytes) {
    // The parsers hand in the same vector for every record, so the previous record's bytes must go
    // first.
    bytes->clear();
    // An odd digit count cannot form pairs. The subtraction needs from to be within the line,
    // which both callers establish by testing the lead-in first.
    if ((line.size() - from) % 2 != 0) return false;
    for (size_t pos = from; pos < line.size(); pos += 2) {
        uint8_t b = 0;
        if (!Hex_Byte(line, pos, &b)) return false;
        bytes->push_back(b);
    }
    return true;
}

// Blank lines are kept as empty strings so that index k + 1 stays the line number in the file,
// which the error messages rely on. Carriage returns are dropped wherever they stand.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string              line;
    for (char c : text) {
        if (c == '\n') lines.push_back(line), line.clear();
        else if (c != '\r') line += c;
    }
    // Keeps a last line that has no newline after it.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Returns false in every case, so a parser can report and leave in one statement. The number
// counts from 1.
bool Bad(std::string* error, size_t number, const char* what) {
    *error = UTL_Sprintf("line %d: %s", static_cast<int>(number), what);
    return false;
}

bool Is_Located(const DIS_Module& m, std::string* error) {
    if (!m.located) {
        *error = "module " + m.name + " is not located; link it first";
        return false;
    }
    return true;
}

bool Load_Module(const std::string& file_name, SLD_Program* program, std::string* error) {
    std::vector<DIS_Module> modules = DIS_Read(file_name.c_str());
    if (modules.size() != 1) {
        *error = modules.empty() ? "the file holds no module" : "the file holds more than one module (a library?)";
        return false;
    }
    // Contents are added to the image at their offsets as they stand, which are addresses only
    // once the module is located.
    if (!Is_Located(modules[0], error)) return false;
    program->module = modules[0];
    for (const DIS_Content& c : program->module.contents)
        HEX_Add(&program->image, c.offset, c.bytes.data(), c.bytes.size());
    return HEX_Normalize(&program->image, error);
}
}  // namespace

bool SLD_Parse_Ihex(const std::string& text, HEX_Image* image, std::string* error) {
    std::vector<std::string> lines = Lines(text);
    uint32_t                 upper = 0;
    std::vector<uint8_t>     b;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.empty()) continue;
        if (line[0] != ':' || !Record_Bytes(line, 1, &b) || b.size() < 5) return Bad(error, k + 1, "not an Intel HEX record");
        // b holds count, two offset bytes, type, data and checksum, so a record is its count plus
        // 5 bytes. ":02200000AABB79" gives 7 bytes for count 2, sums to 100H, which is 0 in eight
        // bits, and puts AA BB at 2000H.
        if (b.size() != static_cast<size_t>(b[0]) + 5) return Bad(error, k + 1, "the record's length is wrong");
        uint8_t sum = 0;
        for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
        if (sum != 0) return Bad(error, k + 1, "checksum error");
        uint32_t offset = static_cast<uint32_t>(b[1]) << 8 | b[2];
        switch (b[3]) {
            case 0x00: HEX_Add(image, upper + offset, &b[4], b[0]); break;
            // The end record finishes the parse; lines after it are not looked at.
            case 0x01: return HEX_Normalize(image, error);
            // Both address records set upper for the data records that follow, until another
            // replaces it. Here 10 00 gives 1000H << 4 = 10000H; in type 04, 00 FF gives 0FF0000H.
            case 0x02: upper = (static_cast<uint32_t>(b[4]) << 8 | b[5]) << 4; break;
            case 0x04: upper = (static_cast<uint32_t>(b[4]) << 8 | b[5]) << 16; break;
            default: break;
        }
    }
    return Bad(error, lines.size(), "no end record");
}

bool SLD_Parse_Srec(const std::string& text, HEX_Image* image, std::string* error) {
    std::vector<std::string> lines = Lines(text);
    std::vector<uint8_t>     b;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.empty()) continue;
        if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || !Record_Bytes(line, 2, &b) || b.empty())
            return Bad(error, k + 1, "not an S-record");
        // The count byte covers everything after itself, hence + 1 for the count. "S1052000AABB75"
        // has count 5 and 6 bytes, which sum to 1FFH, so the low byte is the required FFH.
        if (b.size() != static_cast<size_t>(b[0]) + 1) return Bad(error, k + 1, "the record's length is wrong");
        uint8_t sum = 0;
        for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
        if (sum != 0xFF) return Bad(error, k + 1, "checksum error");
        int type = line[1] - '0';
        if (type >= 7) return HEX_Normalize(image, error);
        // S1 to S3 carry data; S0 and S4 to S6 are passed over, but only after their length and
        // checksum have been verified.
        if (type < 1 || type > 3) continue;
        // The address is 2, 3 or 4 bytes wide for S1, S2 and S3. Together with the count and the
        // checksum that leaves size - width - 2 data bytes: 6 - 2 - 2 = 2 for the S1 example
        // above.
        size_t   width = static_cast<size_t>(type) + 1;
        if (b.size() < width + 2) return Bad(error, k + 1, "the record's length is wrong");
        uint32_t address = 0;
        for (size_t j = 1; j <= width; ++j) address = address << 8 | b[j];
        HEX_Add(image, address, &b[1 + width], b.size() - width - 2);
    }
    return Bad(error, lines.size(), "no end record");
}

bool SLD_Load(const std::string& file_name, uint32_t base, SLD_Program* program, std::string* error) {
    *program = SLD_Program{};
    std::string text;
    if (!TOOL_Read_Text(file_name.c_str(), &text)) {
        *error = "cannot be read";
        return false;
    }
    // The extension is tested before the content because raw bytes may happen to begin with ':' or
    // 'S' and a digit. Only this branch uses base.
    if (TOOL_Lower_Extension(file_name) == ".bin") {
        HEX_Add(&program->image, base, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return HEX_Normalize(&program->image, error);
    }
    if (!text.empty() && text[0] == ':') return SLD_Parse_Ihex(text, &program->image, error);
    if (text.size() > 1 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9') return SLD_Parse_Srec(text, &program->image, error);
    return Load_Module(file_name, program, error);
}

bool SLD_Symbol(const SLD_Program& program, const std::string& name, uint32_t* address) {
    // Two passes make a public symbol win over a local one of the same name, even when the local
    // stands earlier in the table. *address is left alone when nothing matches.
    for (bool publics : {true, false})
        for (const DIS_Symbol& s : program.module.symbols)
            if (s.is_public == publics && strcasecmp(s.name.c_str(), name.c_str()) == 0) {
                *address = s.address;
                return true;
            }
    return false;
}
