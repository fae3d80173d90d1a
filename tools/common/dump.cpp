// dump.cpp: a record's bytes are copied before its decoding starts, because the item readers
// read ahead into the next record as soon as the last field is consumed. The decoded text is then
// assembled again and compared with that copy.
#include "tools/common/dump.h"

#include <cstring>
#include <vector>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/utl.h"
#include "tools/common/asm.h"

namespace {
// Decodes the records of an OMF-96 file one after another and writes each as text. Dump_File walks
// the reader's current record; Dump_Record picks a decoder from a table, and that decoder appends
// its lines to the shared dmp.text while it consumes the record. The text is then tried through
// the assembler, and a raw form replaces it when the bytes differ. Emit sends the result to a
// stream or a string, directly or by way of the filter in Emit_Selected. Both entry points reset
// dmp first, so two dumps must not overlap.
struct DMP_State {
    std::string text;            // the record being decoded
    int         select = DMP_ALL;
    std::string content_line;    // under DMP_FIXUPS: the Content record the next fixups refer to
    // Number of the last type definition seen. It is incremented before it is printed, so the
    // first type of a module is shown as type 32.
    uint16_t    type_count = 31;
    FILE*       out = nullptr;   // each record is written as soon as it is decoded
    std::string collected;       // or collected here
};
DMP_State dmp;

// Appends one finished line to dmp.text. Arguments go through UTL_Sprintf, so %s takes a
// std::string, such as the result of Seg or Name, as well as a char pointer.
template <class... A>
void Line(const char* format, const A&... a) {
    dmp.text += UTL_Sprintf(format, a...);
    dmp.text += '\n';
}

std::string Seg(uint8_t seg_id) { return ASM_Seg_Text(seg_id); }
std::string Name(const char* name) { return ASM_Name_Text(name); }

// An offset as its field holds it: the reader sign-extends those of STACK and NULL.
uint32_t Field(uint32_t value, uint8_t seg_id) { return O96_Is_Far(seg_id) ? value : (value & 0xFFFF); }

// Writes sixteen bytes to a line, each line with the keyword: 20 bytes give a line of 16 and a
// line of 4. With n zero nothing is written, not even the keyword.
void Hex_Lines(const char* keyword, const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < n; k += 16) {
        std::string line = UTL_Sprintf("  %s", keyword);
        for (size_t j = k; j < n && j < k + 16; ++j) line += UTL_Sprintf(" %02X", bytes[j]);
        dmp.text += line + "\n";
    }
}

// Bytes that no reader took: a one-entry record longer than its entry, or a record that has no
// reader at all.
void Leftover_Body() {
    // The unread part starts where the reader stopped. With length 10 and 4 bytes remaining, used
    // is 6, and bytes 6 to 8 are printed; byte 9, the record's closing checksum, is left off.
    int used = O96_Record_Length() - O96_Remaining();
    // The test for zero matters: subtracting 1u from nothing remaining would wrap to a huge count.
    Hex_Lines("body", O96_Record_Body() + used, O96_Remaining() > 0 ? O96_Remaining() - 1u : 0u);
    // Skipping moves the reader on, so it must follow the printing of the body.
    O96_Skip_Record();
}

// When ended is true the reader may already stand in the next record, and a call to Leftover_Body
// would then print and skip that one instead.
void Finish_One(bool ended) {
    if (!ended) Leftover_Body();
}

// Code 134 packs a segment id in the top byte and a 24-bit address below it: 0x01002080 is segment
// id 1, address 0x002080. For "op" and "raw" items the code itself is the information, so the
// value is not shown. A "loc" item counts from 208, so code 210 prints as loc 2.
void Item_Text(const O96_Expr_Item& item) {
    const char* name = ASM_Item_Name(item.code);
    // A code without a name is still shown by its number.
    if (name == nullptr) Line("  item %d", item.code);
    else if (item.code == 134)
        Line("  item addr %s 0x%06X", Seg(static_cast<uint8_t>(item.value >> 24)), item.value & 0xFFFFFF);
    else if (item.code == 192 || item.code == 193) Line("  item %s %u", name, item.value);
    else if (strcmp(name, "op") == 0 || strcmp(name, "raw") == 0) Line("  item %s 0x%02X", name, item.code);
    else if (strcmp(name, "loc") == 0) Line("  item loc %d", item.code - 208);
    else Line("  item %s 0x%X", name, item.value);
}

void Items(const O96_Expr_Item* items, int count) {
    for (int k = 0; k < count; ++k) Item_Text(items[k]);
}

void Dump_Mod_Hdr() {
    // Taken before the header is read, since the reader may have moved to the next record
    // afterwards.
    uint32_t pos = O96_Record_Pos();
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    Line("Mod_Hdr name=%s translator=0x%02X date=%s  # at 0x%04X, version %d", Name(h->name), h->translator,
         Name(h->date), pos, O96_Version());
    // Type numbering starts again with each module.
    dmp.type_count = 31;
    Finish_One(h->ended);
}

void Dump_Mod_End() {
    const O96_Mod_End_Rec* e = O96_Get_Mod_End();
    Line("Mod_End main=%d error=%d", e->main_flag, e->error_flag);
    Finish_One(e->ended);
}

void Dump_Content() {
    const O96_Content_Rec* c = O96_Get_Content();
    // Keep this on a single line: Emit_Selected cuts the text at the first newline to get the
    // heading for the fixups that follow.
    Line("Content seg=%s offset=0x%04X  # %u bytes", Seg(c->seg_id), c->offset, c->length);
    Hex_Lines("data", c->data, c->length);
    Finish_One(c->ended);
}

void Dump_Seg_Def() {
    Line("Seg_Def");
    for (bool ended = false; !ended;) {
        const O96_Seg_Def_Rec* s = O96_Get_Seg_Def();
        // One field serves two purposes: the alignment of a relocatable segment, or the base
        // address of any other.
        if ((s->seg_id & SEG_RELOCATABLE) != 0)
            Line("  seg %s align=%u size=0x%04X", Seg(s->seg_id), s->align_or_base, s->size);
        else Line("  seg %s base=0x%04X size=0x%04X", Seg(s->seg_id), s->align_or_base, s->size);
        ended = s->ended;
    }
}

void Dump_Symbols() {
    // Saved once, because reading the last entry may already change the current record type.
    uint8_t     type = O96_Record_Type();
    const char* record = type == REC_PUB_DEF ? "Pub_Def" : type == REC_LOC_DEF ? "Loc_Def" : "Ext_Def";
    const char* entry = type == REC_PUB_DEF ? "pub" : type == REC_LOC_DEF ? "loc" : "ext";
    for (bool first = true, ended = false; !ended; first = false) {
        const O96_Symbol_Rec* s = O96_Get_Symbol();
        // The segment comes with the entries, so the heading has to wait until the first one has
        // been read.
        if (first) Line("%s seg=%s", record, Seg(s->seg_id));
        // A negative offset outside the far segments is printed as its 16-bit field with the
        // signed value as a remark: 0xFFFFFFFE becomes offset=0xFFFE  # -2.
        if (type == REC_EXT_DEF) Line("  ext %s type=%d", Name(s->name), s->type_index);
        else if (static_cast<int32_t>(s->offset) < 0 && !O96_Is_Far(s->seg_id))
            Line("  %s %s offset=0x%04X type=%d  # %d", entry, Name(s->name), Field(s->offset, s->seg_id),
                 s->type_index, static_cast<int32_t>(s->offset));
        else Line("  %s %s offset=0x%04X type=%d", entry, Name(s->name), Field(s->offset, s->seg_id), s->type_index);
        ended = s->ended;
    }
}

void Dump_Pub2_Def() {
    const O96_Pub2_Def_Rec* p = O96_Get_Pub2_Def();
    Line("Pub2_Def seg=%s name=%s type=%d", Seg(p->seg_id), Name(p->name), p->type_index);
    Items(p->items, p->count);
}

void Dump_Fixup() {
    Line("Fixup");
    for (bool ended = false; !ended;) {
        const O96_Fixup_Rec* f = O96_Get_Fixup();
        // Bit 7 of fixup_byte marks an external target, bit 6 an in-place addend, bits 5 to 2 hold
        // the kind and bits 1 to 0 the alignment. For example, 0x8D is an external target of kind
        // 3 with align=1 and an explicit addend.
        std::string line = UTL_Sprintf("  fix kind=%d loc=0x%04X", (f->fixup_byte >> 2) & 0x0F, f->location);
        if ((f->fixup_byte & 0x80) != 0) line += UTL_Sprintf(" ext=%d", f->target);
        else line += " seg=" + Seg(static_cast<uint8_t>(f->target));
        if ((f->fixup_byte & 0x40) != 0) line += " inplace";
        else line += UTL_Sprintf(" addend=%d", f->addend);
        line += UTL_Sprintf(" align=%d", f->fixup_byte & 3);
        // Bits 13 and 14 are printed only when one of them is set, bit 15 as "long": flags of
        // 0xA000 give lflags=1 long.
        if ((f->location_flags & 0x6000) != 0) line += UTL_Sprintf(" lflags=%d", (f->location_flags >> 13) & 3);
        if ((f->location_flags & 0x8000) != 0) line += " long";
        // An in-place addend is shown only as a remark; "inplace" has already taken the place of
        // the addend field.
        if ((f->fixup_byte & 0x40) != 0) line += UTL_Sprintf("  # addend %d", f->addend);
        dmp.text += line + "\n";
        ended = f->ended;
    }
}

void Dump_Fixup2() {
    const O96_Fixup2_Rec* f = O96_Get_Fixup2();
    // Here kind still carries the alignment in its low two bits: 0x0E prints as kind=3 align=2.
    Line("Fixup2 loc=0x%04X kind=%d align=%d", f->location, f->kind >> 2, f->kind & 3);
    Items(f->items, f->count);
}

void Dump_Init_Def() {
    Line("Init_Def");
    for (bool ended = false; !ended;) {
        const O96_Init_Def_Rec* d = O96_Get_Init_Def();
        if (d->kind == O96_INIT_COPY)
            Line("  copy dest=%s dest_offset=0x%04X src=%s src_offset=0x%04X length=0x%04X", Seg(d->dest_seg_id),
                 d->dest_offset, Seg(d->src_seg_id), d->src_offset, d->length);
        else Line("  clear dest=%s dest_offset=0x%04X length=0x%04X", Seg(d->dest_seg_id), d->dest_offset, d->length);
        ended = d->ended;
    }
}

void Leaf_Text(const O96_Leaf_Rec* l) {
    uint8_t     code = l->leaf_byte & LEAF_CODE_MASK;
    const char* flag = (l->leaf_byte & LEAF_FLAG) != 0 ? " flag" : "";
    const char* name = O96_Leaf_Name(code);
    if (name == nullptr) return Line("  leaf %d%s", code, flag);
    if (code == LEAF_TWO_BYTE_SGNINT || code == LEAF_FOUR_BYTE_SGNINT) return Line("  leaf %s %u%s", name, l->value, flag);
    if (code == LEAF_STRING) {
        // ASM_Name_Text may return the text without quotes, so they are added when missing. An
        // empty result also gets them, as its text[0] is a null character.
        std::string text = ASM_Name_Text(l->text);
        if (text[0] != '"') text = "\"" + text + "\"";
        return Line("  leaf %s %s%s", name, text, flag);
    }
    if (code == LEAF_INDEX) return Line("  leaf %s %u%s", name, l->value, flag);
    // From version 8 on these leaves carry two numbers in one value, the low byte first: 0x0305
    // prints as 5 3. For earlier versions the name alone is printed, by the last line below.
    if ((code == LEAF_SBIT || code == LEAF_UBIT) && O96_Version() >= 8)
        return Line("  leaf %s %u %u%s", name, l->value & 0xFF, l->value >> 8, flag);
    // This leaf closes a type definition, so it is the one place where the type number advances.
    if (code == LEAF_EOB) return Line("  leaf %s%s  # type %d", name, flag, ++dmp.type_count);
    Line("  leaf %s%s", name, flag);
}

void Dump_Typ_Def() {
    Line("Typ_Def");
    for (bool ended = false; !ended;) {
        const O96_Leaf_Rec* l = O96_Get_Leaf();
        Leaf_Text(l);
        // The leaf's text is released here, once it has been copied into the line; the record
        // itself stays readable for the ended flag.
        MEM_Free(l->text);
        ended = l->ended;
    }
}

void Dump_Line_Num() {
    // Decides both the reader and the layout for the whole loop, so it must be read before the
    // first entry.
    bool two = O96_Record_Type() == REC_LINE_NUM2;
    for (bool first = true, ended = false; !ended; first = false) {
        const O96_Line_Num_Rec* n = two ? O96_Get_Line_Num2() : O96_Get_Line_Num();
        if (first) Line("%s seg=%s", two ? "Line_Num2" : "Line_Num", Seg(n->seg_id));
        if (two) Line("  line file=%d offset=0x%04X line=%d", n->file, n->offset, n->line);
        else Line("  line offset=0x%04X line=%d", n->offset, n->line);
        ended = n->ended;
    }
}

void Dump_Src_File() {
    const O96_Src_File_Rec* s = O96_Get_Src_File();
    Line("Src_File name=%s", Name(s->name));
    Finish_One(s->ended);
}

void Dump_Blk_Def() {
    const O96_Blk_Def_Rec* b = O96_Get_Blk_Def();
    std::string line = UTL_Sprintf("Blk_Def name=%s seg=%s start=0x%04X size=0x%04X flags=0x%02X", Name(b->name),
                                   Seg(b->seg_id), b->start, b->size, b->flags);
    // The type index is shown only for a block that has a name.
    if (b->name[0] != '\0') line += UTL_Sprintf(" type=%d", b->type_index);
    if ((b->flags & O96_BLK_PROCEDURE) != 0) {
        // ref_target is an index when the reference is external, otherwise a segment id.
        if ((b->flags & O96_BLK_EXTERNAL_REF) != 0) line += UTL_Sprintf(" ref=%d", b->ref_target);
        else line += " ref=" + Seg(static_cast<uint8_t>(b->ref_target));
        line += UTL_Sprintf(" ref_offset=0x%04X proc_word=0x%04X proc_byte=0x%02X", b->ref_offset, b->proc_word,
                            b->proc_byte);
    }
    dmp.text += line + "\n";
    Finish_One(b->ended);
}

void Dump_ModAnc() {
    const O96_ModAnc_Rec* m = O96_Get_ModAnc();
    Line("ModAnc name=%s", Name(m->name));
    for (int k = 0; k < m->count; ++k)
        Line("  seg %s start=0x%04X size=0x%04X", Seg(m->entries[k].seg_id), m->entries[k].start, m->entries[k].size);
    Finish_One(m->ended);
}

void Dump_Lib_Hdr() {
    const O96_Lib_Hdr_Rec* h = O96_Get_Lib_Hdr();
    Line("Lib_Hdr modules=%d names_at=0x%04X", h->module_count, h->names_pos);
    Finish_One(h->ended);
}

void Dump_Lib_List() {
    uint8_t type = O96_Record_Type();
    // The position is printed before any entry is read, while the reader is still on this record.
    Line("%s  # at 0x%04X", type == REC_LIB_NAM ? "Lib_Nam" : type == REC_LIB_LOC ? "Lib_Loc" : "Lib_Dic",
         O96_Record_Pos());
    for (bool ended = false; !ended;) {
        const O96_Lib_Entry_Rec* e = type == REC_LIB_NAM ? O96_Get_Lib_Nam() : type == REC_LIB_LOC ? O96_Get_Lib_Loc()
                                                                                                   : O96_Get_Lib_Dic();
        // A list without entries yields one marked empty; its other fields are not used.
        if (e->empty) break;
        if (type == REC_LIB_LOC) Line("  at 0x%04X", e->pos);
        else Line("  name %s", e->name[0] == '\0' ? std::string("\"\"") : Name(e->name));
        ended = e->ended;
    }
}

// Fallback for types that have no row in dump_rows, Blk_End and Eof among them. The body is
// printed from the first unread byte up to, but not including, the checksum.
void Dump_Bare() {
    uint8_t type = O96_Record_Type();
    if (type == REC_BLK_END) Line("Blk_End");
    else if (type == REC_EOF) Line("Eof");
    else Line("Record type=%d", type);
    int used = O96_Record_Length() - O96_Remaining();
    Hex_Lines("body", O96_Record_Body() + used, O96_Remaining() > 0 ? O96_Remaining() - 1u : 0u);
    O96_Skip_Record();
}

using Dump_Fn = void (*)();
struct Dump_Row {
    uint8_t type;
    Dump_Fn fn;
};
// Types that share a function, such as the three symbol records, are told apart inside it through
// O96_Record_Type. A function added here must consume its whole record, or Dump_File will meet the
// rest of it.
const Dump_Row dump_rows[] = {
    {REC_MOD_HDR, Dump_Mod_Hdr},   {REC_MOD_END, Dump_Mod_End},   {REC_CONTENT, Dump_Content},
    {REC_LINE_NUM, Dump_Line_Num}, {REC_BLK_DEF, Dump_Blk_Def},   {REC_MODANC, Dump_ModAnc},
    {REC_LOC_DEF, Dump_Symbols},   {REC_TYP_DEF, Dump_Typ_Def},   {REC_PUB_DEF, Dump_Symbols},
    {REC_EXT_DEF, Dump_Symbols},   {REC_SEG_DEF, Dump_Seg_Def},   {REC_FIXUP, Dump_Fixup},
    {REC_LIB_LOC, Dump_Lib_List},  {REC_LIB_NAM, Dump_Lib_List},  {REC_LIB_DIC, Dump_Lib_List},
    {REC_LIB_HDR, Dump_Lib_Hdr},   {REC_FIXUP2, Dump_Fixup2},     {REC_SRC_FILE, Dump_Src_File},
    {REC_LINE_NUM2, Dump_Line_Num}, {REC_PUB2_DEF, Dump_Pub2_Def}, {REC_INIT_DEF, Dump_Init_Def},
};

Dump_Fn Dumper_Of(uint8_t type) {
    for (const Dump_Row& row : dump_rows)
        if (row.type == type) return row.fn;
    return Dump_Bare;
}

// Expects every line to end in a newline, as the decoders write them: the search for the end of a
// line relies on finding one.
std::string Commented(const std::string& text) {
    std::string out;
    size_t      start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out += "# " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The text of the current record, or its raw form when the text would not give its bytes back.
std::string Dump_Record() {
    // Rebuilds the three header bytes, type and then length with the low byte first: a length of
    // 0x0123 gives 23 01. The body that follows includes the checksum, so the comparison covers
    // that too.
    std::vector<uint8_t> raw = {O96_Record_Type(), static_cast<uint8_t>(O96_Record_Length() & 0xFF),
                                static_cast<uint8_t>(O96_Record_Length() >> 8)};
    raw.insert(raw.end(), O96_Record_Body(), O96_Record_Body() + O96_Record_Length());
    // Version and position are saved along with the bytes, because the decoder below moves the
    // reader on.
    uint8_t  version = O96_Version();
    uint32_t pos = O96_Record_Pos();
    dmp.text.clear();
    Dumper_Of(raw[0])();
    std::vector<uint8_t> again;
    std::string          error;
    // Both conditions are needed: text that assembles without error may still give different
    // bytes.
    if (ASM_Assemble_Records(dmp.text, version, &again, &error) && again == raw) return dmp.text;
    // Copied out because Hex_Lines needs dmp.text for the raw bytes.
    std::string decoded = dmp.text;
    std::string out = raw[0] == REC_EOF ? "no_eof\n" : "";
    out += UTL_Sprintf("Raw  # record type %d at 0x%04X, kept as it stands\n", raw[0], pos);
    dmp.text.clear();
    Hex_Lines("bytes", raw.data(), raw.size());
    return out + dmp.text + "# decoded:\n" + Commented(decoded);
}

// Whatever follows the end-of-file record is no record; it is kept as raw bytes.
std::string Trailing_Bytes(const char* file_name, uint32_t end) {
    FILE* in = IOM_Open_Read_Bin(file_name);
    IOM_Seek(in, static_cast<long>(end), IOM_FROM_START);
    std::vector<uint8_t> rest;
    // c is an int so that a byte of 0xFF is not mistaken for EOF.
    for (int c; (c = getc(in)) != EOF;) rest.push_back(static_cast<uint8_t>(c));
    IOM_Close(in);
    // With nothing after the last record no Raw heading is written either.
    if (rest.empty()) return "";
    dmp.text.clear();
    Hex_Lines("bytes", rest.data(), rest.size());
    return "Raw  # bytes after the end-of-file record\n" + dmp.text;
}
}  // namespace

namespace {
void Emit(const std::string& text) {
    if (dmp.out != nullptr) fwrite(text.data(), 1, text.size(), dmp.out);
    else dmp.collected += text;
}

// Loc_Def is not among them, although Dump_Symbols decodes it: a symbol selection shows no locals.
bool Is_Symbol_Record(uint8_t type) { return type == REC_PUB_DEF || type == REC_PUB2_DEF || type == REC_EXT_DEF; }
bool Is_Fixup_Record(uint8_t type) { return type == REC_FIXUP || type == REC_FIXUP2; }

// A selection shows the chosen records under the header of their module; fixups also under the
// first line of the Content record whose bytes their locations count from.
void Emit_Selected(uint8_t type, const std::string& text) {
    // The selection is a set of bits, so several kinds can be shown at once; module headers pass
    // whatever is chosen.
    int s = dmp.select;
    bool fixup = Is_Fixup_Record(type);
    if (type == REC_MOD_HDR || ((s & DMP_SEGMENTS) != 0 && type == REC_SEG_DEF) ||
        ((s & DMP_SYMBOLS) != 0 && Is_Symbol_Record(type)) || ((s & DMP_FIXUPS) != 0 && fixup)) {
        if (fixup) Emit(dmp.content_line);  // once: a second fixup record follows the first
        Emit(text);
    }
    // Updated after the output, or a fixup would lose its heading. Any record other than Content
    // clears it, so only a fixup directly after a Content record gets one.
    dmp.content_line = type == REC_CONTENT ? text.substr(0, text.find('\n') + 1) : "";
}

void Dump_File(const char* file_name) {
    O96_Open_Input(file_name);
    for (;;) {
        // Type, end-of-file flag and end position are taken first, since Dump_Record leaves the
        // reader on the next record.
        uint8_t  type = O96_Record_Type();
        bool     eof = type == REC_EOF;
        // Three bytes of type and length stand before the body: a record at 0x0200 with length 5
        // ends at 0x0208.
        uint32_t end = O96_Record_Pos() + 3u + O96_Record_Length();
        if (dmp.select == DMP_ALL) Emit(Dump_Record());
        else Emit_Selected(type, Dump_Record());
        if (!eof) continue;
        // The reader is closed before Trailing_Bytes opens the same file again on its own.
        O96_Close_Input();
        if (dmp.select == DMP_ALL) Emit(Trailing_Bytes(file_name, end));
        return;
    }
}
}  // namespace

std::string DMP_Dump_Text(const char* file_name) {
    // A fresh state has no output stream and selects everything, so the whole dump gathers in
    // collected.
    dmp = DMP_State{};
    Dump_File(file_name);
    return dmp.collected;
}

void DMP_Dump(const char* file_name, FILE* out, int select) {
    // The reset must come before out and select are set, or it would wipe them; it also drops what
    // an earlier dump left behind.
    dmp = DMP_State{};
    dmp.out = out;
    dmp.select = select;
    Dump_File(file_name);
}
