// o96util.cpp: the record layer holds the input file in memory (inputs are small, and each is
// walked more than once), so a record is framed in place, the field readers only ever walk its
// body, bounded by the remaining count, and repositioning is moving an offset.
#include "omf96/o96util.h"

#include <cstring>
#include <initializer_list>

#include "omf96/o96in.h"
#include "omf96/o96out.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// One input is open at a time, and the field readers share this cursor. Until a block read takes
// the checksum byte, read_pos + remaining equals length and remaining still counts that byte, so 1
// means that all fields have been read.
struct O96_State {
    IOM_File_Image image;  // the open input, or (closed) the storage kept for the next one
    bool           open = false;
    const uint8_t* buffer = nullptr;  // the current record's body, within the image
    uint8_t  type = 0;
    uint16_t length = 0;
    uint16_t remaining = 0;
    uint16_t read_pos = 0;
    uint32_t record_pos = 0;
    uint32_t next_pos = 0;  // file offset after the current record
    // Halved so that it indexes the sequence table directly. Read_Record stores the new type here
    // before the check runs, so between reads it already holds the current record's type, ready
    // for the next one.
    uint8_t  previous = 0;  // type of the record before the current one, halved
    // While set, the next record must be a REC_TYP_DEF, or Check_Record ends the run with the
    // sequence error.
    bool     type_pending = false;
    uint32_t external_count = 0;
    uint8_t  version = 0;
};
O96_State o96;

constexpr uint8_t F = O96_CLASS_FREE, H = O96_CLASS_HEADER, E = O96_CLASS_END, C = O96_CLASS_CONTENT,
                  B = O96_CLASS_BODY, BE = O96_CLASS_BLOCK_END, EF = O96_CLASS_EOF, FX = O96_CLASS_FIXUP,
                  LL = O96_CLASS_LIB_LOC, LN = O96_CLASS_LIB_NAM, LD = O96_CLASS_LIB_DIC,
                  LH = O96_CLASS_LIB_HDR;

// By type / 2; index 0 is no record type.
const uint8_t record_classes[34] = {
    O96_CLASS_ILLEGAL, H, E, C, B, B, BE, EF, B, B, B, B, B, F, F, F, B,
    FX, F, LL, LN, LD, F, LH, F, F, FX, B, B, B, B, B, B, B,
};

// Class c becomes bit c of the mask, the form in which O96_May_Follow tests a row's successors.
constexpr uint16_t Bits(std::initializer_list<uint8_t> classes) {
    uint16_t mask = 0;
    for (uint8_t c : classes) mask = static_cast<uint16_t>(mask | (1u << c));
    return mask;
}
constexpr uint16_t ANY = 0x0FFF;
constexpr uint16_t AFTER_BODY = Bits({F, B, BE, C, E});
constexpr uint16_t AFTER_CONTENT = Bits({F, FX, B, BE, C, E});

// The successors judge the record that comes after one of this type; the preset serves a seek,
// which lands on a record without having read the one before it.
struct Sequence_Row {
    uint16_t successors;  // classes allowed to follow
    uint8_t  preset;      // the record assumed read before one of this type
};
// By type / 2; row 0 is the start of a file.
const Sequence_Row sequence[34] = {
    {Bits({F, LH, H}), 0},        // start
    {Bits({F, B, C, E}), 46},     // 2 Mod_Hdr
    {Bits({F, LN, EF, H}), 2},    // 4 Mod_End
    {AFTER_CONTENT, 2},           // 6 Content
    {AFTER_BODY, 2},              // 8 Line_Num
    {Bits({F, B, BE, C}), 2},     // 10 Blk_Def: a block needs its end before the module's
    {AFTER_BODY, 10},             // 12 Blk_End
    {0, 4},                       // 14 Eof
    {Bits({F, B, C, E}), 2},      // 16 ModAnc
    {AFTER_BODY, 2},              // 18
    {AFTER_BODY, 2},              // 20
    {AFTER_BODY, 2},              // 22
    {AFTER_BODY, 2},              // 24
    {ANY, 2},                     // 26
    {ANY, 2},                     // 28
    {ANY, 2},                     // 30
    {AFTER_BODY, 2},              // 32 Seg_Def
    {AFTER_CONTENT, 6},           // 34 Fixup
    {ANY, 2},                     // 36
    {Bits({F, LD}), 40},          // 38 Lib_Loc
    {Bits({F, LL}), 46},          // 40 Lib_Nam
    {Bits({F, EF}), 38},          // 42 Lib_Dic
    {ANY, 2},                     // 44
    {Bits({F, LN, H}), 0},        // 46 Lib_Hdr
    {ANY, 2},                     // 48
    {ANY, 2},                     // 50
    {AFTER_CONTENT, 6},           // 52 Fixup2
    {ANY, 2},                     // 54 Src_File
    {ANY, 2},                     // 56 Line_Num2
    {AFTER_BODY, 2},              // 58
    {AFTER_BODY, 2},              // 60
    {AFTER_BODY, 2},              // 62
    {AFTER_BODY, 2},              // 64
    {AFTER_BODY, 2},              // 66
};

// The low 12 bits of a code are the number the user sees: 0xA01A is shown as error 26. The
// argument types at each SYS_Fatal call must match the format here. The SYS_TABLE_END row closes
// the table and has to stay last.
const SYS_Msg_Entry o96_messages[] = {
    {0xA001, "Record too long: %d"},
    {0xA003, "Checksum error: %d"},
    {0xA004, "Illegal record sequence: %d"},
    {0xA005, "Illegal record type: %d"},
    {0xA006, "Data item too long: %d"},
    {0xA007, "Unexpected end of file reached"},
    {0xA008, "String too long: %s"},
    {0xA00A, "Invalid translator identification: %d"},
    {0xA00B, "Invalid segment type: %d"},
    {0xA00C, "Invalid symbol type: %d"},
    {0xA00D, "Invalid alignment type: %d"},
    {0xA00E, "Invalid reference type: %d"},
    {0xA00F, "Invalid external identification: %d"},
    {0xA010, "Invalid PCR offset: %d"},
    {0xA011, "Invalid type definition: %d"},
    {0xA012, "Invalid segment size: %d"},
    {0xA013, "Invalid segment offset: %d"},
    {0xA014, "Invalid OMF96 version"},
    {0xA015, "Too many operators specified"},
    {0xA016, "Illegal leaf type: %d"},
    {0xA017, "No space left in Module Ancestor record"},
    {0xA018, "Duplicate segment type in Module Ancestor record: %d"},
    {0xA019, "Invalid fixup size"},
    {0xA01A, "Invalid string size (must be <255): %d"},
    {0xA01B, "Invalid numeric size: %d"},
    {0xA01C, "Illegal node type: %d"},
    {0xA01D, "Invalid operator: %d"},
    {0xA063, "Internal fatal error, please report: %s, %d, %s"},
    {SYS_TABLE_END, nullptr},
};

// Indexed by leaf code minus LEAF_WSR_POINTER, so the order must follow the leaf codes without a
// gap up to LEAF_UBIT.
const char* const leaf_names[] = {
    "WSR_Pointer", "VPL_Procedure", "FPL_Procedure", "WHOLE", "LABEL", "PROCEDURE", "LIST",
    "STRUCTURE", "ARRAY", "SGNINT", "UNSINT", "ENTRY", "REAL", "SCALAR", "NIL", "Two_Byte_SgnInt",
    "Four_Byte_SgnInt", "STRING", "INDEX", "REPEAT", "EOB", "UNION", "ENUM", "BIT", "POINTER",
    "SBIT", "UBIT",
};

// A null result tells O96_Handler that the message class is unknown.
const char* Title(unsigned msg_class) {
    switch (msg_class) {
        case SYS_CLASS_FATAL: return "\n\nFATAL OMF96 ERROR %d: ";
        case SYS_CLASS_ERROR: return "OMF96 ERROR %d: ";
        case SYS_CLASS_WARNING: return "OMF96 WARNING %d: ";
        case SYS_CLASS_MESSAGE: return "OMF96 MESSAGE %d: ";
        default: return nullptr;
    }
}

// Prints the text of message 0xA063 directly (0x063 is the 99 shown) instead of raising it, since
// the caller is the message handler itself. It returns true, as the handler does for a fatal
// message.
bool Handler_Failure(FILE* stream, int line, const char* what) {
    SYS_Print(stream, "\n\nFATAL OMF96 ERROR %d: ", 99);
    SYS_Print(stream, "Internal fatal error, please report: %s, %d, %s", "o96util", line, what);
    SYS_Print(stream, "\n");
    return true;
}

void Need_Input(const char* operation) {
    if (!o96.open) O96_Internal_Error("o96util", __LINE__, operation);
}

// The bytes [at, at + count) of the file, or the file layer's fatal for a read past its end.
const uint8_t* Bytes_At(uint32_t at, size_t count) {
    // Positions are file offsets, while the image may begin at a later one. Without this test a
    // position before the start would wrap in the unsigned subtraction and give a huge offset.
    if (at < o96.image.start) IOM_End_Of_File(o96.image.name.c_str());
    size_t offset = at - o96.image.start;
    if (!IOM_Image_Has(&o96.image, offset + count)) IOM_End_Of_File(o96.image.name.c_str());
    return o96.image.bytes + offset;
}

// The checksum is tested first, so a damaged record is reported as such and not by whatever type
// its bytes happen to show. The previous type arrives halved and is doubled again for
// O96_May_Follow.
void Check_Record(uint8_t previous) {
    // the body's bytes could alias the state, so the sum runs on copies (and is vectorised)
    const uint8_t* body = o96.buffer;
    unsigned       length = o96.length;
    // Type, both length bytes and the whole body, its checksum byte included, must add up to 0
    // modulo 256. An Eof record has type 14, length 1 and checksum 0xF1: 14 + 1 + 241 = 256. A
    // record of length 0 cannot pass: a type other than 0 leaves a sum, and type 0 is illegal. An
    // accepted record therefore has at least its checksum byte.
    uint8_t        sum = static_cast<uint8_t>(o96.type + (length & 0xFF) + (length >> 8));
    for (unsigned k = 0; k < length; ++k) sum = static_cast<uint8_t>(sum + body[k]);
    if (sum != 0) SYS_Fatal(O96_MSG_CHECKSUM, sum);
    if (O96_Record_Class(o96.type) == O96_CLASS_ILLEGAL) SYS_Fatal(O96_MSG_RECORD_TYPE, o96.type);
    if (!O96_May_Follow(static_cast<uint8_t>(previous * 2), o96.type) ||
        (o96.type_pending && o96.type != REC_TYP_DEF))
        SYS_Fatal(O96_MSG_SEQUENCE, o96.type);
}

// The file is in memory: a record is framed where it stands, and its body is read in place.
void Read_Record() {
    // Each way of moving to a record ends here, so no record becomes current without passing
    // Check_Record. Callers set next_pos and previous beforehand when they do not simply go on.
    Need_Input("Read_Record");
    o96.record_pos = o96.next_pos;
    // The head is the type and a two-byte length, low byte first. The length counts the body with
    // its checksum, not these three bytes.
    const uint8_t* head = Bytes_At(o96.record_pos, 3);
    o96.type = head[0];
    // Saved before the next line replaces it; Check_Record needs the type of the record that came
    // before.
    uint8_t previous = o96.previous;
    o96.previous = static_cast<uint8_t>(o96.type / 2);
    o96.length = static_cast<uint16_t>(head[1] | head[2] << 8);
    o96.remaining = o96.length;
    o96.read_pos = 0;
    o96.buffer = Bytes_At(o96.record_pos + 3u, o96.length);
    o96.next_pos = o96.record_pos + 3u + o96.length;
    Check_Record(previous);
    // Externals are counted per module, so each module header starts the count again.
    if (o96.type == REC_MOD_HDR) o96.external_count = 0;
}
}  // namespace

// Odd types are refused before the halving, which would otherwise let 7 pass as 6, a Content
// record.
uint8_t O96_Record_Class(uint8_t type) {
    if ((type & 1) != 0 || type > REC_LAST) return O96_CLASS_ILLEGAL;
    return record_classes[type / 2];
}

// For a Fixup (34) this gives 6, a Content record, because a fixup is not accepted after a module
// header. An illegal type gives 0, the start of a file.
uint8_t O96_Seek_Preset(uint8_t type) {
    if (O96_Record_Class(type) == O96_CLASS_ILLEGAL) return 0;
    return sequence[type / 2].preset;
}

// Both arguments are full types, not halved ones; a previous of 0 stands for the start of the
// file. A Blk_Def (10) followed by a Mod_End (4) is refused, while a Blk_End (12) followed by a
// Mod_End is accepted.
bool O96_May_Follow(uint8_t previous, uint8_t type) {
    uint8_t cls = O96_Record_Class(type);
    if (cls == O96_CLASS_ILLEGAL || (previous & 1) != 0 || previous > REC_LAST) return false;
    return (sequence[previous / 2].successors & (1u << cls)) != 0;
}

// Kinds 0 to 6 and 17 take one byte, 7 to 11 two, 12 to 14 three. Whatever else is passed gets 4;
// the kind is not validated here.
int O96_Fixup_Field_Size(uint8_t kind) {
    if (kind <= 6 || kind == 17) return 1;
    if (kind <= 11) return 2;
    if (kind <= 14) return 3;
    return 4;
}

const char* O96_Leaf_Name(uint8_t code) {
    if (code < LEAF_WSR_POINTER || code > LEAF_UBIT) return nullptr;
    return leaf_names[code - LEAF_WSR_POINTER];
}

// The value is cut to its low bits first, so stray higher bits do no harm: with 8 bits, 0x17F
// gives 0x7F and 0x80 gives 0xFFFFFF80. A width of 32 has its own mask because shifting a 32-bit
// value by 32 is undefined; bits must lie in 1 to 32.
uint32_t O96_Sign_Extend(uint32_t value, int bits) {
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    uint32_t sign = 1u << (bits - 1);
    value &= mask;
    return (value & sign) != 0 ? value | ~mask : value;
}

int O96_Index_Width(uint16_t value) { return value < 128 ? 1 : 2; }

// The top bit of the first byte marks the two-byte form, high part first: 300 (0x012C) becomes
// 0x81 0x2C. That leaves 15 bits for the value, so an index must not exceed 0x7FFF. The caller
// provides room for two bytes, and O96_Index_Width gives the same count in advance.
int O96_Encode_Index(uint8_t* out, uint16_t value) {
    if (value < 128) {
        out[0] = static_cast<uint8_t>(value);
        return 1;
    }
    out[0] = static_cast<uint8_t>((value >> 8) | 0x80);
    out[1] = static_cast<uint8_t>(value & 0xFF);
    return 2;
}

// Returns the byte that brings the sum in Check_Record to 0. The length is the one written in the
// record head and so counts the checksum byte too, while n counts only the bytes present in body.
uint8_t O96_Checksum(uint8_t type, uint16_t length, const uint8_t* body, int n) {
    uint8_t sum = static_cast<uint8_t>(type + (length & 0xFF) + (length >> 8));
    for (int k = 0; k < n; ++k) sum = static_cast<uint8_t>(sum + body[k]);
    return static_cast<uint8_t>(-sum);
}

void O96_Init() {
    SYS_Set_Handler(0xA000, O96_Handler);
    // Must come before the state is replaced, since the assignment would drop the image's storage
    // without freeing it.
    IOM_Free_Image(&o96.image);
    o96 = O96_State{};
    O96_Reset_Reader_Items();
    O96_Reset_Writer();
}

// Returns true for a fatal message, and also when the code or class is unknown, so a message that
// cannot be shown properly counts as fatal.
bool O96_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    const SYS_Msg_Entry* e = SYS_Find_Msg(code, o96_messages);
    if (e == nullptr) return Handler_Failure(stream, __LINE__, "Invalid error number");
    const char* title = Title(msg_class);
    if (title == nullptr) return Handler_Failure(stream, __LINE__, "Invalid error type");
    SYS_Print(stream, title, code & 0x0FFF);
    SYS_Write_Formatted(stream, e->text, args, nargs);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}

void O96_Internal_Error(const char* module, int line, const char* operation) {
    SYS_Fatal(O96_MSG_INTERNAL, module, line, operation);
}

// The maximum itself is allowed. The comparison is unsigned, so a negative number passed in
// becomes very large and is refused.
void O96_Check_Range(uint32_t value, uint32_t maximum, uint16_t code) {
    if (value > maximum) SYS_Fatal(code, value);
}

// The first record is already read and checked on return. With previous at 0 it must be a module
// header, a library header or a free record. The version is left as it was.
void O96_Open_Input(const char* name) {
    O96_Close_Input();
    IOM_Load(name, &o96.image);
    o96.open = true;
    o96.next_pos = o96.image.start;
    o96.previous = 0;
    o96.type_pending = false;
    o96.external_count = 0;
    Read_Record();
}

void O96_Close_Input() {
    o96.open = false;
    // The body pointer points into the image, so it must not outlive it.
    o96.buffer = nullptr;
    IOM_Unload(&o96.image);
}

uint8_t        O96_Record_Type() { return o96.type; }
uint32_t       O96_Record_Pos() { return o96.record_pos; }
uint16_t       O96_Record_Length() { return o96.length; }
uint16_t       O96_Remaining() { return o96.remaining; }
const uint8_t* O96_Record_Body() { return o96.buffer; }

void O96_Skip_Record() {
    // Eof is never passed, so a loop that skips records must test for it, as O96_Skip_Module does.
    if (o96.type != REC_EOF) Read_Record();
}

void O96_Skip_Module() {
    while (o96.type != REC_MOD_END && o96.type != REC_EOF) O96_Skip_Record();
    // Steps over the Mod_End to the record behind it; when the loop stopped at Eof this does
    // nothing.
    O96_Skip_Record();
}

void O96_Skip_Free_Records() {
    while (O96_Record_Class(o96.type) == O96_CLASS_FREE) Read_Record();
}

// Seeking is moving the position: the file is in memory.
void O96_Seek_Record(uint32_t pos, uint8_t type) {
    Need_Input("O96_Seek_Record");
    o96.next_pos = pos;
    // The caller names the type it expects at pos, and the record is then checked as if a
    // plausible predecessor had been read: for a Fixup, previous becomes 6 / 2 = 3. The pending
    // type and the external count belong to the place that was left, so they are cleared.
    o96.previous = static_cast<uint8_t>(O96_Seek_Preset(type) / 2);
    o96.type_pending = false;
    o96.external_count = 0;
    Read_Record();
}

void O96_Seek_After(uint32_t pos, uint8_t type) {
    Need_Input("O96_Seek_After");
    o96.next_pos = pos;
    // Here the type is that of the record before pos, not the one at it. The pending type and the
    // external count are kept, so this resumes reading where the state still applies.
    o96.previous = static_cast<uint8_t>(type / 2);
    Read_Record();
}

// A block that swallowed the checksum byte leaves nothing: the field ran past its record.
bool O96_End_Of_Record() {
    if (o96.remaining == 0) SYS_Fatal(O96_MSG_ITEM_TOO_LONG, 0);
    if (o96.remaining != 1) return false;
    // Only the checksum is left, so the next record is read at once. After a true result the
    // record accessors describe that new record, or still the same one at Eof.
    O96_Skip_Record();
    return true;
}

uint8_t O96_Get_Byte() {
    // The last byte is the checksum and is never handed out as a field, hence 1 and not 0.
    if (o96.remaining <= 1) SYS_Fatal(O96_MSG_ITEM_TOO_LONG, 0);
    --o96.remaining;
    return o96.buffer[o96.read_pos++];
}

// A field that fits is read with one check; one that does not is read byte by byte, so that it
// ends with the same message at the same byte.
uint16_t O96_Get_Word() {
    // Two bytes plus the checksum must be there, so exactly 2 remaining is not enough.
    if (o96.remaining > 2) {
        const uint8_t* p = o96.buffer + o96.read_pos;
        o96.remaining = static_cast<uint16_t>(o96.remaining - 2);
        o96.read_pos += 2;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint16_t lo = O96_Get_Byte();
    return static_cast<uint16_t>(lo | (O96_Get_Byte() << 8));
}

uint32_t O96_Get_Triple() {
    // The low part is read in a statement of its own: two reads within one expression could be
    // evaluated in either order and swap the parts.
    uint32_t lo = O96_Get_Word();
    return lo | (static_cast<uint32_t>(O96_Get_Byte()) << 16);
}

uint32_t O96_Get_Dword() {
    if (o96.remaining > 4) {
        const uint8_t* p = o96.buffer + o96.read_pos;
        o96.remaining = static_cast<uint16_t>(o96.remaining - 4);
        o96.read_pos += 4;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    uint32_t lo = O96_Get_Word();
    return lo | (static_cast<uint32_t>(O96_Get_Word()) << 16);
}

uint8_t  O96_Get_Seg_Id() { return O96_Get_Byte(); }
uint32_t O96_Get_Offset(uint8_t seg_id) { return O96_Is_Far(seg_id) ? O96_Get_Dword() : O96_Get_Word(); }

uint16_t O96_Get_Index() {
    uint8_t b = O96_Get_Byte();
    if ((b & 0x80) == 0) return b;
    uint8_t s = O96_Get_Byte();
    // Multiplying by 256 and masking removes the marker bit: 0x81 0x2C gives 0x0100 | 0x2C = 300,
    // the reverse of O96_Encode_Index.
    return static_cast<uint16_t>(((b * 256) & 0x7FFF) | s);
}

void O96_Get_Block(void* destination, int count) {
    // Unlike O96_Get_Byte, this lets a block take the checksum byte as well; remaining is then 0,
    // which O96_End_Of_Record reports. The test comes before the copy, so a refused block writes
    // nothing.
    if (count < 0 || count > o96.remaining) SYS_Fatal(O96_MSG_ITEM_TOO_LONG, count);
    if (count > 0) memcpy(destination, o96.buffer + o96.read_pos, static_cast<size_t>(count));
    o96.read_pos = static_cast<uint16_t>(o96.read_pos + count);
    o96.remaining = static_cast<uint16_t>(o96.remaining - count);
}

// The destination needs capacity + 1 bytes for the terminator. With capacity 8 and a string of 12,
// the first 8 characters are copied and terminated, and the fatal message then shows that
// shortened text.
void O96_Get_String(char* destination, int capacity) {
    int length = O96_Get_Byte();
    int n = length < capacity ? length : capacity;
    O96_Get_Block(destination, n);
    destination[n] = '\0';
    if (length > capacity) SYS_Fatal(O96_MSG_STRING_TOO_LONG, destination);
}

// The version is only stored here for others; opening, closing and seeking leave it alone, and
// O96_Init sets it back to 0.
uint8_t  O96_Version() { return o96.version; }
void     O96_Set_Version(uint8_t version) { o96.version = version; }
uint32_t O96_External_Count() { return o96.external_count; }
void     O96_Count_External() { ++o96.external_count; }
bool     O96_Type_Pending() { return o96.type_pending; }
void     O96_Set_Type_Pending(bool pending) { o96.type_pending = pending; }
