// Unit tests of the output writer: what it writes is read back with the dumper, so every
// expectation is the text form of the records in the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "resolve/exp_tree.h"
#include "support/bin_tree.h"
#include "test_o96_support.h"
#include "tools/common/dump.h"

namespace {
// Fixture for tests that write an object file and read it back as text. Open starts the file and
// its header, the test puts records, and Body ends the module, closes the file and returns the
// dump between header and module end. Body closes the output, so a test calls it once per Open.
// Tests that expect a fatal leave Body out and call O96_Reset_Writer instead.
class Writer : public O96_Files {
protected:
    std::string out;

    void SetUp() override {
        O96_Files::SetUp();
        // BT_New_Node takes no arguments, so the size and constructor of a node's data have to be
        // set before a test builds an expression tree.
        BT_Set_Node_Data(EXP_VALUE_SIZE, EXP_Value_Constructor);
        out = Path("out.abs");
    }
    void Open(int version) {
        O96_Open_Output(out.c_str());
        // The version goes into the low bits of the translator byte: 8 gives 0xE9, 6 gives 0xE7
        // and 4 gives 0xE5.
        O96_Put_Mod_Hdr("OUT", static_cast<uint8_t>(version | 0xE1), "01-Jan-1970 00:00:00");
    }
    // The dump of what was written after the header, up to the module end.
    std::string Body() {
        // The module end and the close come first because the dumper reads the finished file from
        // disk.
        O96_Put_Mod_End(true, false);
        O96_Close_Output();
        std::string text = DMP_Dump_Text(out.c_str());
        // The header takes one dump line, so the body starts after the first newline. The search
        // for Mod_End runs backwards, so that a name containing that text earlier on does not cut
        // the body short.
        size_t      first = text.find('\n') + 1;
        size_t      last = text.rfind("Mod_End");
        return text.substr(first, last - first);
    }
    // Takes a plain function pointer, so a lambda passed here cannot capture. The output is still
    // open when the fatal text comes back, and the caller has to reset the writer before the next
    // Open.
    std::string Fatal_Of(int version, void (*work)()) {
        Open(version);
        return Fatal_Text(work);
    }
};

TEST_F(Writer, HeaderEndAndEndOfFile) {
    Open(8);
    EXPECT_EQ(O96_Output_Version(), 8);
    // The count starts at 31 before a type is defined, which makes 32 the number of a module's
    // first type.
    EXPECT_EQ(O96_Type_Count(), 31);
    O96_Put_Mod_End(true, true);
    O96_Close_Output();
    EXPECT_FALSE(O96_Output_Is_Open());
    EXPECT_EQ(DMP_Dump_Text(out.c_str()),
              "Mod_Hdr name=OUT translator=0xE9 date=\"01-Jan-1970 00:00:00\"  # at 0x0000, version 8\n"
              "Mod_End main=1 error=1\nEof\n");
    std::vector<uint8_t> bytes = Read_Bytes(out);
    ASSERT_GE(bytes.size(), 4u);
    // Type, length low byte, length high byte, checksum. The length of 1 counts just the checksum,
    // which is chosen so that the four bytes sum to 0 modulo 256.
    const uint8_t eof[] = {REC_EOF, 1, 0, static_cast<uint8_t>(-REC_EOF - 1)};
    // Comparing the last four bytes of the file also proves that nothing is written after Eof.
    EXPECT_EQ(memcmp(&bytes[bytes.size() - 4], eof, 4), 0);
}

TEST_F(Writer, HeaderVersionMustBeWritable) {
    O96_Open_Output(out.c_str());
    // 0xE3 is the byte that Open would build for version 2.
    EXPECT_EQ(Fatal_Text([] { O96_Put_Mod_Hdr("X", 0xE3, ""); }), O96_Fatal(20, "Invalid OMF96 version"));
    O96_Reset_Writer();
}

// A close that fails (a full device) is the link's fatal; the stream is gone with it, so a later
// start-up of the writer in the same process does not close it a second time.
TEST_F(Writer, AFailedCloseLeavesNoStreamBehind) {
    // Tried first and closed again, so that a machine without the device skips the test instead of
    // failing in O96_Open_Output.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full on this machine";
    close(full);
    O96_Open_Output("/dev/full");
    O96_Put_Mod_Hdr("OUT", 0xE9, "01-Jan-1970 00:00:00");
    O96_Put_Mod_End(true, false);
    // The header and module end above are put outside Fatal_Text, so they have to succeed and the
    // full device has to show at the close.
    EXPECT_NE(Fatal_Text([] { O96_Close_Output(); }), "");
    EXPECT_FALSE(O96_Output_Is_Open());
    O96_Reset_Writer();
    EXPECT_FALSE(O96_Output_Is_Open());
}

TEST_F(Writer, ContentContinuesAtTheNextOffset) {
    Open(8);
    uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    O96_Put_Content(0, 0x100);
    O96_Put_Data(ten, 10);
    // 0x100 plus 10 bytes is 0x10A, so this call goes on with the open record, and the dump shows
    // one record of 20 bytes.
    O96_Put_Content(0, 0x10A);
    O96_Put_Data(ten, 10);
    // The next free offset is now 0x114. Any other offset, even one inside the bytes already
    // written, starts a new record.
    O96_Put_Content(0, 0x10B);
    O96_Put_Data_Word(0x1234);
    O96_Put_Content(0x07, 0x200);  // begun, given no data: not written
    O96_Put_Content(0, 0x300);
    O96_Put_Data_Byte(0xAA);
    // Multi-byte values go out low byte first. With the byte before them, the triple and the
    // double word make 1 + 3 + 4 = 8 bytes.
    O96_Put_Data_Triple(0x030201);
    O96_Put_Data_Dword(0x07060504);
    EXPECT_EQ(Body(),
              "Content seg=CODE offset=0x0100  # 20 bytes\n"
              "  data 00 01 02 03 04 05 06 07 08 09 00 01 02 03 04 05\n"
              "  data 06 07 08 09\n"
              "Content seg=CODE offset=0x010B  # 2 bytes\n  data 34 12\n"
              "Content seg=CODE offset=0x0300  # 8 bytes\n  data AA 01 02 03 04 05 06 07\n");
}

TEST_F(Writer, LongDataGoesOnInContinuationRecords) {
    Open(8);
    std::vector<uint8_t> data(1100, 0x11);
    // Segment byte 0x80 is relocatable CODE. The 1100 bytes split into 1024 and 76, and the second
    // record repeats the segment byte and starts at offset 0x0400, which is 1024.
    O96_Put_Content(0x80, 0);
    O96_Put_Data(data.data(), 1100);
    std::string body = Body();
    EXPECT_EQ(body.find("Content seg=rel:CODE offset=0x0000  # 1024 bytes\n"), 0u);
    EXPECT_NE(body.find("Content seg=rel:CODE offset=0x0400  # 76 bytes\n"), std::string::npos);
    std::vector<uint8_t> bytes = Read_Bytes(out);
    // A record is three bytes of type and length, followed by as many bytes as the length says, so
    // this is the index of the second record's type byte.
    size_t content = 3 + bytes[1] + (bytes[2] << 8);  // after the header record
    // The body is one segment byte, two offset bytes and 1024 data bytes, 1027 in all.
    EXPECT_EQ(bytes[content + 1] + (bytes[content + 2] << 8), 1028);  // 1027 body bytes and the checksum
}

TEST_F(Writer, FixupsFollowTheirContentRecord) {
    Open(8);
    // Defines external 0, which the first fixup below refers to.
    O96_Put_Ext_Def(SEG_NULL, "E", 0);
    O96_Put_Content(0, 0);
    uint8_t zero[40] = {};
    O96_Put_Data(zero, 20);
    // With 0x80 set the third argument is an external number, without it a segment type. The kind
    // sits above the two lowest bits, so 10 << 2 reads back as kind=10.
    O96_Put_Fixup(0x80 | (10 << 2), 2, 0, 5);
    // Data may go on after a fixup. The fixup waits until the content record is complete, so the
    // dump still shows a single record of 40 bytes.
    O96_Put_Data(zero, 20);
    // The modulus keeps the locations at 0 to 38, inside the 40 bytes. The offset 0x8000 reads
    // back as the signed 16-bit addend -32768.
    for (int k = 0; k < 50; ++k) O96_Put_Fixup(0x00, static_cast<uint16_t>(k % 39), SEG_DATA, 0x8000);  // 6 bytes each
    // Starting another content record makes the writer put out the finished one and its waiting
    // fixups first.
    O96_Put_Content(0x07, 0x1000);
    O96_Put_Data(zero, 2);
    // The top bit of the location is a flag, not part of the offset: 0x8001 reads back as
    // loc=0x0001 with "long".
    O96_Put_Fixup(0x40, 0x8001, SEG_DATA, 0);  // in place: no addend written
    std::string body = Body();
    size_t      first_fixup = body.find("Fixup\n  fix kind=10 loc=0x0002 ext=0 addend=5");
    // Had the 51 fixups gone into one record, this search would find the in-place fixup's record,
    // which lies behind the second Content, and the order check below would fail.
    size_t      second_fixup = body.find("Fixup\n", first_fixup + 1);
    size_t      second_content = body.find("Content seg=CONST offset=0x1000");
    ASSERT_NE(first_fixup, std::string::npos) << body;
    EXPECT_LT(body.find("Content seg=CODE offset=0x0000  # 40 bytes"), first_fixup);
    EXPECT_LT(second_fixup, second_content);  // 7 + 50 * 6 bytes do not fit one fixup record
    EXPECT_NE(body.find("  fix kind=0 loc=0x0001 seg=DATA inplace align=0 long  # addend 0\n"), std::string::npos);
    EXPECT_GT(body.find("inplace"), second_content);
    EXPECT_NE(body.find("addend=-32768"), std::string::npos);
}

TEST_F(Writer, SymbolsShareRecordsBySegment) {
    Open(8);
    O96_Put_Pub_Def(SEG_DATA, 1, "A", 0);
    O96_Put_Pub_Def(SEG_DATA, 2, "B", 33);
    O96_Put_Pub_Def(SEG_CODE | SEG_RELOCATABLE, 3, "C", 0);
    // Same segment as the public before it but another record type, so a new record has to start.
    O96_Put_Loc_Def(SEG_CODE | SEG_RELOCATABLE, 4, "L", 0);
    // E and F end up in one record although just E has the relocatable bit: external definitions
    // are written without it.
    O96_Put_Ext_Def(SEG_FARDATA | SEG_RELOCATABLE, "E", 200);
    O96_Put_Ext_Def(SEG_FARDATA, "F", 0);
    EXPECT_EQ(Body(),
              "Pub_Def seg=DATA\n  pub A offset=0x0001 type=0\n  pub B offset=0x0002 type=33\n"
              "Pub_Def seg=rel:CODE\n  pub C offset=0x0003 type=0\n"
              "Loc_Def seg=rel:CODE\n  loc L offset=0x0004 type=0\n"
              "Ext_Def seg=FARDATA\n  ext E type=200\n  ext F type=0\n");
}

// CONST is written as CODE and the far NULL as NULL, in public and segment definitions alike,
// while DATA stays as it is.
TEST_F(Writer, VersionFourConvertsConstAndFarNull) {
    Open(4);
    O96_Put_Pub_Def(SEG_CONST, 1, "K", 0);
    O96_Put_Pub_Def(SEG_NULL_FAR, 2, "N", 0);
    O96_Put_Seg_Def_Rel(SEG_CONST, 1, 0x10);
    O96_Put_Seg_Def_Abs(SEG_DATA, 0x100, 0x20);
    EXPECT_EQ(Body(),
              "Pub_Def seg=CODE\n  pub K offset=0x0001 type=0\n"
              "Pub_Def seg=NULL\n  pub N offset=0x0002 type=0\n"
              "Seg_Def\n  seg rel:CODE align=1 size=0x0010\n  seg DATA base=0x0100 size=0x0020\n");
}

// One call that a given output version must refuse, with the number and text of the fatal it ends
// in. The text is the message alone; O96_Fatal adds the surrounding form.
struct Refusal {
    int  version;
    // Where a row makes several calls, the earlier ones are valid preparation and the last one is
    // refused.
    void (*work)();
    int  number;
    const char* text;
};
// Numbers in the texts are decimal and signed: type 129 is SEG_DATA with the relocatable bit,
// 0x81, and size 0xFFFFFFFF prints as -1. The duplicate in version 4 arises because CONST is
// turned into CODE, type 0, which the ancestor record already holds.
const Refusal refusals[] = {
    {4, [] { O96_Put_Seg_Def_Abs(SEG_FARCODE, 0, 1); }, 11, "Invalid segment type: 8"},
    {8, [] { O96_Put_Seg_Def_Rel(SEG_NULL_FAR, 0, 1); }, 11, "Invalid segment type: 14"},
    {6, [] { O96_Put_Seg_Def_Abs(SEG_HEAP, 0, 1); }, 11, "Invalid segment type: 12"},
    {6, [] { O96_Put_Pub_Def(SEG_STACK_OWN, 0, "S", 0); }, 11, "Invalid segment type: 11"},
    {8, [] { O96_Put_Content(SEG_DATA, 0); }, 11, "Invalid segment type: 1"},
    {4, [] { O96_Put_Content(SEG_FARCONST, 0); }, 11, "Invalid segment type: 15"},
    {6, [] { O96_Put_Pub2_Def(SEG_NULL, "P", 0); }, 5, "Illegal record type: 60"},
    {6, [] { O96_Put_Src_File("a.c"); }, 5, "Illegal record type: 54"},
    {6, [] { O96_Put_Line_Num2(SEG_CODE, 0, 0, 1); }, 5, "Illegal record type: 56"},
    {6, [] { O96_Put_Content(0, 0); O96_Put_Data_Byte(0); O96_Put_Fixup2(0, 0); }, 5, "Illegal record type: 52"},
    {6, [] { O96_Put_Expr_Item(5, 0); }, 20, "Invalid OMF96 version"},
    {4, [] { O96_Put_Line_Num(SEG_FARCODE, 0, 1); }, 11, "Invalid segment type: 8"},
    {8, [] { O96_Put_Blk_Def("B", SEG_DATA, 0, 1, 0); }, 11, "Invalid segment type: 1"},
    {8, [] { O96_Put_Proc_Def("P", SEG_CODE, 0, 1, 0, 0, SEG_CODE, 0, 0, 0); }, 11, "Invalid segment type: 0"},
    {6, [] { O96_Put_Bit_Leaf(LEAF_SBIT, 1, 2, 0); }, 22, "Illegal leaf type: 111"},
    {8, [] { O96_Put_Number_Leaf(0xFFFFFFFFu, 0, 1); }, 27, "Invalid numeric size: -1"},
    {8, [] { O96_Put_Number_Leaf(0x80000000u, 0, 4); }, 27, "Invalid numeric size: -2147483648"},
    {8, [] { O96_Put_Pub_Def(SEG_DATA, 0, std::string(255, 'n').c_str(), 0); }, 26, "Invalid string size (must be <255): 255"},
    {4, [] { O96_Put_ModAnc("M"); O96_Put_ModAnc_Entry(SEG_CODE, 0, 1); O96_Put_ModAnc_Entry(SEG_CONST, 0, 1); }, 24,
     "Duplicate segment type in Module Ancestor record: 0"},
    {8, [] { O96_Put_ModAnc("M"); O96_Put_ModAnc_Entry(SEG_STACK, 0, 1); }, 11, "Invalid segment type: 5"},
    {8, [] { O96_Put_ModAnc("M"); O96_Put_ModAnc_Entry(SEG_DATA | SEG_RELOCATABLE, 0, 1); }, 11, "Invalid segment type: 129"},
};

TEST_F(Writer, VersionAndTypeChecks) {
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Fatal_Of(r.version, r.work), O96_Fatal(r.number, r.text)) << r.text;
        // The fatal left the output open in the middle of a module, and the next row opens the
        // same file again.
        O96_Reset_Writer();
    }
}

TEST_F(Writer, ModuleAncestorEntries) {
    Open(8);
    O96_Put_ModAnc("M");
    O96_Put_ModAnc_Entry(SEG_CODE, 0x2000, 0x10);
    // In version 8 CONST stays a type of its own, so it does not clash with the CODE entry as it
    // does in version 4.
    O96_Put_ModAnc_Entry(SEG_CONST, 0x3000, 0x20);
    O96_Put_ModAnc_Entry(SEG_DATA, 0x100, 2);
    // DATA may occur more than once in an ancestor record, unlike CODE.
    O96_Put_ModAnc_Entry(SEG_DATA, 0x200, 2);
    EXPECT_EQ(Body(), "ModAnc name=M\n  seg CODE start=0x2000 size=0x0010\n  seg CONST start=0x3000 size=0x0020\n"
                      "  seg DATA start=0x0100 size=0x0002\n  seg DATA start=0x0200 size=0x0002\n");
}

TEST_F(Writer, TypeLeavesAndTheirNumbers) {
    Open(8);
    // 63 is the largest number written as a plain one-byte leaf, and 64 already needs the two-byte
    // form.
    O96_Put_Number_Leaf(63, 0, 1);
    O96_Put_Number_Leaf(64, 0, 1);
    // 40000 is above 32767, the signed two-byte limit, so it takes four bytes. The 0x80 becomes
    // the leaf's flag.
    O96_Put_Number_Leaf(40000, 0x80, 1);
    // The last argument is a minimum size: 5 would fit one byte but is written in four.
    O96_Put_Number_Leaf(5, 0, 4);
    O96_Put_Leaf(LEAF_ARRAY, 0x80);
    O96_Put_Leaf(LEAF_POINTER, 0);
    O96_Put_Nil_Leaf(0);
    O96_Put_String_Leaf("s", 0);
    O96_Put_Index_Leaf(300, 0);
    O96_Put_Repeat_Leaf(0);
    O96_Put_Bit_Leaf(LEAF_UBIT, 1, 2, 0);
    // Ending a definition returns its type number, the one that symbols use as their type.
    EXPECT_EQ(O96_Put_End_Leaf(), 32);
    O96_Put_Leaf(LEAF_WHOLE, 0);
    EXPECT_EQ(O96_Put_End_Leaf(), 33);
    EXPECT_EQ(O96_Type_Count(), 33);
    EXPECT_EQ(Body(),
              "Typ_Def\n  leaf 63\n  leaf Two_Byte_SgnInt 64\n  leaf Four_Byte_SgnInt 40000 flag\n"
              "  leaf Four_Byte_SgnInt 5\n  leaf ARRAY flag\n  leaf POINTER\n  leaf NIL\n  leaf STRING \"s\"\n"
              "  leaf INDEX 300\n  leaf REPEAT\n  leaf UBIT 1 2\n  leaf EOB  # type 32\n  leaf WHOLE\n  leaf EOB  # type 33\n");
}

TEST_F(Writer, LeavesOfLaterVersionsAreNumbersInVersionFour) {
    Open(4);
    // The leaf codes 110 and 87 are above 63, so as numbers they take the two-byte form, and the
    // flag is kept.
    O96_Put_Leaf(LEAF_POINTER, 0);
    O96_Put_Leaf(LEAF_VPL_PROCEDURE, 0x80);
    O96_Put_End_Leaf();
    EXPECT_EQ(Body(), "Typ_Def\n  leaf Two_Byte_SgnInt 110\n  leaf Two_Byte_SgnInt 87 flag\n  leaf EOB  # type 32\n");
}

TEST_F(Writer, DefinitionsRunOverSeveralRecords) {
    Open(8);
    // 1200 bytes of leaves are too many for one record and must fit two. The single end leaf
    // closes the one definition that spans both.
    for (int k = 0; k < 400; ++k) O96_Put_Number_Leaf(1000, 0, 2);  // 3 bytes each
    O96_Put_End_Leaf();
    std::string body = Body();
    // The body starts with the first Typ_Def, so searching from 1 finds the second.
    size_t      second = body.find("Typ_Def", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(body.find("Typ_Def", second + 1), std::string::npos);
}

// Builds a single node that the caller owns and frees with BT_Free_Tree. Operator, flags and
// symbol number are left for the caller to set where the kind needs them.
EXP_Node* Leaf_Node(uint8_t kind, uint32_t value, uint8_t seg = EXP_SEG_ABSOLUTE) {
    EXP_Node* n = BT_New_Node();
    EXP_Val(n)->kind = kind;
    EXP_Val(n)->value = value;
    EXP_Val(n)->seg = seg;
    return n;
}

TEST_F(Writer, ExpressionsInPublicsAndFixups) {
    Open(8);
    EXP_Node* sum = BT_New_Node();
    EXP_Val(sum)->kind = EXP_OPERATOR;
    EXP_Val(sum)->op = 0x90;
    // The signed flag makes the operator come out as "sop".
    EXP_Val(sum)->flags = EXP_FLAG_SIGNED;
    sum->left = Leaf_Node(EXP_INTEGER, 5);
    sum->right = Leaf_Node(EXP_INTEGER, 3);
    O96_Put_Pub2_Def(SEG_NULL, "P", 0);
    // Operands are written before their operator: 5, 3, then 0x90. The items belong to the record
    // begun last, so the Pub2_Def has to come first.
    O96_Put_Expr(sum);
    O96_Put_Pub2_Def(SEG_NULL, "Q", 0);
    // Numbers take the shortest item that holds them: 200 a byte, 0x1234 a word, 0x123456 a
    // triple. The address 0x1000020 comes out as 0x000020, its low 24 bits.
    EXP_Node* list[] = {Leaf_Node(EXP_INTEGER, 200), Leaf_Node(EXP_INTEGER, 0x1234), Leaf_Node(EXP_EMPTY, 0x123456),
                        Leaf_Node(EXP_INTEGER, 0x12345678), Leaf_Node(EXP_FLOAT, 0x3F800000),
                        Leaf_Node(EXP_INTEGER, 0x10, 0x81), Leaf_Node(EXP_ADDRESS, 0x1000020, 0x09)};
    for (EXP_Node* n : list) O96_Put_Expr(n);
    EXP_Node* sym = Leaf_Node(EXP_SYMBOL, 0);
    // An external number above 255 needs the word item, so 300 and 12 cover both forms.
    for (uint32_t number : {300u, 12u}) {
        EXP_Val(sym)->sym_index = number;
        O96_Put_Expr(sym);
    }
    // A null expression adds no item; nothing follows "ext 12" in the expected text.
    O96_Put_Expr(nullptr);
    O96_Put_Content(0, 0);
    uint8_t zero[4] = {};
    O96_Put_Data(zero, 4);
    O96_Put_Fixup2(1, 9 << 2);
    // A location's value goes into the content itself. 0xBEEF is stored low byte first at offset
    // 1, the fixup's location, turning the four zeros into 00 EF BE 00, and the item "loc 2" names
    // the two bytes.
    EXP_Node* location = Leaf_Node(EXP_LOCATION, 0xBEEF);
    O96_Put_Expr(location);
    // Freed before Body finishes the file, so the writer must not need the node after O96_Put_Expr
    // returns.
    BT_Free_Tree(location);
    EXPECT_EQ(Body(),
              "Pub2_Def seg=NULL name=P type=0\n  item 5\n  item 3\n  item sop 0x90\n"
              "Pub2_Def seg=NULL name=Q type=0\n  item byte 0xC8\n  item word 0x1234\n  item triple 0x123456\n"
              "  item dword 0x12345678\n  item float 0x3F800000\n  item addr rel:DATA 0x000010\n"
              "  item addr FARDATA 0x000020\n  item ext_word 300\n  item ext 12\n"
              "Content seg=CODE offset=0x0000  # 4 bytes\n  data 00 EF BE 00\n"
              "Fixup2 loc=0x0001 kind=9 align=0\n  item loc 2\n");
    BT_Free_Tree(sum);
    BT_Free_Tree(sym);
    for (EXP_Node* n : list) BT_Free_Tree(n);
}

TEST_F(Writer, UnknownNodeKindIsRefused) {
    Open(8);
    EXP_Node* n = Leaf_Node(EXP_INVALID, 0);
    // The lambda captures the node, which the function pointer of Fatal_Of could not take.
    EXPECT_EQ(Fatal_Text([&] { O96_Put_Expr(n); }), O96_Fatal(28, "Illegal node type: 0"));
    BT_Free_Tree(n);
    O96_Reset_Writer();
}

TEST_F(Writer, DebugRecords) {
    Open(8);
    // Three externals make number 2 valid for the procedure below.
    for (const char* name : {"E0", "E1", "E2"}) O96_Put_Ext_Def(SEG_NULL, name, 0);
    O96_Put_Src_File(std::string(300, 'f').c_str());
    O96_Put_Src_File("");
    O96_Put_Line_Num(SEG_CODE, 0x10, 1);
    O96_Put_Line_Num(SEG_CODE, 0x12, 2);
    O96_Put_Line_Num2(SEG_FARCODE, 1, 0x10000, 3);
    O96_Put_Blk_Def("B", SEG_CODE, 0x10, 4, 33);
    // The flags 0xA8 are written as 0xE8, since 0x40 is added for a procedure. With 0x80 set the
    // reference is external 2, not a segment.
    O96_Put_Proc_Def("P", SEG_CODE_FAR, 0x10, 4, 32, 0x28 | 0x80, 2, 6, 0x0102, 3);
    O96_Put_Blk_End();
    // Without 0x80 the reference is a segment. FARDATA has four-byte offsets, so 0x10000 fits.
    O96_Put_Proc_Def("", SEG_CODE, 0, 1, 0, 0, SEG_FARDATA, 0x10000, 0, 0);
    O96_Put_Blk_End();
    // Closes block B, which stayed open around both procedures.
    O96_Put_Blk_End();
    // the dumper prints a name as one text only when its pieces are split as the assembler
    // splits them (254, then 46), else the record would come out raw
    EXPECT_EQ(Body(),
              "Ext_Def seg=NULL\n  ext E0 type=0\n  ext E1 type=0\n  ext E2 type=0\n"
              "Src_File name=" + std::string(300, 'f') + "\nSrc_File name=\"\"\n"
              "Line_Num seg=CODE\n  line offset=0x0010 line=1\n  line offset=0x0012 line=2\n"
              "Line_Num2 seg=FARCODE\n  line file=1 offset=0x10000 line=3\n"
              "Blk_Def name=B seg=CODE start=0x0010 size=0x0004 flags=0x00 type=33\n"
              "Blk_Def name=P seg=CODE@10 start=0x0010 size=0x0004 flags=0xE8 type=32 ref=2 ref_offset=0x0006 "
              "proc_word=0x0102 proc_byte=0x03\nBlk_End\n"
              "Blk_Def name=\"\" seg=CODE start=0x0000 size=0x0001 flags=0x40 ref=FARDATA ref_offset=0x10000 "
              "proc_word=0x0000 proc_byte=0x00\nBlk_End\nBlk_End\n");
}

TEST_F(Writer, ProcedureFlagsLoseBitsBelowVersionEight) {
    Open(6);
    O96_Put_Ext_Def(SEG_NULL, "E0", 0);
    O96_Put_Ext_Def(SEG_NULL, "E1", 0);
    // 0xA8 loses the 0x28 bits in version 6 and gains 0x40, which gives 0xC0.
    O96_Put_Proc_Def("P", SEG_CODE, 0, 1, 0, 0xA8, 1, 2, 3, 4);
    O96_Put_Blk_End();
    std::string body = Body();
    EXPECT_EQ(body.substr(body.find("Blk_Def")), "Blk_Def name=P seg=CODE start=0x0000 size=0x0001 flags=0xC0 type=0 ref=1 ref_offset=0x0002 "
                      "proc_word=0x0003 proc_byte=0x04\nBlk_End\n");
}

TEST_F(Writer, PendingFixupsHaveALimit) {
    Open(8);
    O96_Put_Content(0, 0);
    O96_Put_Data_Byte(0);
    EXPECT_EQ(Fatal_Text([] {
                  // No new content record begins in this loop, so the fixups keep piling up until
                  // the limit is reached. They share location 0, which is not itself an error.
                  for (int k = 0; k < 20000; ++k) O96_Put_Fixup(0, 0, SEG_DATA, 0);
              }),
              O96_Fatal(25, "Invalid fixup size"));
    O96_Reset_Writer();
}
}  // namespace
