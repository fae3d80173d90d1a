// o96in.cpp: one reader per record kind. Every reader ends with O96_End_Of_Record, so a caller
// that sees `ended` is already at the next record. The content buffer outlives its record: the
// fixup records after it are checked against its data.
#include "omf96/o96in.h"

#include <cstring>

#include "omf96/o96util.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// Decodes object and library records field by field into one static set of structures, one call
// per record or, for records with repeated entries, one call per entry until `ended` is set. A
// returned pointer refers to that static storage, so the next call of the same reader overwrites
// it. The order of calls matters: the module header sets the version that later readers branch on,
// external definitions raise the count that external ids are checked against, and a content record
// must precede its fixups. Malformed input ends in SYS_Fatal instead of an error result.
constexpr uint32_t MAX_24 = 0xFFFFFF;

struct O96IN_State {
    O96_Mod_Hdr_Rec   mod_hdr{};
    O96_Mod_End_Rec   mod_end{};
    O96_Content_Rec   content{};
    O96_Seg_Def_Rec   seg_def{};
    O96_Symbol_Rec    symbol{};
    O96_Expr_Item_Rec item{};
    O96_Pub2_Def_Rec  pub2_def{};
    O96_Fixup_Rec     fixup{};
    O96_Fixup2_Rec    fixup2{};
    O96_Init_Def_Rec  init_def{};
    O96_Leaf_Rec      leaf{};
    O96_Line_Num_Rec  line_num{};
    O96_Src_File_Rec  src_file{};
    O96_Blk_Def_Rec   blk_def{};
    O96_ModAnc_Rec    modanc{};
    O96_Lib_Hdr_Rec   lib_hdr{};
    O96_Lib_Entry_Rec lib_entry{};
    uint8_t           shared_seg_id = 0;  // of the record being read
};
O96IN_State in;

// Records with a shared segment id carry it once, as the first byte of the body.
uint8_t Shared_Seg_Id() {
    // Remaining equals the full length only while nothing of the body has been read, so the first
    // call for a record reads the id and later calls return the kept one.
    if (O96_Remaining() == O96_Record_Length()) in.shared_seg_id = O96_Get_Seg_Id();
    return in.shared_seg_id;
}

// The segment id decides how many bytes the offset takes, so it must be read first. A value above
// 24 bits is fatal under the message code the caller passes.
uint32_t Get_Checked_Offset(uint8_t seg_id, uint16_t code) {
    uint32_t value = O96_Get_Offset(seg_id);
    O96_Check_Range(value, MAX_24, code);
    return value;
}

uint16_t Get_External_Id() {
    uint16_t id = O96_Get_Word();
    // Ids count from 0 in the record but from 1 in the message: with 3 externals, id 2 is the last
    // valid one and id 3 is reported as 4.
    if (id >= O96_External_Count()) SYS_Fatal(O96_MSG_EXTERNAL_ID, id + 1);
    return id;
}

// The fixed fields are read; the rest of the record is postfix items. More items than a record
// can keep would silently change the expression, so such a record is refused.
int Get_Items(O96_Expr_Item* items, bool* ended) {
    int count = 0;
    *ended = false;
    while (!*ended) {
        // The test comes before the read and only while the record goes on, so a record with
        // exactly O96_ITEMS_MAX items is accepted and the array is never overrun.
        if (count == O96_ITEMS_MAX) SYS_Fatal(O96_MSG_RECORD_TOO_LONG, O96_Record_Length());
        const O96_Expr_Item_Rec* r = O96_Get_Expr_Item();
        items[count++] = r->item;
        *ended = r->ended;
    }
    return count;
}

// A field of that many bytes as a signed number.
int32_t Signed(uint32_t value, int size) { return static_cast<int32_t>(O96_Sign_Extend(value, 8 * size)); }

uint32_t Content_Value(uint32_t location, int size) {
    uint32_t value = 0;
    // The lowest byte comes first in the data, so the loop runs from the top byte down: bytes 34
    // 12 give 0x1234. The caller must have checked the location.
    for (int k = size - 1; k >= 0; --k) value = (value << 8) | in.content.data[location + k];
    return value;
}

void Check_Fixup_Location(uint32_t location, int size) {
    // The whole field must lie inside the content: with length 10, a 2-byte field may start at 8
    // but not at 9. The floor also refuses bytes that an earlier in-place fixup has already used,
    // where the version tracks them.
    if (location < in.content.fixup_floor || location + size > in.content.length)
        SYS_Fatal(O96_MSG_PCR_OFFSET, location);
}

// ModAnc types: the types of version 6 in any record, the version-8 types from version 8 on (the
// writer puts them into the ancestors of a linked module, which must stay readable for a later
// link). The marks are the segment type table's.
void Check_Ancestor_Type(uint8_t seg_id, unsigned* seen) {
    // Each kind of ancestor has a bit in `seen`, which the caller clears per record. Before
    // version 8 no mark may come twice; from version 8 on only the code mark is limited to one
    // entry.
    int  mark = O96_Seg_Type(seg_id)->ancestor_mark;
    bool old = O96_Version() < 8;
    if (mark == O96_NO_ANCESTOR || (old && !O96_Writable(seg_id, 6))) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
    bool repeats_allowed = mark != O96_CODE_MARK && !old;
    if ((*seen & (1u << mark)) != 0 && !repeats_allowed) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
    *seen |= 1u << mark;
}

void Read_Procedure(O96_Blk_Def_Rec* b) {
    bool external = (b->flags & O96_BLK_EXTERNAL_REF) != 0;
    b->ref_target = external ? Get_External_Id() : O96_Get_Seg_Id();
    // Up to version 6 the width of this offset follows the block's own segment. Later it follows
    // the target: a plain word for an external, else the width of the target segment, which is why
    // the target is read first.
    if (O96_Version() <= 6) b->ref_offset = O96_Get_Offset(b->seg_id);
    else b->ref_offset = external ? O96_Get_Word() : O96_Get_Offset(static_cast<uint8_t>(b->ref_target));
    O96_Check_Range(b->ref_offset, MAX_24, O96_MSG_SEGMENT_OFFSET);
    b->proc_word = O96_Get_Word();
    b->proc_byte = O96_Get_Byte();
}

const O96_Lib_Entry_Rec* Lib_Entry(bool name) {
    O96_Lib_Entry_Rec* e = &in.lib_entry;
    *e = O96_Lib_Entry_Rec{};
    // One byte left with nothing read yet is the checksum alone, so the record holds no entry.
    // This must be tested before any read, and the caller must look at `empty` before using the
    // name or position.
    e->empty = O96_Remaining() == O96_Record_Length() && O96_Remaining() == 1;
    if (!e->empty) {
        if (name) O96_Get_String(e->name, O96_NAME_MAX);
        else e->pos = O96_Get_Dword();
    }
    e->ended = O96_End_Of_Record();
    return e;
}
}  // namespace

// Also forgets the kept content, its fixup floor and the shared segment id. Pointers handed out
// earlier stay valid but then show cleared records.
void O96_Reset_Reader_Items() { in = O96IN_State{}; }

const O96_Mod_Hdr_Rec* O96_Get_Mod_Hdr() {
    O96_Mod_Hdr_Rec* h = &in.mod_hdr;
    O96_Get_String(h->name, O96_NAME_MAX);
    h->translator = O96_Get_Byte();
    // The version stays in place in bits 1 to 4 and is not shifted, so it is even: 0x09 gives 8
    // and is accepted, 0x0A gives 10 and is refused.
    uint8_t version = h->translator & 0x1E;
    if (version > 8) SYS_Fatal(O96_MSG_TRANSLATOR, h->translator);
    O96_Set_Version(version);
    O96_Get_String(h->date, O96_DATE_MAX);
    h->ended = O96_End_Of_Record();
    return h;
}

const O96_Mod_End_Rec* O96_Get_Mod_End() {
    O96_Mod_End_Rec* e = &in.mod_end;
    e->main_flag = O96_Get_Byte();
    e->error_flag = O96_Get_Byte();
    e->ended = O96_End_Of_Record();
    return e;
}

const O96_Content_Rec* O96_Get_Content() {
    O96_Content_Rec* c = &in.content;
    uint16_t record_length = O96_Record_Length();
    c->seg_id = O96_Get_Seg_Id();
    c->offset = Get_Checked_Offset(c->seg_id, O96_MSG_SEGMENT_OFFSET);
    // The last remaining byte is the checksum, which End_Of_Record deals with, so it is not part
    // of the data.
    int n = O96_Remaining() - 1;
    if (n > O96_CONTENT_MAX) SYS_Fatal(O96_MSG_RECORD_TOO_LONG, record_length);
    O96_Get_Block(c->data, n);
    c->length = static_cast<uint32_t>(n);
    // New content starts with no bytes used by fixups; a floor left from the previous record would
    // refuse valid locations.
    c->fixup_floor = 0;
    c->ended = O96_End_Of_Record();
    return c;
}

const O96_Content_Rec* O96_Content() { return &in.content; }

const O96_Seg_Def_Rec* O96_Get_Seg_Def() {
    O96_Seg_Def_Rec* s = &in.seg_def;
    s->seg_id = O96_Get_Seg_Id();
    uint8_t type = s->seg_id & SEG_TYPE_MASK;
    if (type == SEG_DYNAMIC || type == SEG_NULL) SYS_Fatal(O96_MSG_SEGMENT_TYPE, s->seg_id);
    // One field has two meanings: a relocatable segment carries an alignment code from 0 to 3 in
    // one byte, an absolute one its base address in the width of an offset.
    if ((s->seg_id & SEG_RELOCATABLE) != 0) {
        s->align_or_base = O96_Get_Byte();
        O96_Check_Range(s->align_or_base, 3, O96_MSG_ALIGNMENT);
    } else {
        s->align_or_base = Get_Checked_Offset(s->seg_id, O96_MSG_SEGMENT_OFFSET);
    }
    s->size = Get_Checked_Offset(s->seg_id, O96_MSG_SEGMENT_SIZE);
    s->ended = O96_End_Of_Record();
    return s;
}

const O96_Symbol_Rec* O96_Get_Symbol() {
    O96_Symbol_Rec* s = &in.symbol;
    s->seg_id = Shared_Seg_Id();
    s->offset = 0;
    uint8_t type = s->seg_id & SEG_TYPE_MASK;
    if (O96_Record_Type() != REC_EXT_DEF) {
        s->offset = O96_Get_Offset(s->seg_id);
        if (type != SEG_NULL_FAR) O96_Check_Range(s->offset, MAX_24, O96_MSG_SEGMENT_OFFSET);
        // Stack and null offsets are signed 16-bit values: 0xFFFE becomes 0xFFFFFFFE, that is -2.
        // The range check has to come first, since the extended value would fail it.
        if (type == SEG_STACK || type == SEG_NULL) s->offset = O96_Sign_Extend(s->offset, 16);
    } else {
        // An external definition has no offset. Its position in the count is its id, so each one
        // must be counted, even when the caller has no use for the name.
        O96_Count_External();
    }
    O96_Get_String(s->name, O96_NAME_MAX);
    s->type_index = O96_Get_Index();
    s->ended = O96_End_Of_Record();
    return s;
}

// Looks at the name of a later entry without consuming anything; 1 means the next unread entry.
// The walk repeats the layout read by O96_Get_Symbol, so the two must change together. `name` is
// written only when the result is true.
bool O96_Peek_Symbol_Name(int ahead, char name[O96_NAME_MAX + 1]) {
    uint8_t type = O96_Record_Type();
    if (type != REC_PUB_DEF && type != REC_EXT_DEF && type != REC_LOC_DEF) return false;
    // before the first entry the shared segment id is unread, and with it the offsets' width
    if (O96_Remaining() == O96_Record_Length() || O96_Remaining() == 0) return false;
    const uint8_t* body = O96_Record_Body();
    size_t         end = O96_Record_Length() - 1u;  // the checksum is no field
    // The index of the next unread byte: with a record length of 20 and 12 bytes remaining, 8 have
    // been read and `at` is 8.
    size_t         at = end + 1u - O96_Remaining();
    size_t         offset = type == REC_EXT_DEF ? 0 : static_cast<size_t>(O96_Offset_Width(in.shared_seg_id));
    for (int k = 1;; ++k) {
        at += offset;
        if (at >= end) return false;
        size_t n = body[at++];
        if (n > O96_NAME_MAX || at + n > end) return false;
        if (k == ahead) {
            memcpy(name, body + at, n);
            name[n] = '\0';
            return true;
        }
        at += n;
        if (at >= end) return false;
        // A type index takes two bytes when the top bit of its first byte is set, else one.
        at += (body[at] & 0x80) != 0 ? 2u : 1u;
    }
}

const O96_Expr_Item_Rec* O96_Get_Expr_Item() {
    O96_Expr_Item_Rec* r = &in.item;
    r->item.code = O96_Get_Byte();
    // The code alone fixes the operand's width, and codes without an operand get 0 so that no
    // value of the previous item remains. A code put in the wrong group would shift everything
    // read after it.
    switch (r->item.code) {
        case 129: case 192: case 194: r->item.value = O96_Get_Byte(); break;
        case 130: case 193: r->item.value = O96_Get_Word(); break;
        case 131: r->item.value = O96_Get_Triple(); break;
        case 132: case 133: case 134: r->item.value = O96_Get_Dword(); break;
        default: r->item.value = 0; break;
    }
    r->ended = O96_End_Of_Record();
    return r;
}

const O96_Pub2_Def_Rec* O96_Get_Pub2_Def() {
    O96_Pub2_Def_Rec* p = &in.pub2_def;
    p->seg_id = O96_Get_Seg_Id();
    O96_Get_String(p->name, O96_NAME_MAX);
    p->type_index = O96_Get_Index();
    p->count = Get_Items(p->items, &p->ended);
    return p;
}

const O96_Fixup_Rec* O96_Get_Fixup() {
    O96_Fixup_Rec* f = &in.fixup;
    f->fixup_byte = O96_Get_Byte();
    uint16_t word = O96_Get_Word();
    // The word packs a 13-bit location with three flag bits: 0x8012 means location 0x12 with the
    // flag that makes a stored addend four bytes instead of two.
    f->location = word & 0x1FFF;
    f->location_flags = word & 0xE000;
    bool external = (f->fixup_byte & 0x80) != 0;
    bool in_place = (f->fixup_byte & 0x40) != 0;
    f->target = external ? O96_Get_Word() : O96_Get_Seg_Id();
    if (!in_place) f->addend = (word & 0x8000) != 0 ? static_cast<int32_t>(O96_Get_Dword()) : Signed(O96_Get_Word(), 2);
    int size = O96_Fixup_Field_Size((f->fixup_byte >> 2) & 0x0F);
    // This must stand before Content_Value, which indexes the content data with the location
    // unchecked.
    Check_Fixup_Location(f->location, size);
    if (external && f->target >= O96_External_Count()) SYS_Fatal(O96_MSG_EXTERNAL_ID, f->target + 1);
    if (in_place) {
        // An in-place addend is the content of the field itself, signed in the field's size: bytes
        // FE FF in a 2-byte field give -2.
        f->addend = Signed(Content_Value(f->location, size), size);
        // Up to version 6 the floor moves behind the field, so later fixups of the same content
        // must lie above it: after a 2-byte field at 4 the next may start at 6.
        if (O96_Version() <= 6) in.content.fixup_floor = f->location + static_cast<uint32_t>(size);
    }
    f->ended = O96_End_Of_Record();
    return f;
}

const O96_Fixup2_Rec* O96_Get_Fixup2() {
    O96_Fixup2_Rec* f = &in.fixup2;
    f->location = O96_Get_Word();
    f->kind = O96_Get_Byte();
    f->count = Get_Items(f->items, &f->ended);
    return f;
}

const O96_Init_Def_Rec* O96_Get_Init_Def() {
    O96_Init_Def_Rec* d = &in.init_def;
    d->kind = O96_Get_Byte();
    if (d->kind != O96_INIT_COPY && d->kind != O96_INIT_CLEAR) SYS_Fatal(O96_MSG_RECORD_TYPE, REC_INIT_DEF);
    d->dest_seg_id = O96_Get_Seg_Id();
    d->dest_offset = O96_Get_Offset(d->dest_seg_id);
    d->src_seg_id = 0;
    d->src_offset = 0;
    if (d->kind == O96_INIT_COPY) {
        d->src_seg_id = O96_Get_Seg_Id();
        d->src_offset = O96_Get_Offset(d->src_seg_id);
    }
    // The length is as wide as an offset of the destination segment, even for a copy from a
    // segment with another width.
    d->length = O96_Get_Offset(d->dest_seg_id);
    d->ended = O96_End_Of_Record();
    return d;
}

// The block of a STRING leaf is made only once nothing can fail any more, not even reading the
// next record, so that a fatal message leaves no block behind.
const O96_Leaf_Rec* O96_Get_Leaf() {
    O96_Leaf_Rec* l = &in.leaf;
    l->leaf_byte = O96_Get_Byte();
    l->value = 0;
    l->text = nullptr;
    uint8_t code = l->leaf_byte & LEAF_CODE_MASK;
    if (code > LEAF_UBIT) SYS_Fatal(O96_MSG_TYPE_DEF, code);
    char text[O96_NAME_MAX + 1];
    switch (code) {
        case LEAF_TWO_BYTE_SGNINT: l->value = O96_Get_Word(); break;
        case LEAF_FOUR_BYTE_SGNINT: l->value = O96_Get_Dword(); break;
        case LEAF_STRING: O96_Get_String(text, O96_NAME_MAX); break;
        case LEAF_INDEX: l->value = O96_Get_Index(); break;
        case LEAF_SBIT:
        case LEAF_UBIT:
            // Older versions store no operand for bit leaves, so the value stays 0. From version 8
            // two bytes follow, the first in the low half: 3 then 5 gives 0x0503.
            if (O96_Version() >= 8) {
                l->value = O96_Get_Byte();
                l->value |= static_cast<uint32_t>(O96_Get_Byte()) << 8;
            }
            break;
        default: break;
    }
    // Any other leaf opens a type or continues it, and LEAF_EOB closes it; an end with no type
    // open is fatal.
    if (code != LEAF_EOB) O96_Set_Type_Pending(true);
    else if (O96_Type_Pending()) O96_Set_Type_Pending(false);
    else SYS_Fatal(O96_MSG_TYPE_DEF, LEAF_EOB);
    l->ended = O96_End_Of_Record();
    if (code == LEAF_STRING) {
        // The reader does not free this block and drops its pointer at the next leaf, so the
        // caller has to take it over.
        l->text = static_cast<char*>(MEM_Alloc(O96_NAME_MAX + 1));
        memcpy(l->text, text, sizeof text);
    }
    return l;
}

const O96_Line_Num_Rec* O96_Get_Line_Num() {
    O96_Line_Num_Rec* n = &in.line_num;
    n->seg_id = Shared_Seg_Id();
    // Both line number readers fill the same record, so the file must be cleared here or it would
    // keep the value of an earlier O96_Get_Line_Num2.
    n->file = 0;
    n->offset = Get_Checked_Offset(n->seg_id, O96_MSG_SEGMENT_OFFSET);
    n->line = O96_Get_Word();
    n->ended = O96_End_Of_Record();
    return n;
}

const O96_Line_Num_Rec* O96_Get_Line_Num2() {
    O96_Line_Num_Rec* n = &in.line_num;
    n->seg_id = Shared_Seg_Id();
    n->file = O96_Get_Word();
    n->offset = Get_Checked_Offset(n->seg_id, O96_MSG_SEGMENT_OFFSET);
    n->line = O96_Get_Word();
    n->ended = O96_End_Of_Record();
    return n;
}

// Pieces beyond the 1024 characters of a name are passed over whatever their length; the
// warning names the first of them.
const O96_Src_File_Rec* O96_Get_Src_File() {
    O96_Src_File_Rec* s = &in.src_file;
    int  total = 0;
    bool warned = false;
    s->name[0] = '\0';
    while (O96_Remaining() > 1) {
        if (total < O96_SRC_NAME_MAX) {
            int before = O96_Remaining();
            O96_Get_String(s->name + total, O96_SRC_NAME_MAX - total);
            // The piece's length is taken from the bytes consumed, less its length byte: 201 bytes
            // read add 200 characters, and the next piece is written over the terminator.
            total += before - O96_Remaining() - 1;
            continue;
        }
        char piece[256];
        O96_Get_String(piece, 255);
        if (!warned) SYS_Warning(O96_MSG_STRING_TOO_LONG, piece);
        warned = true;
    }
    s->ended = O96_End_Of_Record();
    return s;
}

const O96_Blk_Def_Rec* O96_Get_Blk_Def() {
    O96_Blk_Def_Rec* b = &in.blk_def;
    *b = O96_Blk_Def_Rec{};
    O96_Get_String(b->name, O96_NAME_MAX);
    b->seg_id = O96_Get_Seg_Id();
    b->start = Get_Checked_Offset(b->seg_id, O96_MSG_SEGMENT_OFFSET);
    b->size = Get_Checked_Offset(b->seg_id, O96_MSG_SEGMENT_SIZE);
    b->flags = O96_Get_Byte();
    // An unnamed block has no type index in the record; reading one anyway would take the bytes of
    // the procedure fields.
    if (b->name[0] != '\0') b->type_index = O96_Get_Index();
    if ((b->flags & O96_BLK_PROCEDURE) != 0) Read_Procedure(b);
    b->ended = O96_End_Of_Record();
    return b;
}

// A version-8 record may hold more entries than a record can keep; dropping some would lose
// debug ranges without a word, so such a record is refused.
const O96_ModAnc_Rec* O96_Get_ModAnc() {
    O96_ModAnc_Rec* m = &in.modanc;
    O96_Get_String(m->name, O96_NAME_MAX);
    m->count = 0;
    unsigned seen = 0;
    while (O96_Remaining() > 1) {
        // The limit for older versions is an internal error because the type check already refuses
        // repeated marks there.
        if (O96_Version() < 8 && m->count == O96_ANCESTOR_OLD_MAX)
            O96_Internal_Error("o96in", __LINE__, "O96_Get_ModAnc");
        if (m->count == O96_ANCESTOR_MAX) SYS_Fatal(O96_MSG_RECORD_TOO_LONG, O96_Record_Length());
        O96_Ancestor_Entry* e = &m->entries[m->count];
        e->seg_id = O96_Get_Seg_Id();
        Check_Ancestor_Type(e->seg_id, &seen);
        e->start = Get_Checked_Offset(e->seg_id, O96_MSG_SEGMENT_OFFSET);
        e->size = Get_Checked_Offset(e->seg_id, O96_MSG_SEGMENT_SIZE);
        ++m->count;
    }
    m->ended = O96_End_Of_Record();
    return m;
}

const O96_Lib_Hdr_Rec* O96_Get_Lib_Hdr() {
    O96_Lib_Hdr_Rec* h = &in.lib_hdr;
    h->module_count = O96_Get_Word();
    h->names_pos = O96_Get_Dword();
    h->ended = O96_End_Of_Record();
    return h;
}

// Name and dictionary entries are both strings and share one reader; location entries are
// four-byte positions. All three fill the same record.
const O96_Lib_Entry_Rec* O96_Get_Lib_Nam() { return Lib_Entry(true); }
const O96_Lib_Entry_Rec* O96_Get_Lib_Loc() { return Lib_Entry(false); }
const O96_Lib_Entry_Rec* O96_Get_Lib_Dic() { return Lib_Entry(true); }
