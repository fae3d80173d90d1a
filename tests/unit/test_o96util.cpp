// Unit tests of the OMF-96 record layer: framing, checksum, record types and order, the field
// readers, moving through a file, and the OMF-96 message handler.
#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "test_o96_support.h"

namespace {
const char* const small_module =
    "Mod_Hdr name=M translator=0x08\n"
    "Mod_End\n"
    "Eof\n";

using Record_Layer = O96_Files;

TEST_F(Record_Layer, AcceptsRecordsWhoseBytesSumToZero) {
    std::vector<uint8_t> bytes = Assemble(small_module);
    unsigned             sum = 0;
    for (size_t k = 0; k < 3u + bytes[1]; ++k) sum += bytes[k];  // Mod_Hdr: 3 + 5 body bytes
    EXPECT_EQ(sum % 256, 0u);
    O96_Open_Input(Write_Bytes(bytes).c_str());
    EXPECT_EQ(O96_Record_Type(), REC_MOD_HDR);
    EXPECT_EQ(O96_Record_Pos(), 0u);
    EXPECT_EQ(O96_Record_Length(), 5);
    O96_Skip_Record();
    EXPECT_EQ(O96_Record_Type(), REC_MOD_END);
    EXPECT_EQ(O96_Record_Pos(), 8u);
    O96_Close_Input();
}

// Raising any one byte of the body or checksum by one makes the sum 1; the type byte too,
// since the checksum is checked before the type.
TEST_F(Record_Layer, ChangedByteIsAChecksumError) {
    std::vector<uint8_t> good = Assemble(small_module);
    for (size_t k : {size_t{0}, size_t{3}, size_t{4}, size_t{6}, size_t{7}}) {
        std::vector<uint8_t> bad = good;
        bad[k] = static_cast<uint8_t>(bad[k] + 1);
        std::string path = Write_Bytes(bad);
        EXPECT_EQ(Fatal_Text([&] { O96_Open_Input(path.c_str()); }), O96_Fatal(3, "Checksum error: 1")) << k;
    }
}

TEST_F(Record_Layer, IllegalRecordTypesAreRefusedBeforeTheirOrder) {
    for (int type : {0, 7, 68, 255}) {
        std::string path = Write_Text("Record type=" + std::to_string(type) + "\n");
        EXPECT_EQ(Fatal_Text([&] { O96_Open_Input(path.c_str()); }),
                  O96_Fatal(5, "Illegal record type: " + std::to_string(type)));
    }
}

struct Sequence_Case {
    const char* text;
    int         refused_type;  // 0: the whole file reads
};
const Sequence_Case sequence_cases[] = {
    {"Content seg=CODE\n  data 00\n", 6},
    {"Record type=26\nContent seg=CODE\n  data 00\nMod_End\nEof\n", 0},
    {"Mod_Hdr name=M\nContent seg=CODE\n  data 00\nEof\n", 14},
    {"Mod_Hdr name=M\nFixup\n  fix kind=0 loc=0 seg=CODE addend=0\n", 34},
    {"Mod_Hdr name=M\nTyp_Def\n  leaf ARRAY\nPub_Def seg=CODE\n  pub X\n", 22},
    {"Mod_Hdr name=M\nTyp_Def\n  leaf ARRAY\nTyp_Def\n  leaf EOB\nMod_End\nEof\n", 0},
    {"Mod_Hdr name=M\nBlk_Def seg=CODE\nMod_End\n", 4},
    {"Mod_Hdr name=M\nModAnc name=M\nBlk_End\n", 12},
    {"Mod_Hdr name=M\nMod_End\nMod_Hdr name=N\nMod_End\nEof\n", 0},
    {"Mod_Hdr name=M\nMod_End\nEof\nMod_Hdr name=N\n", 0},  // nothing is read after Eof
    {"Lib_Hdr modules=0 names_at=10\nLib_Nam\nLib_Loc\nLib_Dic\nEof\n", 0},
    {"Lib_Hdr modules=0 names_at=10\nLib_Loc\n", 38},
    {"Mod_Hdr name=M\nMod_End\nLib_Dic\n", 42},
};

// Walks the file record by record, reading the leaves so that the pending type definition
// counts.
void Walk() {
    while (O96_Record_Type() != REC_EOF) {
        if (O96_Record_Type() == REC_TYP_DEF) {
            while (!O96_Get_Leaf()->ended) {}
        } else {
            O96_Skip_Record();
        }
    }
}

TEST_F(Record_Layer, RecordOrderFollowsTheSuccessorTable) {
    for (const Sequence_Case& c : sequence_cases) {
        std::vector<uint8_t> bytes;
        std::string          error;
        ASSERT_TRUE(ASM_Assemble(std::string(c.text) + "no_eof\n", &bytes, &error)) << error;
        std::string path = Write_Bytes(bytes);
        if (c.refused_type == 0) {
            O96_Open_Input(path.c_str());
            Walk();
            O96_Close_Input();
            continue;
        }
        EXPECT_EQ(Fatal_Text([&] {
                      O96_Open_Input(path.c_str());
                      Walk();
                  }),
                  O96_Fatal(4, "Illegal record sequence: " + std::to_string(c.refused_type)))
            << c.text;
    }
}

TEST_F(Record_Layer, EndOfFileInsideARecordIsTheFileLayersFatal) {
    std::vector<uint8_t> bytes = Assemble(small_module);
    bytes.resize(bytes.size() - 2);  // Eof loses its length's high byte and its checksum
    std::string path = Write_Bytes(bytes);
    std::string text = Fatal_Text([&] {
        O96_Open_Input(path.c_str());
        Walk();
    });
    EXPECT_NE(text.find("FATAL I/O ERROR 0: Unexpected end of file detected"), std::string::npos) << text;
}

TEST_F(Record_Layer, FieldReadersStopAtTheChecksumByte) {
    std::string path = Write_Text("Mod_Hdr name=M\nRecord type=4\n  body 01\nEof\n");  // one flag byte only
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    EXPECT_EQ(O96_Get_Byte(), 1);
    EXPECT_EQ(O96_Remaining(), 1);
    EXPECT_EQ(Fatal_Text([] { O96_Get_Byte(); }), O96_Fatal(6, "Data item too long: 0"));
}

// Words, triples and double words read whole up to the checksum byte, and a field that would
// reach it ends the record with the byte readers' fatal, whatever the reader.
TEST_F(Record_Layer, MultiByteFieldsEndExactlyAtTheChecksumByte) {
    struct Case {
        const char* body;
        int         width;     // 2, 3 or 4
        int         reads;     // fields read in a row
        uint32_t    last;      // the last field's value when it fits
        bool        fatal;
    };
    const Case cases[] = {
        {"01 02", 2, 1, 0x0201, false},
        {"01 02 03 04", 2, 2, 0x0403, false},
        {"01", 2, 1, 0, true},
        {"01 02 03", 2, 2, 0, true},
        {"01 02 03", 3, 1, 0x030201, false},
        {"01 02", 3, 1, 0, true},
        {"01 02 03 04", 4, 1, 0x04030201, false},
        {"01 02 03 04 05 06 07 08", 4, 2, 0x08070605, false},
        {"01 02 03", 4, 1, 0, true},
        {"01 02 03 04 05 06 07", 4, 2, 0, true},
    };
    for (const Case& c : cases) {
        std::string path = Write_Text(std::string("Mod_Hdr name=M\nRecord type=4\n  body ") + c.body + "\nEof\n");
        O96_Open_Input(path.c_str());
        O96_Skip_Record();
        auto read = [&] {
            return c.width == 2 ? uint32_t{O96_Get_Word()} : c.width == 3 ? O96_Get_Triple() : O96_Get_Dword();
        };
        for (int k = 0; k + 1 < c.reads; ++k) read();
        if (c.fatal) {
            EXPECT_EQ(Fatal_Text([&] { read(); }), O96_Fatal(6, "Data item too long: 0")) << c.body;
        } else {
            EXPECT_EQ(read(), c.last) << c.body;
            EXPECT_EQ(O96_Remaining(), 1) << c.body;
        }
    }
}

TEST_F(Record_Layer, BlockReadsAreBoundedByTheRemainingCount) {
    std::string path = Write_Text("Mod_Hdr name=M\nRecord type=4\n  body 01 02 03\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    uint8_t block[8] = {};
    EXPECT_EQ(Fatal_Text([&] { O96_Get_Block(block, 5); }), O96_Fatal(6, "Data item too long: 5"));
}

// A block may take the checksum byte; what follows it is then a field running past the record,
// never a read beyond the buffer.
TEST_F(Record_Layer, ConsumedChecksumEndsTheRecordWithAFatal) {
    std::string path = Write_Text("Mod_Hdr name=M\nSrc_File\n  body 02 41\nMod_End\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    EXPECT_EQ(Fatal_Text([] { O96_Get_Src_File(); }), O96_Fatal(6, "Data item too long: 0"));
}

TEST_F(Record_Layer, StringLongerThanItsFieldIsRefusedWithItsFirstCharacters) {
    std::string forty(40, 'A');
    std::string path = Write_Text("Mod_Hdr name=" + forty + "B\n");
    O96_Open_Input(path.c_str());
    EXPECT_EQ(Fatal_Text([] { O96_Get_Mod_Hdr(); }), O96_Fatal(8, "String too long: " + forty));
    std::string fits = Write_Text("Mod_Hdr name=" + forty + "\nMod_End\nEof\n", "u.obj");
    O96_Open_Input(fits.c_str());
    EXPECT_EQ(std::string(O96_Get_Mod_Hdr()->name), forty);
}

TEST_F(Record_Layer, IndexAndOffsetEncodings) {
    std::string path = Write_Text(
        "Mod_Hdr name=M\n"
        "Ext_Def seg=NULL\n  body 01 41 81 02 01 42 7F\n"
        "Pub_Def seg=FARDATA\n  pub F offset=0x00020304\n"
        "Pub_Def seg=DATA\n  pub D offset=0x0506\n"
        "Mod_End\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    EXPECT_EQ(O96_Get_Symbol()->type_index, 258);
    EXPECT_EQ(O96_Get_Symbol()->type_index, 127);
    EXPECT_EQ(O96_Record_Length(), 1 + 4 + 2 + 1 + 1);  // seg id, dword offset, name, index, checksum
    EXPECT_EQ(O96_Get_Symbol()->offset, 0x00020304u);
    EXPECT_EQ(O96_Record_Length(), 1 + 2 + 2 + 1 + 1);
    EXPECT_EQ(O96_Get_Symbol()->offset, 0x0506u);
}

TEST_F(Record_Layer, SkipModuleLeavesTheRecordAfterTheModuleEnd) {
    std::string path = Write_Text(
        "Mod_Hdr name=A\nPub_Def seg=CODE\n  pub X\nMod_End\n"
        "Mod_Hdr name=B\nSeg_Def\n  seg CODE base=0 size=1\nMod_End\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Module();
    EXPECT_EQ(O96_Record_Type(), REC_MOD_HDR);
    EXPECT_EQ(std::string(O96_Get_Mod_Hdr()->name), "B");
    O96_Skip_Module();
    EXPECT_EQ(O96_Record_Type(), REC_EOF);
    O96_Skip_Module();  // at Eof it stays there
    EXPECT_EQ(O96_Record_Type(), REC_EOF);
}

TEST_F(Record_Layer, SeekRecordChecksTheRecordAgainstItsPreset) {
    std::string path = Write_Text(
        "Mod_Hdr name=A\nExt_Def seg=NULL\n  ext E\nContent seg=CODE\n  data 00 00\n"
        "Fixup\n  fix kind=7 loc=0 ext=0 addend=0\nMod_End\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    uint32_t ext_pos = O96_Record_Pos();
    O96_Get_Symbol();
    EXPECT_EQ(O96_External_Count(), 1u);
    uint32_t content_pos = O96_Record_Pos();
    O96_Get_Content();
    uint32_t fixup_pos = O96_Record_Pos();
    // a fixup record is read as the successor of a Content record; the external count is gone
    O96_Seek_Record(fixup_pos, REC_FIXUP);
    EXPECT_EQ(O96_External_Count(), 0u);
    EXPECT_EQ(Fatal_Text([] { O96_Get_Fixup(); }), O96_Fatal(15, "Invalid external identification: 1"));
    // read after a module header, a Content record is fine and a fixup record is not
    O96_Seek_After(content_pos, REC_MOD_HDR);
    EXPECT_EQ(O96_Record_Type(), REC_CONTENT);
    EXPECT_EQ(Fatal_Text([&] { O96_Seek_After(fixup_pos, REC_MOD_HDR); }), O96_Fatal(4, "Illegal record sequence: 34"));
    O96_Seek_Record(ext_pos, REC_EXT_DEF);
    EXPECT_EQ(O96_Record_Type(), REC_EXT_DEF);
}

TEST(O96_Tables, PresetsAndSuccessors) {
    EXPECT_EQ(O96_Seek_Preset(REC_MOD_HDR), REC_LIB_HDR);
    EXPECT_EQ(O96_Seek_Preset(REC_LIB_NAM), REC_LIB_HDR);
    EXPECT_EQ(O96_Seek_Preset(REC_LIB_DIC), REC_LIB_LOC);
    EXPECT_EQ(O96_Seek_Preset(REC_BLK_END), REC_BLK_DEF);
    EXPECT_EQ(O96_Seek_Preset(REC_FIXUP2), REC_CONTENT);
    EXPECT_TRUE(O96_May_Follow(0, REC_LIB_HDR));
    EXPECT_FALSE(O96_May_Follow(REC_BLK_DEF, REC_MOD_END));
    EXPECT_FALSE(O96_May_Follow(REC_MODANC, REC_BLK_END));
    EXPECT_FALSE(O96_May_Follow(REC_EOF, 26));
    EXPECT_TRUE(O96_May_Follow(54, REC_FIXUP));  // Src_File lets anything follow
}

TEST(O96_Tables, SegmentTypes) {
    struct Row {
        uint8_t     seg_id;
        const char* name;
        int         width;
        bool        in4, in6, in8;
    };
    const Row rows[] = {
        {0x80, "CODE", 2, true, true, true},     {7, "CONST", 2, true, true, true},
        {9, "FARDATA", 4, false, true, true},    {10, "CODE", 4, false, true, true},
        {11, "STACK", 2, false, false, true},    {14, "NULL", 4, false, true, true},
        {0x8F, "FARCONST", 4, false, true, true}, {24, "CONST", 2, false, false, true},
        {29, "FARCONST", 4, false, false, true}, {31, "OFARDATA", 4, false, false, true},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(O96_Seg_Type_Name(r.seg_id), r.name);
        EXPECT_EQ(O96_Offset_Width(r.seg_id), r.width);
        EXPECT_EQ(O96_Writable(r.seg_id, 4), r.in4) << int(r.seg_id);
        EXPECT_EQ(O96_Writable(r.seg_id, 6), r.in6) << int(r.seg_id);
        EXPECT_EQ(O96_Writable(r.seg_id, 8), r.in8) << int(r.seg_id);
    }
}

// The output names a type twice: its segment and public definitions by the basic type that a
// version-8 type refines, a module's own records by the module's type. A module's own stack is
// the stack in both; bits 5-7 stay. Neither moves a segment to other memory or changes the
// width of its offsets.
TEST(O96_Tables, OutputTypes) {
    const int defined[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5, 12, 13, 14, 15,
                             2, 3, 1, 9, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 1, 9};
    for (int t = 0; t < 32; ++t) {
        int own = t == SEG_STACK_OWN ? SEG_STACK : t;
        for (int flags : {0x00, 0xE0}) {
            auto id = static_cast<uint8_t>(flags | t);
            EXPECT_EQ(O96_Out_Seg_Id(id), flags | defined[t]) << t;
            EXPECT_EQ(O96_Pass2_Seg_Id(id), flags | own) << t;
        }
        for (int out : {defined[t], own}) {
            EXPECT_EQ(O96_Seg_Type(static_cast<uint8_t>(out))->kind, O96_Seg_Type(static_cast<uint8_t>(t))->kind) << t;
            EXPECT_EQ(O96_Offset_Width(static_cast<uint8_t>(out)), O96_Offset_Width(static_cast<uint8_t>(t))) << t;
        }
    }
}

// Contents belong to code and constants: CODE and CONST in every version, the far ones from
// version 6, the version-8 constants in version 8.
TEST(O96_Tables, TypesThatHoldContents) {
    for (int t = 0; t < 32; ++t) {
        bool always = t == SEG_CODE || t == SEG_CONST;
        bool from_6 = t == SEG_FARCODE || t == SEG_CODE_FAR || t == SEG_FARCONST;
        bool in_8 = t >= SEG_CONST_V8 && t < SEG_FARCONST_V8 + SEG_V8_KINDS;
        auto id = static_cast<uint8_t>(t);
        EXPECT_EQ(O96_Holds_Content(id, 4), always) << t;
        EXPECT_EQ(O96_Holds_Content(id, 6), always || from_6) << t;
        EXPECT_EQ(O96_Holds_Content(id, 8), always || from_6 || in_8) << t;
    }
}

// A field's low bits as a signed number: the bits above them do not count.
TEST(O96_Tables, SignExtension) {
    struct Case {
        uint32_t value;
        int      bits;
        uint32_t signed_value;
    };
    const Case cases[] = {
        {0x7F, 8, 0x7F},          {0x80, 8, 0xFFFFFF80},  {0x1FF, 8, 0xFFFFFFFF},     {0x18000, 16, 0xFFFF8000},
        {0x7FFF, 16, 0x7FFF},     {0x800000, 24, 0xFF800000}, {0x80000000, 32, 0x80000000}, {0x5, 3, 0xFFFFFFFD},
    };
    for (const Case& c : cases) EXPECT_EQ(O96_Sign_Extend(c.value, c.bits), c.signed_value) << c.value << " " << c.bits;
}

// CODE2HIGH moves near code, and its absolute addresses, into the top page; nothing else moves.
TEST(O96_Tables, CodeToTopPage) {
    struct Case {
        uint8_t  seg_id;
        uint8_t  moved_id;
        uint32_t moved_address;  // of 0x2000
    };
    const Case cases[] = {
        {SEG_CODE, SEG_CODE_FAR, 0xFF2000},
        {SEG_CODE | 0x60, SEG_CODE_FAR | 0x60, 0xFF2000},              // the BASED bits stay
        {SEG_CODE | SEG_RELOCATABLE, SEG_CODE_FAR | SEG_RELOCATABLE, 0x2000},  // an offset, not an address
        {SEG_CONST, SEG_CONST, 0x2000},
        {SEG_FARCODE, SEG_FARCODE, 0x2000},
        {SEG_CODE_FAR, SEG_CODE_FAR, 0x2000},
    };
    for (const Case& c : cases) {
        uint32_t address = 0x2000;
        EXPECT_EQ(O96_Code_To_Top_Page(c.seg_id, &address), c.moved_id) << int(c.seg_id);
        EXPECT_EQ(address, c.moved_address) << int(c.seg_id);
        EXPECT_EQ(O96_Code_To_Top_Page(c.seg_id, nullptr), c.moved_id) << int(c.seg_id);
    }
}

TEST_F(Record_Layer, HandlerTitlesAndInternalChecks) {
    EXPECT_EQ(Message_Text([] { SYS_Warning(O96_MSG_STRING_TOO_LONG, "abc"); }), "OMF96 WARNING 8: String too long: abc\n");
    EXPECT_EQ(Message_Text([] { SYS_Error(O96_MSG_CHECKSUM, 5); }), "OMF96 ERROR 3: Checksum error: 5\n");
    EXPECT_EQ(Message_Text([] { SYS_Message(O96_MSG_VERSION); }), "OMF96 MESSAGE 20: Invalid OMF96 version\n");
    std::string unknown = Fatal_Text([] { SYS_Warning(0xA002); });
    EXPECT_EQ(unknown.rfind("\n\nFATAL OMF96 ERROR 99: Internal fatal error, please report: o96util, ", 0), 0u);
    EXPECT_NE(unknown.find(", Invalid error number\n"), std::string::npos);
    std::string internal = Fatal_Text([] { O96_Internal_Error("o96in", 7, "O96_Get_ModAnc"); });
    EXPECT_EQ(internal, O96_Fatal(99, "Internal fatal error, please report: o96in, 7, O96_Get_ModAnc"));
}

TEST_F(Record_Layer, LongRecordGrowsTheBuffer) {
    std::string data = "Content seg=CODE\n  data";
    for (int k = 0; k < 1000; ++k) data += " AB";
    std::string path = Write_Text("Mod_Hdr name=M\nRecord type=26\n  body 00\n" + data + "\nMod_End\nEof\n");
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    O96_Skip_Record();
    const O96_Content_Rec* c = O96_Get_Content();
    EXPECT_EQ(c->length, 1000u);
    EXPECT_EQ(c->data[999], 0xAB);
}
// The file is held in memory: a seek is a move, and one beyond the end fails where the next record
// would be read, with the file layer's message, as a stream did.
TEST_F(Record_Layer, SeekBeyondTheEndIsTheFileLayersFatal) {
    std::string path = Write_Text(small_module);
    O96_Open_Input(path.c_str());
    O96_Skip_Record();
    uint32_t end_pos = O96_Record_Pos();
    O96_Seek_Record(0, REC_MOD_HDR);
    EXPECT_EQ(O96_Record_Type(), REC_MOD_HDR);
    O96_Seek_After(end_pos, REC_MOD_HDR);
    EXPECT_EQ(O96_Record_Type(), REC_MOD_END);
    std::string text = Fatal_Text([] { O96_Seek_Record(1000, REC_MOD_HDR); });
    EXPECT_NE(text.find("FATAL I/O ERROR 0: Unexpected end of file detected"), std::string::npos) << text;
}
}  // namespace
