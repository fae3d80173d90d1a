// Unit tests of the item readers: each record kind read from files made with the assembler's
// text form, with the checks that refuse malformed entries.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/mem.h"
#include "test_o96_support.h"

namespace {
// Checks the item readers on small files written in the assembler's text form. A test opens such a
// file as the current input, lets the header reader set the version, and then calls the reader
// that fits the waiting record; most records give one entry per call and mark the last with ended.
// The input keeps state between calls: the version, the externals read so far and the latest
// content all decide what a later entry may hold, so records must be read in file order. Refused
// input ends the run, and the tests compare the message.
class Item_Readers : public O96_Files {
protected:
    // Opens a module of the given version whose records follow its header, and passes the header.
    void Open_Module(const std::string& records, int version = 8) {
        std::string text = "Mod_Hdr name=M translator=" + std::to_string(version) + "\n" + records + "Mod_End\nEof\n";
        O96_Open_Input(Write_Text(text, "m.obj").c_str());
        O96_Get_Mod_Hdr();
    }
    void Open_Bad_Module(const std::string& records, int version = 8) {
        // The text closes with no_eof in place of Mod_End and Eof, so it can stop right after the
        // broken record. A case that has to be read to its end brings those two records itself.
        std::string  text = "Mod_Hdr name=M translator=" + std::to_string(version) + "\n" + records + "no_eof\n";
        std::string  path = Write_Text(text, "m.obj");
        O96_Open_Input(path.c_str());
        O96_Get_Mod_Hdr();
    }
};

TEST_F(Item_Readers, ModuleHeaderAndEnd) {
    O96_Open_Input(Write_Text("Mod_Hdr name=MAIN translator=0xE7 date=\"05-Mar-2024\"\nMod_End main=1 error=2\nEof\n").c_str());
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    EXPECT_STREQ(h->name, "MAIN");
    EXPECT_EQ(h->translator, 0xE7);
    // The header keeps the translator byte as it was read, while the version is worked out from
    // it: 0xE7 counts as version 6.
    EXPECT_EQ(O96_Version(), 6);
    EXPECT_STREQ(h->date, "05-Mar-2024");
    EXPECT_TRUE(h->ended);
    const O96_Mod_End_Rec* e = O96_Get_Mod_End();
    EXPECT_EQ(e->main_flag, 1);
    EXPECT_EQ(e->error_flag, 2);
    // Reading the module end has already moved the input to the next record, so its type can be
    // asked for without another read.
    EXPECT_EQ(O96_Record_Type(), REC_EOF);
}

TEST_F(Item_Readers, VersionAboveEightIsRefused) {
    O96_Open_Input(Write_Text("Mod_Hdr name=M translator=0x0A\n").c_str());
    EXPECT_EQ(Fatal_Text([] { O96_Get_Mod_Hdr(); }), O96_Fatal(10, "Invalid translator identification: 10"));
}

TEST_F(Item_Readers, SharedSegmentIdAndSignedOffsets) {
    Open_Module(
        "Pub_Def seg=rel:CODE\n  pub A offset=1\n  pub B offset=2 type=40\n"
        "Pub_Def seg=STACK\n  pub S offset=0xFFFE\n"
        "Pub_Def seg=DATA\n  pub D offset=0xFFFE\n"
        "Loc_Def seg=NULL@14\n  loc N offset=0x01000000\n");
    const O96_Symbol_Rec* a = O96_Get_Symbol();
    EXPECT_EQ(a->seg_id, 0x80);
    EXPECT_STREQ(a->name, "A");
    EXPECT_FALSE(a->ended);
    const O96_Symbol_Rec* b = O96_Get_Symbol();
    // The segment id stands once in the record and is repeated in each entry's result. It is the
    // relocatable bit 0x80 plus the segment type, which is 0 for CODE.
    EXPECT_EQ(b->seg_id, 0x80);
    EXPECT_EQ(b->offset, 2u);
    EXPECT_EQ(b->type_index, 40);
    EXPECT_TRUE(b->ended);
    // STACK offsets are signed, so the 16-bit value 0xFFFE widens to -2. The same bits in DATA
    // stay 65534, as the next line expects.
    EXPECT_EQ(static_cast<int32_t>(O96_Get_Symbol()->offset), -2);
    EXPECT_EQ(O96_Get_Symbol()->offset, 65534u);
    EXPECT_EQ(O96_Get_Symbol()->offset, 0x01000000u);
}

// One malformed record and the exact message it must cause. 0x01000000, printed as 16777216, is
// the first value that needs more than 24 bits, and the far segments refuse it as offset and as
// size. Type 134 is 0x80 + 6, a relocatable NULL. Message 15 counts externals from one, so ref=0
// with none defined is reported as 1.
struct Fatal_Case {
    const char* records;
    int         version;
    int         number;
    const char* text;
};

// Each case: the records after the header, read with the reader of their kind.
const Fatal_Case fatal_cases[] = {
    {"Pub_Def seg=FARDATA\n  pub F offset=0x01000000\n", 8, 19, "Invalid segment offset: 16777216"},
    {"Seg_Def\n  seg rel:CODE align=4 size=1\n", 8, 13, "Invalid alignment type: 4"},
    {"Seg_Def\n  seg FARDATA base=0x01000000 size=1\n", 8, 19, "Invalid segment offset: 16777216"},
    {"Seg_Def\n  seg FARDATA base=0 size=0x01000000\n", 8, 18, "Invalid segment size: 16777216"},
    {"Seg_Def\n  seg DYNAMIC base=0 size=1\n", 8, 11, "Invalid segment type: 4"},
    {"Seg_Def\n  seg rel:NULL align=0 size=1\n", 8, 11, "Invalid segment type: 134"},
    {"Content seg=FARCODE offset=0x01000000\n", 8, 19, "Invalid segment offset: 16777216"},
    {"Init_Def\n  body 03 01 00 00\n", 8, 5, "Illegal record type: 66"},
    {"Typ_Def\n  leaf EOB\n", 8, 17, "Invalid type definition: 106"},
    {"Typ_Def\n  body 71\n", 8, 17, "Invalid type definition: 113"},
    {"Line_Num seg=FARCODE\n  line offset=0x01000000 line=1\n", 8, 19, "Invalid segment offset: 16777216"},
    {"Blk_Def seg=FARCODE start=0 size=0x01000000\n", 8, 18, "Invalid segment size: 16777216"},
    {"Blk_Def name=P seg=CODE flags=0xC0 ref=0 ref_offset=0\n", 8, 15, "Invalid external identification: 1"},
    {"ModAnc name=M\n  seg CODE\n  seg CODE@10\n", 8, 11, "Invalid segment type: 10"},
    {"ModAnc name=M\n  seg DATA\n  seg DATA\n", 6, 11, "Invalid segment type: 1"},
    {"ModAnc name=M\n  seg STACK\n", 8, 11, "Invalid segment type: 5"},
};

using Read_Fn = void (*)();
// Reads one item with the reader that fits the waiting record, so repeated calls walk through a
// file of mixed records. Other kinds are skipped; otherwise the loop in EntryChecks would stay on
// the same record for good.
void Read_Current() {
    switch (O96_Record_Type()) {
        case REC_PUB_DEF: O96_Get_Symbol(); break;
        case REC_SEG_DEF: O96_Get_Seg_Def(); break;
        case REC_CONTENT: O96_Get_Content(); break;
        case REC_INIT_DEF: O96_Get_Init_Def(); break;
        case REC_TYP_DEF: O96_Get_Leaf(); break;
        case REC_LINE_NUM: O96_Get_Line_Num(); break;
        case REC_BLK_DEF: O96_Get_Blk_Def(); break;
        case REC_MODANC: O96_Get_ModAnc(); break;
        default: O96_Skip_Record(); break;
    }
}

TEST_F(Item_Readers, EntryChecks) {
    for (const Fatal_Case& c : fatal_cases) {
        Open_Bad_Module(c.records, c.version);
        EXPECT_EQ(Fatal_Text([] {
                      // The loop has no end of its own: it is left by the exit request that the
                      // refused entry throws and Fatal_Text catches.
                      for (;;) Read_Current();
                  }),
                  O96_Fatal(c.number, c.text))
            << c.records;
    }
}

TEST_F(Item_Readers, ContentHoldsAtMost1028Bytes) {
    std::string data = "  data";
    for (int k = 0; k < 1028; ++k) data += " 5A";
    Open_Module("Content seg=CODE offset=0x10\n" + data + "\n");
    const O96_Content_Rec* c = O96_Get_Content();
    EXPECT_EQ(c->length, 1028u);
    EXPECT_EQ(c->offset, 0x10u);
    EXPECT_EQ(O96_Content()->data[1027], 0x5A);
    Open_Bad_Module("Content seg=CODE offset=0x10\n" + data + " 5A\n");
    // The length counts the whole record body: 1 byte of segment id, 2 of offset, 1029 of data and
    // 1 of checksum make 1033.
    EXPECT_EQ(Fatal_Text([] { O96_Get_Content(); }), O96_Fatal(1, "Record too long: 1033"));
}

TEST_F(Item_Readers, SegmentDefinitions) {
    Open_Module("Seg_Def\n  seg rel:DATA align=3 size=0x20\n  seg FARCODE base=0x123456 size=0x10000\n");
    const O96_Seg_Def_Rec* s = O96_Get_Seg_Def();
    EXPECT_EQ(s->seg_id, 0x81);
    // One field serves two purposes: a relocatable segment stores its alignment here, an absolute
    // one its base address, as in the second entry.
    EXPECT_EQ(s->align_or_base, 3u);
    EXPECT_EQ(s->size, 0x20u);
    s = O96_Get_Seg_Def();
    EXPECT_EQ(s->align_or_base, 0x123456u);
    EXPECT_EQ(s->size, 0x10000u);
    EXPECT_TRUE(s->ended);
}

// Gives the fixups something to refer to: externals 0 to 2 and six content bytes. The bytes all
// differ, so a value read in place shows where it came from: location 1 holds 20 30, low byte
// first, which is 0x3020.
const char* const fixup_content = "Ext_Def seg=NULL\n  ext A\n  ext B\n  ext C\nContent seg=CODE\n  data 10 20 30 40 50 60\n";

TEST_F(Item_Readers, FixupFieldsAndTheEndOfTheContent) {
    Open_Module(std::string(fixup_content) +
                "Fixup\n  fix kind=10 loc=4 ext=2 addend=-3 align=1 lflags=2\n"
                "  fix kind=15 loc=2 seg=rel:DATA addend=70000 long\n  fix kind=9 loc=1 seg=CODE inplace\n");
    // The externals must be read before the fixups, because an external number is checked against
    // those read so far.
    O96_Get_Symbol(), O96_Get_Symbol(), O96_Get_Symbol();
    O96_Get_Content();
    const O96_Fixup_Rec* f = O96_Get_Fixup();
    // The alignment fills the low two bits and the kind starts at bit 2: 0x80 + 40 + 1 is 0xA9.
    EXPECT_EQ(f->fixup_byte, 0x80 | (10 << 2) | 1);
    EXPECT_EQ(f->location, 4);
    // The flags are kept apart from the location and in their own high bits: lflags=2 appears as
    // 0x4000 and long as 0x8000.
    EXPECT_EQ(f->location_flags, 0x4000);
    EXPECT_EQ(f->target, 2);
    EXPECT_EQ(f->addend, -3);
    f = O96_Get_Fixup();
    EXPECT_EQ(f->target, 0x81);
    EXPECT_EQ(f->location_flags, 0x8000);
    EXPECT_EQ(f->addend, 70000);
    f = O96_Get_Fixup();
    EXPECT_EQ(f->addend, 0x3020);  // the two bytes at location 1
    EXPECT_TRUE(f->ended);
}

struct Fixup_Case {
    int         version;
    const char* entries;
    int         refused;  // 0: accepted
    const char* text;
};
// A fixup must fit into the six content bytes. Kind 10 covers two, so location 4 is accepted and 5
// refused; kind 15 covers four, and 3 + 4 passes the end. ext=3 is the fourth external where only
// three exist. Versions 4 and 6 also keep a floor: a location before the end of the previous fixup
// is refused, so 5 fails after a two-byte fixup at 4. Version 8 accepts that same pair.
const Fixup_Case fixup_cases[] = {
    {8, "  fix kind=10 loc=4 ext=0 addend=0\n", 0, ""},                 // ends at the last byte
    {8, "  fix kind=10 loc=5 ext=0 addend=0\n", 16, "Invalid PCR offset: 5"},
    {8, "  fix kind=15 loc=3 seg=CODE addend=0\n", 16, "Invalid PCR offset: 3"},
    {8, "  fix kind=0 loc=0 ext=3 addend=0\n", 15, "Invalid external identification: 4"},
    {4, "  fix kind=10 loc=4 seg=CODE inplace\n  fix kind=0 loc=5 seg=CODE inplace\n", 16, "Invalid PCR offset: 5"},
    {8, "  fix kind=10 loc=4 seg=CODE inplace\n  fix kind=0 loc=5 seg=CODE inplace\n", 0, ""},
    {6, "  fix kind=0 loc=5 seg=CODE inplace\n  fix kind=0 loc=2 seg=CODE addend=1\n", 16, "Invalid PCR offset: 2"},
};

TEST_F(Item_Readers, FixupLocationsExternalsAndTheFloor) {
    for (const Fixup_Case& c : fixup_cases) {
        Open_Bad_Module(std::string(fixup_content) + "Fixup\n" + c.entries + "Mod_End\nEof\n", c.version);
        for (int k = 0; k < 3; ++k) O96_Get_Symbol();
        O96_Get_Content();
        auto read_all = [] {
            while (!O96_Get_Fixup()->ended) {}
        };
        // An accepted case needs no expectation of its own: a refusal would throw the exit request
        // out of the test and fail it.
        if (c.refused == 0) read_all();
        else EXPECT_EQ(Fatal_Text(read_all), O96_Fatal(c.refused, c.text)) << c.entries;
    }
}

TEST_F(Item_Readers, ExpressionItems) {
    Open_Module(
        "Ext_Def seg=NULL\n  ext A\nPub2_Def seg=rel:CODE name=P type=3\n  item 5\n  item byte 0xFF\n"
        "  item ext_word 258\n  item addr rel:DATA 0x10\n  item sop 0x90\n  item raw 0xD0\n"
        "Content seg=CODE\n  data 00 00\nFixup2 loc=0 kind=9 align=1\n  item loc 2\n");
    O96_Get_Symbol();
    const O96_Pub2_Def_Rec* p = O96_Get_Pub2_Def();
    EXPECT_STREQ(p->name, "P");
    EXPECT_EQ(p->type_index, 3);
    ASSERT_EQ(p->count, 6);
    // A small number is its own code and has no value. The other forms carry their operand in
    // value; for an address that is the segment id in the top byte and the offset below it, so
    // rel:DATA with 0x10 becomes 0x81000010.
    const O96_Expr_Item expected[] = {{5, 0}, {129, 255}, {193, 258}, {134, 0x81000010}, {194, 0x90}, {0xD0, 0}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(p->items[k].code, expected[k].code) << k;
        EXPECT_EQ(p->items[k].value, expected[k].value) << k;
    }
    O96_Get_Content();
    const O96_Fixup2_Rec* f = O96_Get_Fixup2();
    EXPECT_EQ(f->kind, (9 << 2) | 1);
    ASSERT_EQ(f->count, 1);
    EXPECT_EQ(f->items[0].code, 210);
}

// 256 items fill a record's list; one more would be dropped without a word, so it is refused.
TEST_F(Item_Readers, MoreItemsThanARecordKeepsAreRefused) {
    std::string items;
    // Each of these items takes a single byte, so the number of items can be read off the record
    // length in the message below: 4 + 257 + 1 is 262.
    for (int k = 0; k < 256; ++k) items += "  item 1\n";
    Open_Module("Pub2_Def seg=NULL name=P\n" + items);
    EXPECT_EQ(O96_Get_Pub2_Def()->count, 256);
    Open_Bad_Module("Pub2_Def seg=NULL name=P\n" + items + "  item 2\n");
    EXPECT_EQ(Fatal_Text([] { O96_Get_Pub2_Def(); }), O96_Fatal(1, "Record too long: " + std::to_string(4 + 257 + 1)));
}

TEST_F(Item_Readers, InitializationEntries) {
    Open_Module("Init_Def\n  copy dest=FARDATA dest_offset=0x10000 src=CODE src_offset=0x2000 length=0x10\n"
                "  clear dest=DATA dest_offset=0x100 length=0x20\n");
    const O96_Init_Def_Rec* d = O96_Get_Init_Def();
    EXPECT_EQ(d->kind, O96_INIT_COPY);
    EXPECT_EQ(d->dest_offset, 0x10000u);
    EXPECT_EQ(d->src_seg_id, SEG_CODE);
    EXPECT_EQ(d->src_offset, 0x2000u);
    EXPECT_EQ(d->length, 0x10u);
    d = O96_Get_Init_Def();
    EXPECT_EQ(d->kind, O96_INIT_CLEAR);
    EXPECT_EQ(d->src_seg_id, 0);
    EXPECT_EQ(d->length, 0x20u);
    EXPECT_TRUE(d->ended);
}

TEST_F(Item_Readers, TypeDefinitionLeavesAcrossRecords) {
    Open_Module("Typ_Def\n  leaf PROCEDURE\n  leaf INDEX 33\n  leaf EOB\n  leaf ARRAY flag\n  leaf Two_Byte_SgnInt 300\n"
                "Typ_Def\n  leaf STRING \"abc\"\n  leaf 70\n  leaf UBIT 3 4\n  leaf EOB\n");
    struct Expect {
        uint8_t  leaf_byte;
        uint32_t value;
        bool     ended;
    };
    // The first record holds one whole definition and the start of a second, which runs on into
    // the next record. So ended is true at the value 300 although the definition is still open.
    // The flag of a leaf is bit 0x80 of its byte, and UBIT 3 4 packs its first byte low, giving
    // 0x0403.
    const Expect expected[] = {{91, 0, false}, {104, 33, false}, {106, 0, false}, {94 | 0x80, 0, false},
                               {101, 300, true}, {103, 0, false}, {70, 0, false}, {112, 0x0403, false},
                               {106, 0, true}};
    for (const Expect& e : expected) {
        const O96_Leaf_Rec* l = O96_Get_Leaf();
        EXPECT_EQ(l->leaf_byte, e.leaf_byte);
        EXPECT_EQ(l->value, e.value);
        EXPECT_EQ(l->ended, e.ended);
        if (l->leaf_byte == LEAF_STRING) {
            EXPECT_STREQ(l->text, "abc");
        }
        // The text of a STRING leaf belongs to the caller, who has to free it.
        MEM_Free(l->text);
        // Pending follows the definition and not the record: it turns false only when an EOB leaf
        // has been read.
        EXPECT_EQ(O96_Type_Pending(), l->leaf_byte != LEAF_EOB);
    }
}

// Found by the fuzzer: a STRING leaf that ends its record, followed by a broken record. The
// reader fails while reading ahead; the leaf's block must not have been made (the sanitizer
// build reports it as a leak otherwise).
TEST_F(Item_Readers, StringLeafBeforeABrokenRecordLeavesNoBlock) {
    Open_Bad_Module("Typ_Def\n  leaf STRING \"abc\"\nTyp_Def checksum=0\n  leaf EOB\n");
    // The leaf itself is sound. The error comes from the second record, which the reader reaches
    // because the STRING was the last leaf of the first.
    EXPECT_EQ(Fatal_Text([] { O96_Get_Leaf(); }), O96_Fatal(3, "Checksum error: 128"));
    O96_Init();  // forgets the last results, as a new run would
}

TEST_F(Item_Readers, BitLeavesCarryBytesFromVersionEightOnly) {
    Open_Module("Typ_Def\n  leaf SBIT\n  leaf EOB\n", 6);
    EXPECT_EQ(O96_Get_Leaf()->value, 0u);
    // Getting EOB next proves that the right number of bytes was taken. Two bytes too many would
    // have swallowed it, and two too few would have left 7 to be read as a leaf.
    EXPECT_EQ(O96_Get_Leaf()->leaf_byte, LEAF_EOB);
    Open_Module("Typ_Def\n  leaf SBIT 7 9\n  leaf EOB\n", 8);
    EXPECT_EQ(O96_Get_Leaf()->value, 0x0907u);
    EXPECT_EQ(O96_Get_Leaf()->leaf_byte, LEAF_EOB);
}

TEST_F(Item_Readers, LineNumbers) {
    Open_Module("Line_Num seg=rel:CODE\n  line offset=4 line=10\nLine_Num2 seg=FARCODE\n  line file=2 offset=0x10000 line=11\n");
    const O96_Line_Num_Rec* n = O96_Get_Line_Num();
    EXPECT_EQ(n->seg_id, 0x80);
    EXPECT_EQ(n->offset, 4u);
    EXPECT_EQ(n->line, 10);
    n = O96_Get_Line_Num2();
    EXPECT_EQ(n->file, 2);
    EXPECT_EQ(n->offset, 0x10000u);
    EXPECT_EQ(n->line, 11);
}

TEST_F(Item_Readers, SourceFileNamesUpTo1024Characters) {
    std::string pieces;
    std::string whole;
    // Four pieces of 254 and one of 8 make exactly 1024 characters. The last piece uses another
    // letter than the rest, so a lost or misplaced piece shows.
    for (int len : {254, 254, 254, 254, 8}) {
        std::string p(static_cast<size_t>(len), static_cast<char>('a' + len % 26));
        pieces += "  piece " + p + "\n";
        whole += p;
    }
    Open_Module("Src_File\n" + pieces);
    EXPECT_EQ(std::string(O96_Get_Src_File()->name), whole);
    // The name is already full, so xyz is dropped with a warning. The piece after it is dropped as
    // well but brings no second warning, and the record is still read to its end.
    Open_Module("Src_File\n" + pieces + "  piece xyz\n  piece more\n");
    std::string warnings = Message_Text([&] { EXPECT_EQ(std::string(O96_Get_Src_File()->name), whole); });
    EXPECT_EQ(warnings, "OMF96 WARNING 8: String too long: xyz\n");
    EXPECT_EQ(O96_Record_Type(), REC_MOD_END);
}

TEST_F(Item_Readers, BlocksAndProcedures) {
    Open_Module("Ext_Def seg=NULL\n  ext E\n"
                "Blk_Def name=P seg=CODE start=0x10 size=0x20 flags=0x40 type=33 ref=DATA ref_offset=0x30 proc_word=0x102 proc_byte=3\n"
                "Blk_Def name=Q seg=FARCODE start=0 size=1 flags=0xC0 ref=0 ref_offset=0x44\n"
                "Blk_End\nBlk_Def seg=CODE start=1 size=2\nBlk_End\nBlk_End\n");
    // Reads the external first, since the reference of block Q names external 0 and would be
    // refused if none were known.
    O96_Get_Symbol();
    const O96_Blk_Def_Rec* b = O96_Get_Blk_Def();
    EXPECT_STREQ(b->name, "P");
    EXPECT_EQ(b->type_index, 33);
    EXPECT_EQ(b->ref_target, SEG_DATA);
    EXPECT_EQ(b->ref_offset, 0x30u);
    EXPECT_EQ(b->proc_word, 0x102);
    EXPECT_EQ(b->proc_byte, 3);
    b = O96_Get_Blk_Def();
    EXPECT_EQ(b->ref_target, 0);
    EXPECT_EQ(b->ref_offset, 0x44u);
    // The input already stands on the following Blk_End, whose length of 1 is the checksum alone.
    // This shows that Q was read to its exact end.
    EXPECT_EQ(O96_Record_Length(), 1);  // a version-8 external reference has a word offset
    O96_Skip_Record();
    b = O96_Get_Blk_Def();
    // The block has no name, and its type and flags must read as zero, not as the 0xC0 that block
    // Q had.
    EXPECT_EQ(b->name[0], '\0');
    EXPECT_EQ(b->type_index, 0);
    EXPECT_EQ(b->flags, 0);
}

TEST_F(Item_Readers, ProcedureReferenceOffsetWidthByVersion) {
    // The block lies in FARCODE and its reference in DATA, whose offsets differ in width, so the
    // record length shows which of the two was used: 22 bytes at version 6 against 20 at version
    // 8.
    const char* proc = "Blk_Def name=P seg=FARCODE start=0 size=1 flags=0x40 ref=DATA ref_offset=0x44\nBlk_End\n";
    Open_Module(proc, 6);  // the block's own 4-byte width
    EXPECT_EQ(O96_Record_Length(), 2 + 1 + 4 + 4 + 1 + 1 + 1 + 4 + 2 + 1 + 1);
    EXPECT_EQ(O96_Get_Blk_Def()->ref_offset, 0x44u);
    Open_Module(proc, 8);  // the 2-byte width of the target DATA
    EXPECT_EQ(O96_Record_Length(), 2 + 1 + 4 + 4 + 1 + 1 + 1 + 2 + 2 + 1 + 1);
    EXPECT_EQ(O96_Get_Blk_Def()->ref_offset, 0x44u);
}

struct Ancestor_Case {
    const char* entries;
    int         version;
    int         count;  // -1: refused with message `number`, whose text starts with `text`
    int         number;
    const char* text;
};
// Below version 8 a segment type may appear only once and the newer types are refused; version 8
// accepts both. Seven different types fit at version 6. The eighth entry there repeats DATA, yet
// it ends in the internal error and not in message 11, so the room in the list is checked before
// the type.
const Ancestor_Case ancestor_cases[] = {
    {"  seg CODE\n  seg CODE@10\n", 4, -1, 11, "Invalid segment type: 10"},
    {"  seg DATA\n  seg DATA\n", 6, -1, 11, "Invalid segment type: 1"},
    {"  seg DATA\n  seg DATA\n", 8, 2, 0, ""},
    // a linked version-8 module names its segments of the version-8 types in its ancestors
    {"  seg REG@16\n  seg CONST@20\n  seg FARCONST@25\n  seg FARCONST@25\n  seg HEAP\n  seg OFARDATA\n", 8, 6, 0, ""},
    {"  seg FARCONST@25\n", 6, -1, 11, "Invalid segment type: 25"},
    {"  seg HEAP\n", 6, -1, 11, "Invalid segment type: 12"},
    {"  seg CODE\n  seg DATA\n  seg REG\n  seg OVRLY\n  seg CONST\n  seg FARDATA\n  seg FARCONST\n", 6, 7, 0, ""},
    {"  seg CODE\n  seg DATA\n  seg REG\n  seg OVRLY\n  seg CONST\n  seg FARDATA\n  seg FARCONST\n  seg DATA\n", 6, -1,
     99, "Internal fatal error, please report: o96in, "},
};

// A version-8 ancestor names up to 26 segments (one per segment type of a linked module); a
// 27th entry is refused.
std::string Data_Entries(int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += "  seg DATA\n";
    return text;
}

TEST_F(Item_Readers, ModuleAncestors) {
    std::vector<Ancestor_Case> cases(std::begin(ancestor_cases), std::end(ancestor_cases));
    // The cases keep only pointers to these texts, so the strings must live until the loop is
    // done.
    std::string eight = Data_Entries(8), all = Data_Entries(26), too_many = Data_Entries(27);
    cases.push_back({eight.c_str(), 8, 8, 0, ""});
    cases.push_back({all.c_str(), 8, 26, 0, ""});
    cases.push_back({too_many.c_str(), 8, -1, 1, "Record too long: "});
    for (const Ancestor_Case& c : cases) {
        Open_Bad_Module(std::string("ModAnc name=A\n") + c.entries + "Mod_End\nEof\n", c.version);
        if (c.count >= 0) {
            const O96_ModAnc_Rec* m = O96_Get_ModAnc();
            EXPECT_STREQ(m->name, "A");
            EXPECT_EQ(m->count, c.count);
            continue;
        }
        std::string text = Fatal_Text([] { O96_Get_ModAnc(); });
        std::string start = "\n\nFATAL OMF96 ERROR " + std::to_string(c.number) + ": " + c.text;
        // Only the start is compared, because the expected text leaves out the rest of the
        // internal error and the length in "Record too long".
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    }
}

TEST_F(Item_Readers, LibraryRecords) {
    std::string lib = "Lib_Hdr modules=2 names_at=0x1234\nLib_Nam\n  name A\n  name B\nLib_Loc\n  at 10\n  at 0x20\n"
                      "Lib_Dic\n  name \"\"\n  name X\n  name \"\"\nEof\n";
    O96_Open_Input(Write_Text(lib).c_str());
    const O96_Lib_Hdr_Rec* h = O96_Get_Lib_Hdr();
    EXPECT_EQ(h->module_count, 2);
    EXPECT_EQ(h->names_pos, 0x1234u);
    EXPECT_STREQ(O96_Get_Lib_Nam()->name, "A");
    EXPECT_TRUE(O96_Get_Lib_Nam()->ended);
    EXPECT_EQ(O96_Get_Lib_Loc()->pos, 10u);
    EXPECT_EQ(O96_Get_Lib_Loc()->pos, 0x20u);
    const char* dictionary[] = {"", "X", ""};
    for (const char* name : dictionary) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Dic();
        // An entry whose name has no characters is still an entry. The empty flag is kept for a
        // record without entries, as the next test shows.
        EXPECT_FALSE(e->empty);
        EXPECT_STREQ(e->name, name);
    }
    EXPECT_EQ(O96_Record_Type(), REC_EOF);
}

TEST_F(Item_Readers, EmptyLibraryRecordsReadNothing) {
    O96_Open_Input(Write_Text("Lib_Hdr modules=0 names_at=10\nLib_Nam\nLib_Loc\nLib_Dic\nEof\n").c_str());
    O96_Get_Lib_Hdr();
    // A record without entries still gives one result, marked both empty and ended, and that one
    // call uses the record up. A loop that runs until ended therefore stops, but it has to check
    // empty before it uses the entry.
    const O96_Lib_Entry_Rec* e = O96_Get_Lib_Nam();
    EXPECT_TRUE(e->empty);
    EXPECT_TRUE(e->ended);
    EXPECT_TRUE(O96_Get_Lib_Loc()->empty);
    EXPECT_TRUE(O96_Get_Lib_Dic()->empty);
    EXPECT_EQ(O96_Record_Type(), REC_EOF);
}
}  // namespace
