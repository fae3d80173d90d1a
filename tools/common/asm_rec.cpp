// asm_rec.cpp: the record encoders. A record keyword opens a block whose header fields are
// encoded at once and whose body the following entry lines extend, one encoder per record kind;
// the block is framed (length, checksum) when the next one opens. Overrides (length=, checksum=,
// body lines) make a record malformed on purpose, and its facts say so.
#include "tools/common/asm_parts.h"

#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"

// Record lines are turned into binary records here. ASM_Find_Syntax looks a keyword up in the
// syntaxes table, ASM_Open_Block closes the previous block and runs the header encoder, and
// ASM_Entry_Line passes later lines to the entry encoder; these append to rec.block.body, which
// ASM_Close_Block frames and moves to the output. All of this shares the single state rec, so one
// assembly runs at a time. ASM_Start_Records has to come first, and the last block reaches the
// output only if ASM_Close_Block is called after the final line.
struct ASM_Syntax {
    const char* name;
    uint8_t     type;
    void (*header)(ASM_Fields& f);
    const char* entry;  // keyword of its entry lines, or null
    void (*entry_fn)(ASM_Fields& f);
};

namespace {
// Replaced by a fresh one for each record. The has_ flags are needed because 0 is a legal value
// for a forced length or checksum.
struct Block {
    bool                 open = false;
    bool                 raw = false;
    uint8_t              type = 0;
    std::vector<uint8_t> body;
    bool                 has_length = false;
    // Changes the length written in the frame, not the number of body bytes.
    uint32_t             length = 0;
    bool                 has_checksum = false;
    uint8_t              checksum = 0;
    bool                 body_given = false;  // body lines: the record is malformed on purpose
    int                  line = 0;            // where its record line stands
    uint8_t              seg_id = 0;          // shared segment id, or that of the block
    uint32_t             offset = 0;          // of a Content record
    // Holds the record type to compute, with 0 meaning that the entries come from the text.
    int                  auto_list = 0;       // a library record computed at its end
    // Can differ from type: the Record keyword replaces the type but keeps its own syntax entry.
    const ASM_Syntax*    syntax = nullptr;
};

struct ASM_Record_State {
    // Borrowed from the caller, as is facts; both must outlive the assembly.
    std::vector<uint8_t>*  out = nullptr;
    // The starting value comes from ASM_Start_Records, and each Mod_Hdr replaces it for the
    // records after it.
    uint8_t                version = 8;
    Block                  block;
    bool                   eof_written = false;
    int                    line = 0;         // the source line the current record comes from
    std::vector<ASM_Fact>* facts = nullptr;  // null: nobody asked
};
ASM_Record_State rec;

// A line of 0 stands for the current source line. The overrides are read at the moment of the
// call; length= and checksum= are already stored when a header encoder runs, so its facts see
// them.
void Fact(ASM_Fact::Kind kind, uint8_t seg_id, uint32_t offset, uint32_t size, const std::string& name = "",
          int line = 0) {
    bool overridden = rec.block.has_length || rec.block.has_checksum || rec.block.body_given;
    if (rec.facts != nullptr)
        rec.facts->push_back(ASM_Fact{kind, line > 0 ? line : rec.line, seg_id, offset, size, name, overridden});
}


// Keeps the low eight bits, so range checks belong before this call.
void Byte(int64_t v) { rec.block.body.push_back(static_cast<uint8_t>(v)); }
// Low byte first: 0x1234 as two bytes gives 34 12. Negative values come out in two's complement,
// so -2 gives FE FF.
void Number_Bytes(int64_t v, int n) {
    for (int k = 0; k < n; ++k) Byte((v >> (8 * k)) & 0xFF);
}
void Word(int64_t v) { Number_Bytes(v, 2); }
void Dword(int64_t v) { Number_Bytes(v, 4); }

// The range joins the signed and unsigned readings of the width: for a segment that is not far, -1
// and 0xFFFF are both accepted and give the same two bytes. A field that is not required defaults
// to 0.
int64_t Offset_Field(ASM_Fields& f, const char* key, uint8_t seg_id, bool required) {
    bool far = O96_Is_Far(seg_id);
    int64_t lo = far ? -0x80000000LL : -0x8000;
    int64_t hi = far ? 0xFFFFFFFFLL : 0xFFFF;
    return required ? ASM_Need_Num(f, key, lo, hi) : ASM_Num(f, key, 0, lo, hi);
}

void Offset(int64_t v, uint8_t seg_id) { Number_Bytes(v, O96_Offset_Width(seg_id)); }

// The callers limit the value to 0x7FFF, and the encoder returns how many of the two bytes it
// filled.
void Index(int64_t v) {
    uint8_t bytes[2];
    int     n = O96_Encode_Index(bytes, static_cast<uint16_t>(v));
    for (int k = 0; k < n; ++k) Byte(bytes[k]);
}

// Stored as a length byte and then the characters, hence the limit of 255. Hi gives 02 48 69, and
// an empty name is a single zero byte.
void Name(const std::string& s) {
    if (s.size() > 255) ASM_Fail("a name holds at most 255 characters");
    Byte(static_cast<int64_t>(s.size()));
    for (char c : s) Byte(static_cast<uint8_t>(c));
}

void Hdr_Mod_Hdr(ASM_Fields& f) {
    std::string name = ASM_Str(f, "name", "");
    int64_t     translator = ASM_Translator(f);
    Name(name);
    Byte(translator);
    Name(ASM_Str(f, "date", ""));
    // Bits 1 to 4 of the translator byte are the version, so 9 gives 8. Procedure_Fields and
    // Ent_Leaf choose their layout by it.
    rec.version = static_cast<uint8_t>(translator & 0x1E);
    // The previous block is already in the output and this one is not yet, so the output size is
    // the position where this header will start.
    ASM_Note_Module(name, static_cast<uint32_t>(rec.out->size()));
    Fact(ASM_Fact::MODULE, 0, 0, 0, name);
}

void Hdr_Mod_End(ASM_Fields& f) {
    Byte(ASM_Num(f, "main", 0, 0, 255));
    Byte(ASM_Num(f, "error", 0, 0, 255));
}

void Hdr_Content(ASM_Fields& f) {
    // Stored in the block as well as written, because the closing code needs the width of this
    // segment's offset to tell header bytes from data.
    rec.block.seg_id = ASM_Need_Seg(f, "seg");
    Byte(rec.block.seg_id);
    int64_t offset = Offset_Field(f, "offset", rec.block.seg_id, false);
    rec.block.offset = static_cast<uint32_t>(offset);
    Offset(offset, rec.block.seg_id);
}

void Ent_Data(ASM_Fields& f) { ASM_Hex_Bytes(f, &rec.block.body); }

void Ent_Seg_Def(ASM_Fields& f) {
    uint8_t seg_id = ASM_Parse_Seg(ASM_Need_Positional(f, 0, "segment")->value);
    Byte(seg_id);
    int64_t base = 0;
    // A relocatable segment has a one-byte alignment in the place of a base address, and its fact
    // then reports base 0.
    if ((seg_id & SEG_RELOCATABLE) != 0) Byte(ASM_Need_Num(f, "align", 0, 255));
    else Offset(base = Offset_Field(f, "base", seg_id, true), seg_id);
    int64_t size = Offset_Field(f, "size", seg_id, true);
    Offset(size, seg_id);
    Fact(ASM_Fact::SEGMENT, seg_id, static_cast<uint32_t>(base), static_cast<uint32_t>(size));
}

void Hdr_Shared_Seg(ASM_Fields& f) {
    // The entry lines that follow take the width of their offsets from this id.
    rec.block.seg_id = ASM_Need_Seg(f, "seg");
    Byte(rec.block.seg_id);
}

void Ent_Symbol(ASM_Fields& f) {
    std::string name = ASM_Need_Positional(f, 0, "name")->value;
    // An Ext_Def entry has no offset. An offset= given there is not read, so ASM_Done rejects it.
    int64_t     offset = rec.block.type != REC_EXT_DEF ? Offset_Field(f, "offset", rec.block.seg_id, false) : 0;
    if (rec.block.type != REC_EXT_DEF) Offset(offset, rec.block.seg_id);
    Name(name);
    Index(ASM_Type_Index(f));
    if (rec.block.type == REC_PUB_DEF) Fact(ASM_Fact::PUBLIC, rec.block.seg_id, static_cast<uint32_t>(offset), 0, name);
    // The library directory lists the publics of each module, so they are noted here as they are
    // encoded.
    if (rec.block.type == REC_PUB_DEF) ASM_Note_Public(name);
}

struct Item_Form {
    const char* name;
    uint8_t     code;
    int         data;  // bytes of data, or -1: the code is the argument (op, raw, loc)
};
// Code 0 for op and raw is a placeholder, as the real code comes from the argument. ASM_Item_Name
// also searches this table and skips the forms with negative data.
const Item_Form item_forms[] = {
    {"byte", 129, 1}, {"word", 130, 2}, {"triple", 131, 3}, {"dword", 132, 4}, {"float", 133, 4},
    {"addr", 134, 4}, {"ext", 192, 1}, {"ext_word", 193, 2}, {"sop", 194, 1}, {"op", 0, -1},
    {"loc", 208, -1}, {"raw", 0, -1},
};

// Accepts the codes from 128 up that no other form produces: left out are 129 to 134, 144 to 191,
// 192 to 194 and 209 to 212. A new form in item_forms needs its code removed here too.
bool Raw_Item_Code(int64_t code) {
    return code == 128 || (code >= 135 && code <= 143) || (code >= 195 && code <= 208) || code >= 213;
}

void Item_With_Code(const std::string& form, const std::string& arg) {
    // For op the argument is the code itself; for loc it is added to 208, so sizes 1 to 4 give
    // codes 209 to 212.
    if (form == "op") Byte(ASM_Number(arg, 144, 191, "operator"));
    else if (form == "loc") Byte(208 + ASM_Number(arg, 1, 4, "location size"));
    else {
        int64_t code = ASM_Number(arg, 128, 255, "item code");
        if (!Raw_Item_Code(code)) ASM_Fail("item code " + arg + " has its own form");
        Byte(code);
    }
}

void Ent_Item(ASM_Fields& f) {
    std::string first = ASM_Need_Positional(f, 0, "item")->value;
    int64_t     small = 0;
    // A plain number is written as its own byte. The limit of 127 keeps it apart from the coded
    // forms, which start at 128.
    if (ASM_Parse_Number(first, &small)) {
        Byte(ASM_Number(first, 0, 127, "item number"));
        return;
    }
    for (const Item_Form& form : item_forms) {
        if (!ASM_Lower_Equal(first, form.name)) continue;
        std::string arg = ASM_Need_Positional(f, 1, "item value")->value;
        if (form.data < 0) return Item_With_Code(form.name, arg);
        Byte(form.code);
        // The segment id goes into the top byte above a 24-bit offset: segment 0x12 with offset
        // 0x345 makes 0x12000345, written as 45 03 00 12.
        if (form.code == 134) {
            uint8_t seg_id = ASM_Parse_Seg(arg);
            int64_t offset = ASM_Number(ASM_Need_Positional(f, 2, "address offset")->value, 0, 0xFFFFFF, "address offset");
            return Dword((static_cast<int64_t>(seg_id) << 24) | offset);
        }
        // One, two and three bytes allow up to 255, 65535 and 16777215; only four-byte forms also
        // accept negative values. A float is given as an integer bit pattern, since ASM_Number
        // refuses a decimal point.
        int64_t limit = form.data == 4 ? 0xFFFFFFFFLL : (1LL << (8 * form.data)) - 1;
        return Number_Bytes(ASM_Number(arg, form.data == 4 ? -0x80000000LL : 0, limit, form.name), form.data);
    }
    ASM_Fail("unknown item '" + first + "'");
}

void Hdr_Pub2_Def(ASM_Fields& f) {
    Byte(ASM_Need_Seg(f, "seg"));
    std::string name = ASM_Str(f, "name", "");
    Name(name);
    Index(ASM_Type_Index(f));
    ASM_Note_Public(name);
}

void Ent_Fixup(ASM_Fields& f) {
    int64_t kind = ASM_Need_Num(f, "kind", 0, 15);
    int64_t loc = ASM_Need_Num(f, "loc", 0, 0x1FFF);
    int64_t align = ASM_Num(f, "align", 0, 0, 3);
    int64_t lflags = ASM_Num(f, "lflags", 0, 0, 3);
    // Taking the flag words out also marks them as handled, so ASM_Done will not see them.
    bool    in_place = ASM_Flag_Word(f, "inplace");
    bool    is_long = ASM_Flag_Word(f, "long");
    bool    external = ASM_Has(f, "ext");
    // Equal answers mean that both keys are given or neither is, and both cases are mistakes.
    if (external == ASM_Has(f, "seg")) ASM_Fail("a fixup names either ext= or seg=");
    // Bit 7 says external, bit 6 in place, bits 2 to 5 hold the kind and bits 0 and 1 the
    // alignment. An external fixup of kind 5 with align 1 gives 0x80 + 0x14 + 1 = 0x95.
    Byte((external ? 0x80 : 0) | (in_place ? 0x40 : 0) | (kind << 2) | align);
    // The location takes the low 13 bits, lflags bits 13 and 14, and the long flag bit 15.
    // Location 0x10 with lflags 1 and long gives 0xA010.
    Word(loc | (lflags << 13) | (is_long ? 0x8000 : 0));
    if (external) Word(ASM_Num(f, "ext", 0, 0, 0xFFFF));
    else Byte(ASM_Need_Seg(f, "seg"));
    // An in-place fixup ends after its target: no addend bytes follow and no fact is recorded.
    if (in_place) {
        if (ASM_Has(f, "addend")) ASM_Fail("an in-place fixup has no addend");
        return;
    }
    Fact(ASM_Fact::FIXUP, 0, static_cast<uint32_t>(loc), static_cast<uint32_t>(O96_Fixup_Field_Size(static_cast<uint8_t>(kind))));
    // The long flag decides the size of the addend, four bytes or two.
    if (is_long) Dword(ASM_Num(f, "addend", 0, -0x80000000LL, 0xFFFFFFFFLL));
    else Word(ASM_Num(f, "addend", 0, -0x8000, 0xFFFF));
}

void Hdr_Fixup2(ASM_Fields& f) {
    int64_t loc = ASM_Need_Num(f, "loc", 0, 0xFFFF);
    int64_t kind = ASM_Need_Num(f, "kind", 0, 63);
    Word(loc);
    // A kind of up to 63 fills the upper six bits, so kind and alignment together fit the byte
    // exactly.
    Byte((kind << 2) | ASM_Num(f, "align", 0, 0, 3));
    if (kind <= 17)
        Fact(ASM_Fact::FIXUP, 0, static_cast<uint32_t>(loc), static_cast<uint32_t>(O96_Fixup_Field_Size(static_cast<uint8_t>(kind))));
}

// The destination segment sets the width of its own offset and of the length, while the source
// offset follows the source segment. The two widths may differ within one entry.
void Ent_Init(ASM_Fields& f, int kind) {
    uint8_t dest = ASM_Need_Seg(f, "dest");
    Byte(kind);
    Byte(dest);
    Offset(Offset_Field(f, "dest_offset", dest, false), dest);
    if (kind == O96_INIT_COPY) {
        uint8_t src = ASM_Need_Seg(f, "src");
        Byte(src);
        Offset(Offset_Field(f, "src_offset", src, false), src);
    }
    Offset(Offset_Field(f, "length", dest, true), dest);
}
void Ent_Copy(ASM_Fields& f) { Ent_Init(f, O96_INIT_COPY); }
void Ent_Clear(ASM_Fields& f) { Ent_Init(f, O96_INIT_CLEAR); }

void Ent_Line(ASM_Fields& f) {
    // Line_Num2 entries carry a file number in front; the rest is the same for both line records.
    if (rec.block.type == REC_LINE_NUM2) Word(ASM_Need_Num(f, "file", 0, 0xFFFF));
    Offset(Offset_Field(f, "offset", rec.block.seg_id, false), rec.block.seg_id);
    Word(ASM_Need_Num(f, "line", 0, 0xFFFF));
}

// A whole name is split as the output writer splits it.
void Hdr_Src_File(ASM_Fields& f) {
    // Without name= the header stays empty and the piece lines supply the body.
    if (!ASM_Has(f, "name")) return;
    std::string name = ASM_Str(f, "name", "");
    if (name.empty()) Name("");
    // Each piece gets its own length byte: 300 characters become pieces of 254 and 46, 302 bytes
    // in all. The loop does not run for an empty name, which is why that case is written
    // separately.
    for (size_t k = 0; k < name.size(); k += 254) Name(name.substr(k, 254));
}

void Ent_Piece(ASM_Fields& f) { Name(ASM_Need_Positional(f, 0, "piece")->value); }

void Procedure_Fields(ASM_Fields& f, uint8_t seg_id, int64_t flags) {
    // This flag selects the meaning of ref=: a 16-bit number when set, a segment id otherwise.
    bool external = (flags & O96_BLK_EXTERNAL_REF) != 0;
    if (!ASM_Has(f, "ref")) ASM_Fail("a procedure needs ref=");
    std::string ref = ASM_Str(f, "ref", "");
    uint8_t     ref_seg = external ? 0 : ASM_Parse_Seg(ref);
    if (external) Word(ASM_Number(ref, 0, 0xFFFF, "ref"));
    else Byte(ref_seg);
    // Before version 8 the offset is as wide as those of the block's own segment. From version 8
    // on it follows the referenced segment, or is two bytes for an external reference.
    int width = O96_Offset_Width(seg_id);
    if (rec.version >= 8) width = external ? 2 : O96_Offset_Width(ref_seg);
    Number_Bytes(ASM_Num(f, "ref_offset", 0, width == 4 ? -0x80000000LL : -0x8000, width == 4 ? 0xFFFFFFFFLL : 0xFFFF), width);
    Word(ASM_Num(f, "proc_word", 0, 0, 0xFFFF));
    Byte(ASM_Num(f, "proc_byte", 0, 0, 255));
}

void Hdr_Blk_Def(ASM_Fields& f) {
    std::string name = ASM_Str(f, "name", "");
    uint8_t     seg_id = ASM_Need_Seg(f, "seg");
    int64_t     flags = ASM_Num(f, "flags", 0, 0, 255);
    Name(name);
    Byte(seg_id);
    Offset(Offset_Field(f, "start", seg_id, false), seg_id);
    Offset(Offset_Field(f, "size", seg_id, false), seg_id);
    Byte(flags);
    // The type index is present only after a nonempty name, so type= on an unnamed block is
    // refused instead of being dropped.
    if (!name.empty()) Index(ASM_Type_Index(f));
    else if (ASM_Has(f, "type")) ASM_Fail("an unnamed block has no type index");
    // Without the procedure flag these fields are not read, and a ref= on such a block fails in
    // ASM_Done.
    if ((flags & O96_BLK_PROCEDURE) != 0) Procedure_Fields(f, seg_id, flags);
}

void Hdr_ModAnc(ASM_Fields& f) { Name(ASM_Str(f, "name", "")); }

void Ent_Ancestor(ASM_Fields& f) {
    uint8_t seg_id = ASM_Parse_Seg(ASM_Need_Positional(f, 0, "segment")->value);
    Byte(seg_id);
    Offset(Offset_Field(f, "start", seg_id, false), seg_id);
    Offset(Offset_Field(f, "size", seg_id, false), seg_id);
}

int Leaf_Code(const std::string& word) {
    int64_t v = 0;
    // Parsed here only to tell a number from a name; ASM_Number then checks the range, so 90 is
    // reported as out of range and not as an unknown leaf.
    if (ASM_Parse_Number(word, &v)) return static_cast<int>(ASM_Number(word, 0, 85, "number leaf"));
    for (int code = LEAF_WSR_POINTER; code <= LEAF_UBIT; ++code)
        if (ASM_Lower_Equal(word, O96_Leaf_Name(static_cast<uint8_t>(code)))) return code;
    ASM_Fail("unknown leaf '" + word + "'");
}

void Ent_Leaf(ASM_Fields& f) {
    int code = Leaf_Code(ASM_Need_Positional(f, 0, "leaf")->value);
    // The flag word is taken out after position 0 is read and before positions 1 and 2, so it may
    // stand anywhere after the leaf without shifting its arguments.
    Byte(code | (ASM_Flag_Word(f, "flag") ? LEAF_FLAG : 0));
    switch (code) {
        case LEAF_TWO_BYTE_SGNINT: Word(ASM_Number(ASM_Need_Positional(f, 1, "number")->value, -0x8000, 0xFFFF, "number")); break;
        case LEAF_FOUR_BYTE_SGNINT:
            Dword(ASM_Number(ASM_Need_Positional(f, 1, "number")->value, -0x80000000LL, 0xFFFFFFFFLL, "number"));
            break;
        case LEAF_STRING: Name(ASM_Need_Positional(f, 1, "text")->value); break;
        case LEAF_INDEX: Index(ASM_Number(ASM_Need_Positional(f, 1, "index")->value, 0, 0x7FFF, "index")); break;
        case LEAF_SBIT:
        case LEAF_UBIT:
            // The two extra bytes exist from version 8 on. For an earlier version, arguments given
            // here stay unread and ASM_Done rejects them.
            if (rec.version < 8) break;
            Byte(ASM_Number(ASM_Need_Positional(f, 1, "first byte")->value, 0, 255, "byte"));
            Byte(ASM_Number(ASM_Need_Positional(f, 2, "second byte")->value, 0, 255, "byte"));
            break;
        default: break;
    }
}

void Ent_Lib_Name(ASM_Fields& f) { Name(ASM_Need_Positional(f, 0, "name")->value); }
void Ent_Lib_Loc(ASM_Fields& f) { Dword(ASM_Number(ASM_Need_Positional(f, 0, "position")->value, 0, 0xFFFFFFFFLL, "position")); }

// Replaces the type from the table, so the frame carries the given one. The syntax entry has no
// entry keyword, so the contents come from body lines.
void Hdr_Record(ASM_Fields& f) { rec.block.type = static_cast<uint8_t>(ASM_Need_Num(f, "type", 0, 255)); }
void Hdr_None(ASM_Fields&) {}
void Ent_Raw_Bytes(ASM_Fields& f) { ASM_Hex_Bytes(f, &rec.block.body); }

// Each row needs a header function, as ASM_Open_Block calls it unchecked, and an entry keyword
// needs its function. The clear entry of Init_Def is handled in ASM_Entry_Line, since a row has
// room for one keyword.
const ASM_Syntax syntaxes[] = {
    {"Mod_Hdr", REC_MOD_HDR, Hdr_Mod_Hdr, nullptr, nullptr},
    {"Mod_End", REC_MOD_END, Hdr_Mod_End, nullptr, nullptr},
    {"Content", REC_CONTENT, Hdr_Content, "data", Ent_Data},
    {"Line_Num", REC_LINE_NUM, Hdr_Shared_Seg, "line", Ent_Line},
    {"Blk_Def", REC_BLK_DEF, Hdr_Blk_Def, nullptr, nullptr},
    {"Blk_End", REC_BLK_END, Hdr_None, nullptr, nullptr},
    {"Eof", REC_EOF, Hdr_None, nullptr, nullptr},
    {"ModAnc", REC_MODANC, Hdr_ModAnc, "seg", Ent_Ancestor},
    {"Loc_Def", REC_LOC_DEF, Hdr_Shared_Seg, "loc", Ent_Symbol},
    {"Typ_Def", REC_TYP_DEF, Hdr_None, "leaf", Ent_Leaf},
    {"Pub_Def", REC_PUB_DEF, Hdr_Shared_Seg, "pub", Ent_Symbol},
    {"Ext_Def", REC_EXT_DEF, Hdr_Shared_Seg, "ext", Ent_Symbol},
    {"Seg_Def", REC_SEG_DEF, Hdr_None, "seg", Ent_Seg_Def},
    {"Fixup", REC_FIXUP, Hdr_None, "fix", Ent_Fixup},
    {"Lib_Loc", REC_LIB_LOC, ASM_Hdr_Lib_List, "at", Ent_Lib_Loc},
    {"Lib_Nam", REC_LIB_NAM, ASM_Hdr_Lib_List, "name", Ent_Lib_Name},
    {"Lib_Dic", REC_LIB_DIC, ASM_Hdr_Lib_List, "name", Ent_Lib_Name},
    {"Lib_Hdr", REC_LIB_HDR, ASM_Hdr_Lib_Hdr, nullptr, nullptr},
    {"Fixup2", REC_FIXUP2, Hdr_Fixup2, "item", Ent_Item},
    {"Src_File", REC_SRC_FILE, Hdr_Src_File, "piece", Ent_Piece},
    {"Line_Num2", REC_LINE_NUM2, Hdr_Shared_Seg, "line", Ent_Line},
    {"Pub2_Def", REC_PUB2_DEF, Hdr_Pub2_Def, "item", Ent_Item},
    {"Init_Def", REC_INIT_DEF, Hdr_None, "copy", Ent_Copy},
    {"Record", 0, Hdr_Record, nullptr, nullptr},
    {"Raw", 0, Hdr_None, "bytes", Ent_Raw_Bytes},
};
}  // namespace

void ASM_Start_Records(std::vector<uint8_t>* out, uint8_t version, std::vector<ASM_Fact>* facts) {
    // Clears the open block, the end-of-file mark and the line number left by an earlier run.
    rec = ASM_Record_State{};
    rec.out = out;
    rec.version = version;
    rec.facts = facts;
}

// An open block is not included until it is closed, so the size is also the start of the record
// now being built.
std::vector<uint8_t>& ASM_Output() { return *rec.out; }
int                   ASM_Line() { return rec.line; }
void                  ASM_Set_Line(int line) { rec.line = line; }
bool                  ASM_Eof_Written() { return rec.eof_written; }
uint8_t               ASM_Block_Type() { return rec.block.type; }
void                  ASM_Set_Auto_List(uint8_t type) { rec.block.auto_list = type; }
void                  ASM_Put_Name(const std::string& name) { Name(name); }
void                  ASM_Put_Word(int64_t value) { Word(value); }
void                  ASM_Put_Dword(int64_t value) { Dword(value); }

const ASM_Syntax* ASM_Find_Syntax(const std::string& word) {
    for (const ASM_Syntax& s : syntaxes)
        if (ASM_Lower_Equal(word, s.name)) return &s;
    return nullptr;
}

void ASM_Close_Block() {
    Block& b = rec.block;
    if (!b.open) return;
    // Cleared first, so that a second call does nothing.
    b.open = false;
    // Raw bytes go out as they are, without type, length, checksum or size limit.
    if (b.raw) {
        rec.out->insert(rec.out->end(), b.body.begin(), b.body.end());
        return;
    }
    // The computed body has to be complete before its size is checked and the length and checksum
    // are taken from it.
    if (b.auto_list != 0) ASM_Fill_Auto_List(static_cast<uint8_t>(b.auto_list));
    // The length field also counts the checksum byte: 65534 + 1 = 65535, the most that 16 bits
    // hold.
    if (b.body.size() > 65534) ASM_Fail("record body longer than 65534 bytes");
    size_t content_header = 1 + static_cast<size_t>(O96_Offset_Width(b.seg_id));
    // The syntax test leaves out a Record line given the Content type, whose segment and offset
    // were not parsed. The size test keeps the subtraction from wrapping: a body of 6 bytes with a
    // two-byte offset has 3 header bytes and 3 of data. The block's own line is passed because the
    // current line may already be that of the next record.
    if (b.type == REC_CONTENT && b.syntax->type == REC_CONTENT && b.body.size() >= content_header)
        Fact(ASM_Fact::CONTENT, b.seg_id, b.offset, static_cast<uint32_t>(b.body.size() - content_header), "", b.line);
    uint16_t length = static_cast<uint16_t>(b.has_length ? b.length : b.body.size() + 1);
    // Computed with the length as written, so a forced length= changes the checksum too unless
    // checksum= is given.
    uint8_t  sum = O96_Checksum(b.type, length, b.body.data(), static_cast<int>(b.body.size()));
    rec.out->push_back(b.type);
    rec.out->push_back(static_cast<uint8_t>(length & 0xFF));
    rec.out->push_back(static_cast<uint8_t>(length >> 8));
    rec.out->insert(rec.out->end(), b.body.begin(), b.body.end());
    rec.out->push_back(b.has_checksum ? b.checksum : sum);
    if (b.type == REC_EOF) rec.eof_written = true;
}

void ASM_Open_Block(const ASM_Syntax* syntax, ASM_Fields& f) {
    // Must come before the header encoder, which takes the output size as the position of the new
    // record.
    ASM_Close_Block();
    // The missing directory records go in ahead of the end record. They are fed through the line
    // reader and so come back into this function, which is why this happens before the new block
    // is set up.
    if (syntax->type == REC_EOF && ASM_Library_Lists_Due()) ASM_Emit_Library_Lists();
    rec.block = Block{};
    rec.block.open = true;
    rec.block.line = rec.line;
    rec.block.syntax = syntax;
    rec.block.type = syntax->type;
    // Decided by name, because Record has type 0 in the table as well and must still be framed.
    rec.block.raw = strcmp(syntax->name, "Raw") == 0;
    if (ASM_Has(f, "length")) {
        rec.block.has_length = true;
        rec.block.length = static_cast<uint32_t>(ASM_Num(f, "length", 0, 0, 0xFFFF));
    }
    if (ASM_Has(f, "checksum")) {
        rec.block.has_checksum = true;
        rec.block.checksum = static_cast<uint8_t>(ASM_Num(f, "checksum", 0, 0, 255));
    }
    syntax->header(f);
    ASM_Done(f);
}

void ASM_Entry_Line(const std::string& keyword, ASM_Fields& f) {
    Block& b = rec.block;
    if (!b.open) ASM_Fail("'" + keyword + "' outside a record");
    // A body line appends its bytes after those already encoded and works in any framed record.
    if (ASM_Lower_Equal(keyword, "body") && !b.raw) {
        b.body_given = true;
        ASM_Hex_Bytes(f, &b.body);
    } else if (b.syntax->entry != nullptr && ASM_Lower_Equal(keyword, b.syntax->entry)) {
        if (b.auto_list != 0) ASM_Fail("a computed library record takes no entries");
        b.syntax->entry_fn(f);
    } else if (b.type == REC_INIT_DEF && ASM_Lower_Equal(keyword, "clear")) {
        Ent_Clear(f);
    } else {
        ASM_Fail("'" + keyword + "' is not an entry of " + b.syntax->name);
    }
    ASM_Done(f);
}

// The reverse of Ent_Item: null means a plain item number below 128. Code 208 itself is named raw,
// since location sizes start at 1.
const char* ASM_Item_Name(uint8_t code) {
    for (const Item_Form& form : item_forms)
        if (form.data >= 0 && form.code == code) return form.name;
    if (code >= 144 && code <= 191) return "op";
    if (code >= 209 && code <= 212) return "loc";
    if (code >= 128) return "raw";
    return nullptr;
}
