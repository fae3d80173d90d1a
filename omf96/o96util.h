// o96util.h: the OMF-96 record layer: record type codes and their order, the reader of records
// and fields of the one open input file, and the OMF-96 message handler (the segment types that
// segment ids name are o96seg.h's).
// Reading ahead is the rule: once the last field of a record is consumed, the next record is
// already current, so O96_Record_Type() always names the record the caller will read next.
#pragma once
#include <cstdint>
#include <cstdio>

#include "omf96/o96seg.h"
#include "support/utl.h"

// Record type codes (always even).
enum : uint8_t {
    REC_MOD_HDR = 2,
    REC_MOD_END = 4,
    REC_CONTENT = 6,
    REC_LINE_NUM = 8,
    REC_BLK_DEF = 10,
    REC_BLK_END = 12,
    REC_EOF = 14,
    REC_MODANC = 16,
    REC_LOC_DEF = 18,
    REC_TYP_DEF = 20,
    REC_PUB_DEF = 22,
    REC_EXT_DEF = 24,
    REC_SEG_DEF = 32,
    REC_FIXUP = 34,
    REC_LIB_LOC = 38,
    REC_LIB_NAM = 40,
    REC_LIB_DIC = 42,
    REC_LIB_HDR = 46,
    REC_FIXUP2 = 52,
    REC_SRC_FILE = 54,
    REC_LINE_NUM2 = 56,
    REC_PUB2_DEF = 60,
    REC_INIT_DEF = 66,
    REC_LAST = 66,
};

// Sequence classes: the order check of records works on these.
enum : uint8_t {
    O96_CLASS_FREE,
    O96_CLASS_HEADER,
    O96_CLASS_END,
    O96_CLASS_CONTENT,
    O96_CLASS_BODY,
    O96_CLASS_BLOCK_END,
    O96_CLASS_EOF,
    O96_CLASS_FIXUP,
    O96_CLASS_LIB_LOC,
    O96_CLASS_LIB_NAM,
    O96_CLASS_LIB_DIC,
    O96_CLASS_LIB_HDR,
    O96_CLASS_ILLEGAL,
};

uint8_t O96_Record_Class(uint8_t type);  // O96_CLASS_ILLEGAL for odd, 0 and above 66
uint8_t O96_Seek_Preset(uint8_t type);   // the record assumed read before one of this type
bool    O96_May_Follow(uint8_t previous, uint8_t type);  // previous 0: the start of a file
int     O96_Fixup_Field_Size(uint8_t kind);  // bytes of a fixup kind 0-17 (16: 4, 17: 1)
const char* O96_Leaf_Name(uint8_t code);   // name of a leaf code 86-112, else null

// The low `bits` bits (1 to 32) of a field as a signed number, its bit pattern.
uint32_t O96_Sign_Extend(uint32_t value, int bits);

// Encoders shared by the writer and the object tools.
int     O96_Index_Width(uint16_t value);                  // 1 below 128, else 2
int     O96_Encode_Index(uint8_t* out, uint16_t value);   // returns the width
uint8_t O96_Checksum(uint8_t type, uint16_t length, const uint8_t* body, int n);  // n body bytes

// OMF-96 message codes (type 0xA000); all fatal except where raised otherwise.
enum : uint16_t {
    O96_MSG_RECORD_TOO_LONG = 0xA001,     // "Record too long: %d"
    O96_MSG_CHECKSUM = 0xA003,            // "Checksum error: %d"
    O96_MSG_SEQUENCE = 0xA004,            // "Illegal record sequence: %d"
    O96_MSG_RECORD_TYPE = 0xA005,         // "Illegal record type: %d"
    O96_MSG_ITEM_TOO_LONG = 0xA006,       // "Data item too long: %d"
    O96_MSG_UNEXPECTED_EOF = 0xA007,
    O96_MSG_STRING_TOO_LONG = 0xA008,     // "String too long: %s"
    O96_MSG_TRANSLATOR = 0xA00A,          // "Invalid translator identification: %d"
    O96_MSG_SEGMENT_TYPE = 0xA00B,        // "Invalid segment type: %d"
    O96_MSG_SYMBOL_TYPE = 0xA00C,
    O96_MSG_ALIGNMENT = 0xA00D,           // "Invalid alignment type: %d"
    O96_MSG_REFERENCE_TYPE = 0xA00E,
    O96_MSG_EXTERNAL_ID = 0xA00F,         // "Invalid external identification: %d"
    O96_MSG_PCR_OFFSET = 0xA010,          // "Invalid PCR offset: %d"
    O96_MSG_TYPE_DEF = 0xA011,            // "Invalid type definition: %d"
    O96_MSG_SEGMENT_SIZE = 0xA012,        // "Invalid segment size: %d"
    O96_MSG_SEGMENT_OFFSET = 0xA013,      // "Invalid segment offset: %d"
    O96_MSG_VERSION = 0xA014,             // "Invalid OMF96 version"
    O96_MSG_OPERATORS = 0xA015,
    O96_MSG_LEAF_TYPE = 0xA016,           // "Illegal leaf type: %d"
    O96_MSG_ANCESTOR_FULL = 0xA017,       // "No space left in Module Ancestor record"
    O96_MSG_ANCESTOR_DUPLICATE = 0xA018,  // "Duplicate segment type in Module Ancestor record: %d"
    O96_MSG_FIXUP_SIZE = 0xA019,          // "Invalid fixup size"
    O96_MSG_STRING_SIZE = 0xA01A,         // "Invalid string size (must be <255): %d"
    O96_MSG_NUMERIC_SIZE = 0xA01B,        // "Invalid numeric size: %d"
    O96_MSG_NODE_TYPE = 0xA01C,           // "Illegal node type: %d"
    O96_MSG_OPERATOR = 0xA01D,
    O96_MSG_INTERNAL = 0xA063,            // "Internal fatal error, please report: %s, %d, %s"
};

// Registers O96_Handler for 0xA000, allocates the record buffer and resets the reader and the
// writer (tests call it again between cases).
void O96_Init();
bool O96_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs);
[[noreturn]] void O96_Internal_Error(const char* module, int line, const char* operation);
// A value above its maximum is the given fatal message with the value as argument.
void O96_Check_Range(uint32_t value, uint32_t maximum, uint16_t code);

// Record layer of the one open input file.
void           O96_Open_Input(const char* name);  // reads the first record
void           O96_Close_Input();
uint8_t        O96_Record_Type();
uint32_t       O96_Record_Pos();                  // file offset of the current record's type byte
uint16_t       O96_Record_Length();               // body bytes, checksum included
uint16_t       O96_Remaining();                   // unread body bytes, checksum included
const uint8_t* O96_Record_Body();                 // O96_Record_Length() bytes
void           O96_Skip_Record();                 // unless at Eof
void           O96_Skip_Module();                 // to the record after Mod_End (or to Eof)
void           O96_Skip_Free_Records();           // past records of the free class, which say nothing
void           O96_Seek_Record(uint32_t pos, uint8_t type);  // previous type: the preset of type
void           O96_Seek_After(uint32_t pos, uint8_t type);   // previous type: type itself
bool           O96_End_Of_Record();               // only the checksum left; then reads the next

uint8_t  O96_Get_Byte();
uint16_t O96_Get_Word();
uint32_t O96_Get_Triple();
uint32_t O96_Get_Dword();
uint8_t  O96_Get_Seg_Id();
uint32_t O96_Get_Offset(uint8_t seg_id);  // 4 bytes for a far type, else 2
uint16_t O96_Get_Index();
void     O96_Get_String(char* destination, int capacity);  // destination holds capacity + 1
void     O96_Get_Block(void* destination, int count);

// Per-module reader state that the item readers keep.
uint8_t  O96_Version();                    // translator byte AND 0x1E of the current module
void     O96_Set_Version(uint8_t version);
uint32_t O96_External_Count();       // Ext_Def entries since Mod_Hdr or O96_Seek_Record
void     O96_Count_External();
bool     O96_Type_Pending();               // a type definition is open
void     O96_Set_Type_Pending(bool pending);
