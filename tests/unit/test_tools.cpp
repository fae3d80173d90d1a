// Unit tests of the object tools through their library code: the text form, the dumper and the
// librarian. The round trips are the main property: text to object to text, and object to text
// to object, byte for byte.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "omf96/o96util.h"
#include "test_o96_support.h"
#include "tools/common/asmcheck.h"
#include "tools/common/dump.h"
#include "tools/common/lib.h"
#include "tools/common/tool.h"

namespace {
// Written in the record form, where each record line is followed by its indented entries. The
// publics MAIN, TOP and SUM are also the names expected in the library directory further down,
// while the local COUNT must not appear there, so a change to them has to be made in both places.
const char* const version8_module = R"(# every record kind of a version-8 module
Mod_Hdr name=ALL translator=0x08 date="01-Jan-1970 00:00:00"
Seg_Def
  seg rel:CODE align=1 size=0x0010
  seg DATA base=0x0100 size=0x0020
  seg rel:FARCODE align=0 size=0x10000
  seg rel:CONST@21 align=2 size=0x0004
Ext_Def seg=NULL
  ext EXT0 type=0
  ext "odd name" type=200
Pub_Def seg=rel:CODE
  pub MAIN offset=0x0000 type=32
Pub_Def seg=STACK
  pub TOP offset=0xFFFE type=0
Loc_Def seg=DATA
  loc COUNT offset=0x0002 type=33
Pub2_Def seg=NULL name=SUM type=0
  item 5
  item word 0x1234
  item ext 1
  item op 0x90
  item sop 0x91
  item addr rel:CODE 0x000010
  item float 0x3F800000
  item triple 0x123456
  item dword 0x12345678
  item byte 0xFF
  item ext_word 300
  item raw 0xD0
Typ_Def
  leaf PROCEDURE
  leaf INDEX 33
  leaf EOB
  leaf ARRAY flag
  leaf Two_Byte_SgnInt 300
Typ_Def
  leaf Four_Byte_SgnInt 70000
  leaf STRING "flag"
  leaf 70
  leaf SBIT 1 2
  leaf NIL
  leaf REPEAT
  leaf EOB
Content seg=rel:CODE offset=0x0000
  data 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
Fixup
  fix kind=10 loc=0x0001 ext=0 addend=-1 align=1
  fix kind=15 loc=0x0004 seg=DATA addend=70000 align=0 long
  fix kind=0 loc=0x0008 seg=rel:CODE inplace align=0 lflags=1
Fixup2 loc=0x000A kind=9 align=0
  item ext 0
  item loc 2
Init_Def
  copy dest=DATA dest_offset=0x0100 src=rel:CODE src_offset=0x0000 length=0x0010
  clear dest=DATA dest_offset=0x0110 length=0x0010
Src_File name="main.c"
Line_Num seg=rel:CODE
  line offset=0x0000 line=1
Line_Num2 seg=rel:CODE
  line file=0 offset=0x0008 line=3
ModAnc name=ALL
  seg CODE start=0x2000 size=0x0010
  seg DATA start=0x0100 size=0x0020
  seg DATA start=0x0200 size=0x0020
Blk_Def name=MAIN seg=rel:CODE start=0x0000 size=0x0010 flags=0x40 type=32 ref=DATA ref_offset=0x0002 proc_word=0x0102 proc_byte=0x03
Blk_Def name="" seg=rel:CODE start=0x0004 size=0x0004 flags=0x00
Blk_End
Blk_Def name=CALLER seg=rel:CODE start=0x0008 size=0x0002 flags=0xC0 type=0 ref=1 ref_offset=0x0004 proc_word=0x0000 proc_byte=0x00
Blk_End
Blk_End
Record type=26
  body 01 02 03
Mod_End main=1 error=0
)";

// The same record form with translator=0x04, which selects the version. Its fixups carry no align
// field, and SBIT stands without the two numbers it has in the version-8 text.
const char* const version4_module = R"(Mod_Hdr name=OLD translator=0x04 date=""
Seg_Def
  seg rel:CODE align=0 size=0x0008
  seg REG base=0x001A size=0x0002
Ext_Def seg=CODE
  ext PUTC type=0
Typ_Def
  leaf SBIT
  leaf UBIT flag
  leaf EOB
Content seg=rel:CODE offset=0x0000
  data 00 00 11 22 33 44 55 66
Fixup
  fix kind=10 loc=0x0000 seg=rel:CODE inplace
  fix kind=10 loc=0x0002 seg=rel:CODE inplace
  fix kind=9 loc=0x0004 ext=0 addend=2
Blk_Def name=P seg=rel:CODE start=0x0000 size=0x0008 flags=0x40 type=0 ref=REG ref_offset=0x0001 proc_word=0x0000 proc_byte=0x00
Blk_End
ModAnc name=OLD
  seg CODE start=0x2000 size=0x0008
Mod_End main=0 error=1
)";

// Version 6, with offsets such as 0x012000 that do not fit in 16 bits, in the contents, the line
// numbers and the block.
const char* const version6_module = R"(Mod_Hdr name=MID translator=0x06 date="x"
Seg_Def
  seg FARCODE base=0x012000 size=0x0004
Content seg=FARCODE offset=0x012000
  data 01 02 03 04
Line_Num seg=FARCODE
  line offset=0x012000 line=7
Blk_Def name=F seg=FARCODE start=0x012000 size=0x0004 flags=0x40 type=0 ref=DATA ref_offset=0x0100 proc_word=0x0001 proc_byte=0x02
Blk_End
Mod_End main=0 error=0
)";

// The short form, in which one line can stand for several records. The second module defines the
// external of the first, and its public has the same name as the module itself. Several tests rely
// on its exact names and order.
const char* const short_module = R"(module MAIN main
segment CODE relocatable size=4 bytes=00 00 00 00
extern  HELPER
public  START CODE+0
fixup   CODE+1 word HELPER
end
module HELPER
segment CODE relocatable size=1 bytes=F0
public  HELPER CODE+0
end
)";

// Adds the round-trip check to the fixture that assembles texts and handles the temporary files.
class Tools : public O96_Files {
protected:
    // Assembles text, dumps the object, assembles the dump: both objects must be equal, and the
    // dump of the second object must be the dump of the first.
    void Round_Trip(const std::string& text) {
        std::vector<uint8_t> first = Assemble(text);
        std::string          path = Write_Bytes(first, "a.obj");
        // The dump is compared with a second dump and not with the input, because the input may
        // spell numbers differently, use the short form or contain comments. The two objects have
        // different file names, so the dump must not depend on the name either.
        std::string          dump = DMP_Dump_Text(path.c_str());
        std::vector<uint8_t> second = Assemble(dump);
        EXPECT_EQ(first, second) << dump;
        EXPECT_EQ(DMP_Dump_Text(Write_Bytes(second, "b.obj").c_str()), dump);
    }
};

TEST_F(Tools, RoundTripsOfEveryRecordKindAndVersion) {
    for (const char* text : {version8_module, version4_module, version6_module, short_module}) {
        SCOPED_TRACE(text);
        Round_Trip(text);
    }
    // The first line turns everything after it into members of one library. Here that is four
    // modules, with the record form and the short form mixed in one text.
    Round_Trip(std::string("library\n") + version8_module + version4_module + short_module);
}

TEST_F(Tools, DumpOfTheShortFormShowsItsRecords) {
    std::string dump = DMP_Dump_Text(Write_Text(short_module).c_str());
    // Cut before the second module's header, so the expected text covers MAIN alone. The fixup
    // line shows the translation: "CODE+1 word HELPER" becomes kind 10 at 0x0001 with ext=0, as
    // HELPER is the first external, and "module MAIN main" ends as main=1.
    EXPECT_EQ(dump.substr(0, dump.find("Mod_Hdr name=HELPER")),
              "Mod_Hdr name=MAIN translator=0x08 date=\"\"  # at 0x0000, version 8\n"
              "Seg_Def\n  seg rel:CODE align=0 size=0x0004\n"
              "Ext_Def seg=NULL\n  ext HELPER type=0\n"
              "Pub_Def seg=rel:CODE\n  pub START offset=0x0000 type=0\n"
              "Content seg=rel:CODE offset=0x0000  # 4 bytes\n  data 00 00 00 00\n"
              "Fixup\n  fix kind=10 loc=0x0001 ext=0 addend=0 align=0\n"
              "Mod_End main=1 error=0\n");
}

// Bytes that the text would spell differently are kept raw, with the decoding as comments.
TEST_F(Tools, NonCanonicalRecordsAreDumpedRaw) {
    // The body spells the name A, as 01 41, and then type 5 in two bytes, 80 05, where one would
    // do. Decoded and assembled again it would come out shorter, so the dump must keep the bytes
    // to get the same object back.
    std::string text = "Mod_Hdr name=M\nExt_Def seg=NULL\n  body 01 41 80 05\nMod_End\n";
    std::vector<uint8_t> bytes = Assemble(text);
    std::string          dump = DMP_Dump_Text(Write_Bytes(bytes).c_str());
    // The record is type 0x18, length 6, segment 06, the four body bytes and the checksum 0x15,
    // which brings the sum of all its bytes to 0 modulo 256. It starts at 8 because the header
    // record for M takes eight bytes.
    EXPECT_NE(dump.find("Raw  # record type 24 at 0x0008, kept as it stands\n  bytes 18 06 00 06 01 41 80 05 15\n"
                        "# decoded:\n# Ext_Def seg=NULL\n#   ext A type=5\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(Assemble(dump), bytes);
}

TEST_F(Tools, BytesAfterTheEndOfFileAreKept) {
    // The explicit Eof lets the text go on with raw bytes behind the end-of-file record; a reader
    // that stopped there would lose them.
    std::vector<uint8_t> bytes = Assemble("Mod_Hdr name=M\nMod_End\nEof\nRaw\n  bytes 1A 00\n");
    std::string          dump = DMP_Dump_Text(Write_Bytes(bytes).c_str());
    EXPECT_NE(dump.find("Eof\nRaw  # bytes after the end-of-file record\n  bytes 1A 00\n"), std::string::npos) << dump;
    EXPECT_EQ(Assemble(dump), bytes);
}

TEST_F(Tools, OverridesMakeMalformedRecords) {
    // The given length and checksum are written as they stand, although four bytes follow the
    // length field and not nine. Without no_eof the assembler would add an end-of-file record and
    // the comparison would fail.
    std::vector<uint8_t> bytes = Assemble("Mod_End length=9 checksum=0x55\n  body 07\nno_eof\n");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 9, 0, 0, 0, 7, 0x55}));
    EXPECT_EQ(Assemble("Raw\n  bytes 01 02\n  bytes 03\nno_eof\n"), (std::vector<uint8_t>{1, 2, 3}));
    // Without overrides both are computed. The length 2 covers the body byte and the checksum, and
    // 7 + 2 + 0 + 1 = 10 gives the checksum -10, so that all bytes add up to 0.
    EXPECT_EQ(Assemble("Record type=7\n  body 0x01\nno_eof\n"), (std::vector<uint8_t>{7, 2, 0, 1, static_cast<uint8_t>(-10)}));
}

TEST_F(Tools, NumbersNamesAndSegments) {
    // Different spellings of numbers must meet in one form: 1AH and the decimal 26 both come back
    // as 0x001A, and -2 wraps to 0xFFFE in 16 bits. A segment may be given as a whole id, 0x60, or
    // by its type alone, @24.
    std::vector<uint8_t> bytes = Assemble(
        "Mod_Hdr name=\"a \\\"b\\\"\\x01\" translator=8\n"
        "Pub_Def seg=0x60\n  pub X offset=1AH type=-0\n  pub Y offset=-2\n"
        "Pub_Def seg=@24\n  pub Z offset=26\nMod_End\n");
    std::string dump = DMP_Dump_Text(Write_Bytes(bytes).c_str());
    EXPECT_NE(dump.find("Pub_Def seg=0x60\n  pub X offset=0x001A type=0\n  pub Y offset=0xFFFE type=0\n"
                        "Pub_Def seg=CONST@24\n  pub Z offset=0x001A type=0\n"),
              std::string::npos)
        << dump;
    // Type 2, then length 10: the name's length byte, its six characters, the translator, an empty
    // date and the checksum. The escapes \" and \x01 count as one character each.
    std::vector<uint8_t> expect_start = {2, 10, 0, 6, 'a', ' ', '"', 'b', '"', 1, 8, 0};
    EXPECT_TRUE(std::equal(expect_start.begin(), expect_start.end(), bytes.begin()));
    EXPECT_EQ(ASM_Seg_Text(0x60), "0x60");
    // 0x94 has the relocatable bit and type 20, which is written as a CONST with its number. The
    // number is needed because plain CONST means type 7. An id with a spare bit set, such as 0x60,
    // has no such name and stays a number.
    EXPECT_EQ(ASM_Seg_Text(0x94), "rel:CONST@20");
    EXPECT_EQ(ASM_Seg_Text(0x07), "CONST");
    EXPECT_EQ(ASM_Seg_Text(0x0E), "NULL@14");
    // Letters, digits and these signs need no quotes. An empty name, or one with = or a control
    // character, would be misread on a field line and is quoted.
    EXPECT_EQ(ASM_Name_Text("A_1?@$."), "A_1?@$.");
    EXPECT_EQ(ASM_Name_Text(""), "\"\"");
    EXPECT_EQ(ASM_Name_Text("a=b\x7f"), "\"a=b\\x7F\"");
}

struct Syntax_Error {
    const char* text;
    const char* error;
};
const Syntax_Error syntax_errors[] = {
    {"Mod_Hdr name=M\nfoo 1\n", "line 2: 'foo' is not an entry of Mod_Hdr"},
    {"data 00\n", "line 1: 'data' outside a record"},
    {"Content offset=0\n", "line 1: missing field seg="},
    {"Content seg=BOGUS\n", "line 1: unknown segment 'BOGUS'"},
    {"Content seg=CODE@9\n", "line 1: segment type 9 is not named CODE"},
    {"Seg_Def\n  seg rel:CODE size=1\n", "line 2: missing field align="},
    {"Seg_Def\n  seg CODE base=0x10000 size=1\n", "line 2: base out of range: 0x10000"},
    {"Mod_End main=zz\n", "line 1: 'zz' is not a number (main)"},
    {"Mod_End mian=1\n", "line 1: unknown field mian="},
    {"Mod_Hdr name=\"abc\n", "line 1: quoted text without its closing quote"},
    {"Content seg=CODE\n  data 123\n", "line 2: '123' is not a hex byte"},
    {"Typ_Def\n  leaf BOGUS\n", "line 2: unknown leaf 'BOGUS'"},
    {"Typ_Def\n  leaf 86\n", "line 2: number leaf out of range: 86"},
    {"Fixup\n  fix kind=1 loc=0\n", "line 2: a fixup names either ext= or seg="},
    {"Pub2_Def seg=NULL\n  item op 5\n", "line 2: operator out of range: 5"},
    {"Pub2_Def seg=NULL\n  item raw 0x81\n", "line 2: item code 0x81 has its own form"},
    {"module M\nsegment CODE size=1\nfixup DATA+0 word X\nend\n", "line 3: the module has no segment DATA"},
    {"module M\n", "'module' without its 'end'"},
    {"Lib_Nam auto\n  name X\n", "line 2: a computed library record takes no entries"},
};

TEST_F(Tools, SyntaxErrorsNameTheirLine) {
    for (const Syntax_Error& c : syntax_errors) {
        std::vector<uint8_t> bytes;
        std::string          error;
        EXPECT_FALSE(ASM_Assemble(c.text, &bytes, &error)) << c.text;
        // The whole message is compared, so any change to the wording in the assembler has to be
        // made in the table too.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The library form of the assembler and the librarian compute the same directory.
TEST_F(Tools, LibrarianAndLibraryFormAgree) {
    std::string a = Write_Text(version8_module, "a.obj");
    std::string b = Write_Text(short_module, "b.obj");
    std::string lib = Path("x.lib");
    std::string error;
    ASSERT_TRUE(LBR_Build(lib.c_str(), {a, b}, &error)) << error;
    // Byte equality covers the directory records as well as the modules, so the two ways of
    // building a library cannot drift apart unnoticed.
    EXPECT_EQ(Read_Bytes(lib), Assemble(std::string("library\n") + version8_module + short_module));
    std::string dump = DMP_Dump_Text(lib.c_str());
    EXPECT_EQ(dump.find("Lib_Hdr modules=3 names_at="), 0u) << dump;
    EXPECT_NE(dump.find("Lib_Dic  # at "), std::string::npos);
    // Each module's public names are followed by an empty name that closes its group. The first
    // module gives MAIN, TOP and SUM, the next two give START and HELPER, which makes the three
    // modules of the header.
    EXPECT_NE(dump.find("  name MAIN\n  name TOP\n  name SUM\n  name \"\"\n  name START\n  name \"\"\n  name HELPER\n  name \"\"\n"),
              std::string::npos)
        << dump;
}

TEST_F(Tools, LibrarianTakesModulesOfLibrariesAndLists) {
    std::string inner = Write_Text(std::string("library\n") + short_module, "in.lib");
    std::string lib = Path("out.lib");
    std::string error;
    ASSERT_TRUE(LBR_Build(lib.c_str(), {inner}, &error)) << error;
    // The inner library's modules are taken out and put into the new one, not nested in it, so the
    // result has the same members and must equal the input byte for byte.
    EXPECT_EQ(Read_Bytes(lib), Read_Bytes(inner));
    char*  listing = nullptr;
    size_t length = 0;
    FILE*  stream = open_memstream(&listing, &length);
    ASSERT_TRUE(LBR_List(lib.c_str(), stream, &error)) << error;
    // The buffer and length of open_memstream can be relied on after the stream is flushed or
    // closed, so the close comes before the text is copied. The buffer then belongs to the caller
    // and is freed here.
    fclose(stream);
    std::string text(listing, length);
    free(listing);
    // The first module starts at 0x000A, directly behind the ten-byte library header. The offset
    // of the second depends on the size of the first, so it is matched only up to its 0x.
    EXPECT_EQ(text.substr(0, text.find("HELPER at")), lib + ": 2 module(s)\nMAIN at 0x000A\n    START\n");
    EXPECT_NE(text.find("HELPER at 0x"), std::string::npos);
    // The last 11 characters are four spaces, HELPER and the line end: the public listed under the
    // second module.
    EXPECT_EQ(text.substr(text.size() - 11), "    HELPER\n");
}

TEST_F(Tools, EmptyLibrary) {
    std::vector<uint8_t> bytes = Assemble("library\n");
    // With no modules, the three directory records have nothing but their type, two length bytes
    // and checksum. Four bytes each put them at 0x0A, 0x0E and 0x12.
    EXPECT_EQ(DMP_Dump_Text(Write_Bytes(bytes).c_str()),
              "Lib_Hdr modules=0 names_at=0x000A\nLib_Nam  # at 0x000A\nLib_Loc  # at 0x000E\nLib_Dic  # at 0x0012\nEof\n");
}

TEST_F(Tools, MalformedFilesEndWithTheReadersFatal) {
    // The assembler writes this sequence of records without objecting. The refusal comes from the
    // reader when the dump opens the file.
    std::string path = Write_Text("Mod_Hdr name=M\nFixup\n  fix kind=0 loc=0 seg=CODE addend=0\n");
    EXPECT_EQ(Fatal_Text([&] { DMP_Dump_Text(path.c_str()); }), O96_Fatal(4, "Illegal record sequence: 34"));
}

// The assembler's checks: each case is a module and the findings it must give, as their lines
// and the start of their texts; an empty list means the module is one a link takes as it is.
struct Check_Case {
    // Lines are counted in this text from 1, with the short form's lines and the record lines
    // alike.
    const char*                                    text;
    // Line and start of the text for each finding, in the order in which the check must return
    // them.
    std::vector<std::pair<int, std::string>>       findings;
};
// The word fixups at CODE+3 show how findings combine. They patch bytes 3 and 4, but the contents
// end at byte 3. In a segment of size 4 the fixup therefore misses a byte and also leaves the
// segment, two findings; with size 8 only the byte is missing. A public may stand at the end of
// its segment, CODE+4 of size 4, but not at CODE+5.
const Check_Case check_cases[] = {
    // clean: code with its fixups inside the contents, constants, a public at the segment's end
    {"module M main\nsegment CODE relocatable size=4 bytes=EF 00 00 F0\nsegment CONST relocatable size=2 bytes=01 02\n"
     "extern X\npublic END CODE+4\nfixup CODE+1 rel16 X\nend\n",
     {}},
    {"module M\nsegment DATA relocatable size=2 bytes=01 02\nend\n", {{2, "contents in a DATA segment, which holds none"}}},
    {"module M\nsegment REG base=0x1A size=2\ndata 01 02\nend\n", {{2, "contents in a REG segment, which holds none"}}},
    {"module M\nsegment FARCONST relocatable size=2 bytes=01 02\nend\n", {}},
    {"module M\nsegment CODE relocatable size=2 bytes=01 02 03\nend\n",
     {{2, "contents rel:CODE+0x0 to 0x2 run beyond their segment (size 0x2)"}}},
    {"module M\nsegment CODE relocatable size=4 bytes=00 00 00 00\nextern X\nfixup CODE+3 word X\nend\n",
     {{4, "missing bytes: the fixup at rel:CODE+0x3 patches 2 byte(s)"}, {4, "the fixup at rel:CODE+0x3 patches bytes beyond"}}},
    {"module M\nsegment CODE relocatable size=8 bytes=00 00 00 00\nextern X\nfixup CODE+3 word X\nend\n",
     {{4, "missing bytes: the fixup at rel:CODE+0x3 patches 2 byte(s)"}}},
    {"Mod_Hdr name=M\nSeg_Def\n  seg rel:CODE align=0 size=2\nContent seg=rel:CODE offset=0\n  data 00 00\n"
     "Fixup\n  fix kind=10 loc=1 seg=rel:CODE addend=0\nMod_End\n",
     {{7, "missing bytes: the fixup at rel:CODE+0x1"}, {7, "the fixup at rel:CODE+0x1 patches bytes beyond its segment"}}},
    {"module M\nsegment CODE relocatable size=2 bytes=00\nend\nMod_Hdr name=N\nSeg_Def\n  seg rel:CODE align=0 size=8\n"
     "Content seg=rel:CODE offset=0\n  data 00\nContent seg=rel:CODE offset=4\n  data 00\nMod_End\n",
     {{9, "missing bytes: rel:CODE+0x1 to 0x3 have no contents"}}},
    // contents that touch or overlap leave no gap; gaps count per segment
    {"Mod_Hdr name=N\nSeg_Def\n  seg rel:CONST align=0 size=8\n  seg rel:CODE align=0 size=8\n"
     "Content seg=rel:CONST offset=0\n  data 00 00\nContent seg=rel:CONST offset=1\n  data 00 00\n"
     "Content seg=rel:CODE offset=4\n  data 00\nMod_End\n",
     {}},
    {"module M\nsegment CODE relocatable size=4 bytes=00 00 00 00\npublic P CODE+5\nend\n",
     {{3, "the public P at rel:CODE+0x5 lies outside its segment (size 0x4)"}}},
    {"Mod_Hdr name=M\nPub_Def seg=rel:DATA\n  pub P offset=0\nMod_End\n", {{3, "the public P is in rel:DATA"}}},
    // absolute contents: beyond the absolute segment of their type, or left alone without one
    {"Mod_Hdr name=M\nSeg_Def\n  seg CODE base=0x2000 size=2\nContent seg=CODE offset=0x2001\n  data 00 00\nMod_End\n",
     {{4, "contents CODE 0x2001 to 0x2002 run beyond their segment (size 0x2)"}}},
    {"Mod_Hdr name=M\nContent seg=CODE offset=0x2000\n  data 00 00\nMod_End\n", {}},
    // STACK and NULL publics are not offsets into a segment
    {"Mod_Hdr name=M\nPub_Def seg=rel:STACK\n  pub TOP offset=0xFFFE\nPub_Def seg=rel:NULL\n  pub K offset=9\nMod_End\n", {}},
    // records malformed on purpose (overrides) are not judged
    {"Mod_Hdr name=M\nSeg_Def\n  seg rel:CODE align=0 size=2\nContent seg=rel:DATA offset=0 checksum=0\n  data 00 00 00\n"
     "Mod_End\n",
     {}},
    {"Mod_Hdr name=M\nContent seg=rel:DATA offset=0\n  data 00\n  body 00\nMod_End\n", {}},
};

TEST_F(Tools, AssemblerChecksFindWhatALinkWouldRefuse) {
    for (const Check_Case& c : check_cases) {
        std::vector<uint8_t>  bytes;
        // The checks run on these facts, which keep the source line of what was assembled; the
        // object bytes alone could not tell which line to report.
        std::vector<ASM_Fact> facts;
        std::string           error;
        ASSERT_TRUE(ASM_Assemble(c.text, &bytes, &error, &facts)) << error << "\n" << c.text;
        std::vector<ASC_Finding> found = ASC_Check(facts);
        // Has to stop the test on a mismatch, because the loop below uses one index for both
        // lists. The message prints the first finding if there is one.
        ASSERT_EQ(found.size(), c.findings.size()) << c.text << (found.empty() ? "" : found[0].text);
        for (size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].line, c.findings[k].first) << c.text;
            // rfind with position 0 can match at the start alone, so this tests for a prefix; the
            // table may leave out the rest of a long text.
            EXPECT_EQ(found[k].text.rfind(c.findings[k].second, 0), 0u) << found[k].text;
        }
    }
}

// A file the tools write whole replaces the old one by a rename: the old permissions stay, a link
// is replaced instead of written through, and a failure leaves nothing beside the name.
TEST_F(Tools, FilesAreReplacedWholeNeverWrittenThrough) {
    std::string target = Write_Bytes({1, 2, 3}, "target.bin");
    std::string kept = Path("kept.lib");
    std::string why;
    ASSERT_TRUE(TOOL_Write_Replacing(kept, "old", &why)) << why;
    // A mode that a newly created file is unlikely to get by default, so finding it again after
    // the second write shows that it was carried over from the old file.
    chmod(kept.c_str(), 0640);
    ASSERT_TRUE(TOOL_Write_Replacing(kept, "new bytes", &why)) << why;
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read_Bytes(kept), std::vector<uint8_t>({'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'}));

    // The link points to target.bin in the same folder. Writing to its name must leave a regular
    // file there and the three bytes of the target unchanged.
    std::string link = Path("link.lib");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(TOOL_Write_Replacing(link, "x", &why)) << why;
    // lstat looks at the name itself; stat would follow a remaining link and report a regular file
    // in either case.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Read_Bytes(target), std::vector<uint8_t>({1, 2, 3}));

    // The folder does not exist, so the write must return false and give a reason.
    EXPECT_FALSE(TOOL_Write_Replacing(folder + "/no/such/folder/x.lib", "x", &why));
    EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
    int  entries = 0;
    DIR* d = opendir(folder.c_str());
    while (readdir(d) != nullptr) ++entries;
    closedir(d);
    // The 2 stands for the entries . and .., which readdir also returns. A temporary file left by
    // one of the writes above would raise the count.
    EXPECT_EQ(entries, 2 + 3) << "only target.bin, kept.lib and link.lib";
}

// The default output names of the tools: only a dot after the last '/' starts an extension.
TEST(Tool_Names, LastExtensionAndStem) {
    // The extension is expected in lower case and with its dot. The stem is the name without it,
    // with folder and letter case kept.
    struct Case {
        const char* name;
        const char* extension;
        const char* stem;
    };
    // In "dir.v2/firmware" the dot belongs to the folder, so there is no extension and the stem is
    // the whole name. Of "main.obj.o96" only the last part is removed. A name that ends in a dot
    // has the extension ".", and ".bin" is all extension with an empty stem.
    const Case cases[] = {
        {"main.obj.o96", ".o96", "main.obj"},
        {"OUT.ABS", ".abs", "OUT"},
        {"dir.v2/firmware", "", "dir.v2/firmware"},
        {"dir.v2/app.Bin", ".bin", "dir.v2/app"},
        {"trailing.", ".", "trailing"},
        {".bin", ".bin", ""},
        {"plain", "", "plain"},
        {"a/.b/c.S19", ".s19", "a/.b/c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TOOL_Lower_Extension(c.name), c.extension) << c.name;
        EXPECT_EQ(TOOL_Stem(c.name), c.stem) << c.name;
    }
}
}  // namespace
