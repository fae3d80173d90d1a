// o96out.cpp: at most one current record and one fixup record are open. Fixup records made while
// a Content record is open are framed into the pending buffer and written right after that
// Content record, so every fixup record follows the content it refers to. The body buffers have
// room for any record length; the packing limits are enforced by the room checks.
#include "omf96/o96out.h"

#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// The test is strict, so packing stops at 1027 body bytes: a record of 1020 takes 7 more but not
// 8. The limit only decides when a new record starts; one entry that is larger by itself still
// goes whole into a fresh record.
constexpr int BODY_LIMIT = 1028;   // a record takes n more bytes only while length + n < this
constexpr int FIXUP_LIMIT = 255;   // fixup records hold at most 254 body bytes
// The framed length counts the body and the checksum byte, so 65534 is the largest body whose
// length still fits in 16 bits.
constexpr int BODY_CAPACITY = 65534;
// One step holds a full packed fixup record: 254 body bytes and 4 of framing make 258. Longer
// Fixup2 records take several steps.
constexpr int PENDING_STEP = 260;
constexpr int PENDING_MAX = 65535;

// A record under construction. `length` counts body bytes alone; type, length field and checksum
// are added when the record is framed. The body buffer is allocated on first use and reused by
// later records until O96_Reset_Writer frees it.
struct Record {
    uint8_t  type = 0;  // 0: none open
    uint16_t length = 0;
    uint8_t* body = nullptr;
};

struct O96OUT_State {
    FILE*    out = nullptr;
    Record   current;
    Record   fixup;
    uint8_t* pending = nullptr;
    int32_t  pending_size = 0;
    int32_t  pending_capacity = 0;
    // The segment id that heads the current record. Write_Current needs it to tell an empty
    // Content record, so it may change only after the previous record has been written.
    uint8_t  shared_seg_id = 0;
    // The segment offset that the next content byte will have. It heads continuation records and
    // lets O96_Put_Content recognize data that simply goes on.
    uint32_t next_offset = 0;
    // Location and field size of the last Fixup2 entry, kept for Put_Location_Value.
    uint16_t fixup2_location = 0;
    int      fixup2_size = 0;
    uint8_t  version = 0;
    // The index of the last finished type definition. Starting at 31 gives the first definition of
    // a module index 32.
    uint16_t type_count = 31;
    int      ancestor_count = 0;
    // One bit for each ancestor mark already used in the open ModAnc record.
    unsigned ancestor_marks = 0;
};
O96OUT_State w;

Record* Open(Record* r, const char* operation) {
    if (r->type == 0) O96_Internal_Error("o96out", __LINE__, operation);
    if (r->body == nullptr) r->body = static_cast<uint8_t*>(MEM_Alloc(BODY_CAPACITY));
    return r;
}

void Append(Record* r, uint8_t value, const char* operation) {
    Open(r, operation);
    if (r->length >= BODY_CAPACITY) O96_Internal_Error("o96out", __LINE__, operation);
    r->body[r->length++] = value;
}

// Several bytes that fit are appended with one check; bytes that do not fit go one by one, so
// that the same byte fails with the same message.
void Append_Number(Record* r, uint32_t value, int bytes) {
    Open(r, "Append_Number");
    if (r->length + bytes <= BODY_CAPACITY) {
        // The low byte goes first: 0x1234 in two bytes is stored as 34 12.
        for (int k = 0; k < bytes; ++k) r->body[r->length++] = static_cast<uint8_t>(value >> (8 * k));
        return;
    }
    for (int k = 0; k < bytes; ++k) Append(r, static_cast<uint8_t>(value >> (8 * k)), "Append_Number");
}

void Append_Bytes(Record* r, const char* bytes, int count, const char* operation) {
    Open(r, operation);
    if (r->length + count <= BODY_CAPACITY) {
        memcpy(r->body + r->length, bytes, static_cast<size_t>(count));
        r->length = static_cast<uint16_t>(r->length + count);
        return;
    }
    for (int k = 0; k < count; ++k) Append(r, static_cast<uint8_t>(bytes[k]), operation);
}

bool Content_Open() { return w.current.type == REC_CONTENT; }

// Items and fixup fields go to the fixup record while a Content record is open.
Record* Item_Record() { return Content_Open() ? &w.fixup : &w.current; }

// The length field covers the body and the checksum: a body of 5 bytes is written with length 6
// and takes 9 bytes in the file.
void Write_Framed(const Record* r) {
    uint16_t length = static_cast<uint16_t>(r->length + 1);
    uint8_t  head[3] = {r->type, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    uint8_t  sum = O96_Checksum(r->type, length, r->body, r->length);
    IOM_Write_Block(w.out, head, 3);
    IOM_Write_Block(w.out, r->body, r->length);
    IOM_Write_Block(w.out, &sum, 1);
}

// Moves the open fixup record, framed, to the end of the pending buffer. The type stays set and
// only the length returns to 0, so calling it again without new bytes does nothing.
void Complete_Fixup() {
    Record* f = &w.fixup;
    if (f->type == 0 || f->length == 0) return;
    // The 4 extra bytes are the type, the two length bytes and the checksum.
    int32_t need = w.pending_size + f->length + 4;
    while (need > w.pending_capacity) {
        // Tested before growing: with steps of 260 the last capacity allowed is 65520, and a
        // Content record whose fixups need more ends in this error.
        if (w.pending_capacity + PENDING_STEP > PENDING_MAX) SYS_Fatal(O96_MSG_FIXUP_SIZE);
        w.pending_capacity += PENDING_STEP;
        w.pending = static_cast<uint8_t*>(MEM_Realloc(w.pending, w.pending_capacity));
    }
    uint16_t length = static_cast<uint16_t>(f->length + 1);
    uint8_t* p = w.pending + w.pending_size;
    p[0] = f->type;
    p[1] = static_cast<uint8_t>(length & 0xFF);
    p[2] = static_cast<uint8_t>(length >> 8);
    memcpy(p + 3, f->body, f->length);
    p[3 + f->length] = O96_Checksum(f->type, length, f->body, f->length);
    w.pending_size = need;
    f->length = 0;
}

// Frames the fixup record still being built, then writes all pending ones in the order they were
// made. Clearing the fixup type makes a later O96_Fix_ call fail until a new fixup record is
// begun.
void Flush_Pending() {
    Complete_Fixup();
    w.fixup.type = 0;
    w.fixup.length = 0;
    if (w.pending_size > 0) IOM_Write_Block(w.out, w.pending, static_cast<size_t>(w.pending_size));
    MEM_Free(w.pending);
    w.pending = nullptr;
    w.pending_size = 0;
    w.pending_capacity = 0;
}

// A Content record with its header only carries nothing and is dropped.
void Write_Current() {
    Record* r = &w.current;
    if (r->type == 0) return;
    if (w.out == nullptr) O96_Internal_Error("o96out", __LINE__, "Write_Current");
    bool content = r->type == REC_CONTENT;
    // The header is the segment id and the offset. With a 2-byte offset a body of 3 bytes is
    // dropped and one of 4 is written.
    if (!content || r->length > 1 + O96_Offset_Width(w.shared_seg_id)) Write_Framed(r);
    if (content) Flush_Pending();
    r->type = 0;
    r->length = 0;
}

// Callers check the id first and convert it afterwards, so that the offset width and the record
// sharing follow the id that really stands in the file.
uint8_t Const_To_Code(uint8_t seg_id) { return O96_Written_Seg_Id(seg_id, w.version); }

// Up to version 4 the far null type is replaced by the plain one, while the upper three bits of
// the id are kept. This has to come before Check_Writable, which judges the replaced type.
uint8_t Far_Null_To_Null(uint8_t seg_id) {
    if (w.version <= 4 && (seg_id & SEG_TYPE_MASK) == SEG_NULL_FAR) return static_cast<uint8_t>((seg_id & 0xE0) | SEG_NULL);
    return seg_id;
}

// Only `seg_id` is tested; `argument` is the number shown in the message, which may be wider than
// the id, as with a fixup target.
void Check_Writable(uint8_t seg_id, int argument) {
    if (!O96_Writable(seg_id, w.version)) SYS_Fatal(O96_MSG_SEGMENT_TYPE, argument);
}

void Check_Version_8(uint8_t record_type) {
    if (w.version < 8) SYS_Fatal(O96_MSG_RECORD_TYPE, record_type);
}

// A longer name is refused, not cut, so the length always fits the one-byte prefix. Several
// callers use it for the check alone, before they begin a record.
int Name_Length(const char* text) {
    size_t n = strlen(text);
    if (n > 254) SYS_Fatal(O96_MSG_STRING_SIZE, n);
    return static_cast<int>(n);
}

// Line numbers and blocks belong to code: CODE always, the far code types from version 6.
void Check_Code_Segment(uint8_t seg_id) {
    uint8_t type = seg_id & SEG_TYPE_MASK;
    bool    far_code = (type == SEG_FARCODE || type == SEG_CODE_FAR) && w.version >= 6;
    if (type != SEG_CODE && !far_code) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
}

// Makes sure that n more data bytes fit. If not, the full record is written together with its
// fixups, and a new Content record for the same segment starts at `next_offset`.
void Room_For_Data(int n) {
    if (!Content_Open()) O96_Internal_Error("o96out", __LINE__, "O96_Put_Data");
    if (w.current.length + n < BODY_LIMIT) return;
    O96_Begin_Record(REC_CONTENT);
    O96_Put_Byte(w.shared_seg_id);
    O96_Put_Offset(w.next_offset, w.shared_seg_id);
}

void Put_Data_Number(uint32_t value, int bytes) {
    // Room is asked for the whole number at once, so its bytes are never split between two Content
    // records and one fixup can cover the field.
    Room_For_Data(bytes);
    Append_Number(&w.current, value, bytes);
    w.next_offset += static_cast<uint32_t>(bytes);
}

void Put_Symbol(uint8_t type, uint8_t seg_id, uint32_t offset, const char* name, uint16_t type_index) {
    seg_id = Far_Null_To_Null(seg_id);
    Check_Writable(seg_id, seg_id);
    seg_id = Const_To_Code(seg_id);
    int n = Name_Length(name);
    // The size is the offset, the length byte, the name and the index. With a 2-byte offset, the
    // name "main" and a 1-byte index that is 2 + 1 + 4 + 1 = 8 bytes; the shared segment id is not
    // counted.
    O96_Need_Seg_Record(type, O96_Offset_Width(seg_id) + O96_Index_Width(type_index) + n + 1, seg_id);
    O96_Put_Offset(offset, seg_id);
    O96_Put_String(name);
    O96_Put_Index(type_index);
}

void Check_Seg_Def(uint8_t seg_id) {
    uint8_t type = seg_id & SEG_TYPE_MASK;
    if (type == SEG_DYNAMIC || type == SEG_NULL || type == SEG_NULL_FAR) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
    Check_Writable(seg_id, seg_id);
}

void Put_Block_Head(const char* name, uint8_t seg_id, uint32_t start, uint32_t size, uint8_t flags, uint16_t index) {
    // Called for its check: a name that is too long fails before the current record is closed.
    Name_Length(name);
    O96_Begin_Record(REC_BLK_DEF);
    O96_Put_String(name);
    O96_Put_Byte(seg_id);
    O96_Put_Offset(start, seg_id);
    O96_Put_Offset(size, seg_id);
    O96_Put_Byte(flags);
    // A nameless block has no index field at all, so the reader reports type index 0 for it.
    if (name[0] != '\0') O96_Put_Index(index);
}

// Writes the reference in one of two layouts. Up to version 6 the offset has the width of the
// procedure's own segment. Above that, an external reference has a 2-byte offset, and a segment
// reference has the width of the target segment, whose type must be one of the five tested here.
void Put_Procedure_Reference(uint8_t seg_id, uint8_t flags, uint16_t target, uint32_t offset) {
    bool external = (flags & O96_BLK_EXTERNAL_REF) != 0;
    if (w.version <= 6) {
        if (external) O96_Put_Word(target);
        else O96_Put_Byte(static_cast<uint8_t>(target));
        O96_Put_Offset(offset, seg_id);
        return;
    }
    if (external) {
        O96_Put_Word(target);
        O96_Put_Word(static_cast<uint16_t>(offset));
        return;
    }
    uint8_t type = target & SEG_TYPE_MASK;
    if (type != SEG_DATA && type != SEG_REG && type != SEG_OVRLY && type != SEG_NULL && type != SEG_FARDATA)
        SYS_Fatal(O96_MSG_SEGMENT_TYPE, target);
    O96_Put_Byte(static_cast<uint8_t>(target));
    O96_Put_Offset(offset, static_cast<uint8_t>(target));
}

// Only a single leaf is kept whole within a record. The leaves of one definition may run over
// several type records, as the definition ends at its end leaf and not at the record end.
void Need_Leaf(int size) { O96_Need_Record(REC_TYP_DEF, size); }

// Tells whether the open version has a leaf byte of its own for the code. Codes 89 to 99 exist in
// all versions, 86 to 88 and 107 to 110 from version 6.
bool Own_Leaf(uint8_t code) {
    if (code >= LEAF_WHOLE && code <= LEAF_SCALAR) return true;
    bool later = (code >= 86 && code <= 88) || (code >= 107 && code <= 110);
    return later && w.version >= 6;
}

// Picks the shortest form: 5 is the code byte itself, 200 becomes code 129 with one byte, and 300
// becomes code 130 with the bytes 2C 01.
void Put_Number_Item(uint32_t value) {
    if (value < 128) O96_Put_Expr_Item(static_cast<uint8_t>(value), 0);
    else if (value < 0x100) O96_Put_Expr_Item(129, value);
    else if (value < 0x10000) O96_Put_Expr_Item(130, value);
    else if (value < 0x1000000) O96_Put_Expr_Item(131, value);
    else O96_Put_Expr_Item(132, value);
}

// The value of a location node goes into the content bytes of the last Fixup2 entry; the item
// then tells a later link to take it from there.
void Put_Location_Value(uint32_t value) {
    int size = w.fixup2_size;
    if (size < 1 || size > 4) SYS_Fatal(O96_MSG_FIXUP_SIZE);
    if (!Content_Open()) O96_Internal_Error("o96out", __LINE__, "O96_Put_Expr");
    // Converts the location, which counts from the first data byte, to a position in the body by
    // skipping the segment id and the offset. With a 2-byte offset, location 5 is body byte 8.
    int start = 1 + O96_Offset_Width(w.shared_seg_id) + w.fixup2_location;
    // The field is overwritten in place, so its bytes must already have been put into the open
    // Content record.
    if (start + size > w.current.length) O96_Internal_Error("o96out", __LINE__, "O96_Put_Expr");
    for (int k = 0; k < size; ++k) w.current.body[start + k] = static_cast<uint8_t>(value >> (8 * k));
    // Codes 209 to 212 give the size of the field, 1 to 4 bytes. The value itself is not repeated
    // in the item.
    O96_Put_Expr_Item(static_cast<uint8_t>(208 + size), 0);
}

// Writes the tree in postfix order: left operand, right operand, then the operator. A null child
// is skipped, which covers operators with one operand. A relocatable value is packed into one
// item, with the segment id in bits 24-31 and the low 24 bits of the value below.
void Put_Node(const EXP_Node* node) {
    const EXP_Value* v = EXP_Val(node);
    bool relocatable = (v->seg & SEG_RELOCATABLE) != 0;
    if ((v->kind == EXP_INTEGER || v->kind == EXP_EMPTY) && !relocatable) Put_Number_Item(v->value);
    else if (v->kind == EXP_INTEGER || v->kind == EXP_ADDRESS)
        O96_Put_Expr_Item(134, (static_cast<uint32_t>(v->seg) << 24) | (v->value & 0xFFFFFF));
    else if (v->kind == EXP_FLOAT) O96_Put_Expr_Item(133, v->value);
    else if (v->kind == EXP_SYMBOL) {
        if (v->sym_index > 0xFFFF) O96_Internal_Error("o96out", __LINE__, "O96_Put_Expr");
        // Code 192 stands for both symbol codes here; O96_Put_Expr_Item chooses by the size of the
        // index.
        O96_Put_Expr_Item(192, v->sym_index);
    } else if (v->kind == EXP_OPERATOR) {
        if (node->left != nullptr) Put_Node(node->left);
        if (node->right != nullptr) Put_Node(node->right);
        // A signed operator is written as code 194 with the operator in the data byte; an unsigned
        // one is its own code.
        if ((v->flags & EXP_FLAG_SIGNED) != 0) O96_Put_Expr_Item(194, v->op);
        else O96_Put_Expr_Item(v->op, 0);
    } else if (v->kind == EXP_LOCATION) Put_Location_Value(v->value);
    else SYS_Fatal(O96_MSG_NODE_TYPE, v->kind);
}
}  // namespace

// The state is reset before the stream is closed: a close that fails ends the run with the
// stream already gone, and nothing closes it again.
void O96_Reset_Writer() {
    FILE* out = w.out;
    MEM_Free(w.current.body);
    MEM_Free(w.fixup.body);
    MEM_Free(w.pending);
    w = O96OUT_State{};
    IOM_Close(out);
}

bool    O96_Output_Is_Open() { return w.out != nullptr; }
uint8_t O96_Output_Version() { return w.version; }
uint16_t O96_Type_Count() { return w.type_count; }

// An output still open is given up without writing its current record or an end record; only
// O96_Close_Output finishes a file.
void O96_Open_Output(const char* name) {
    O96_Reset_Writer();
    w.out = IOM_Open_Write_Bin(name);
}

void O96_Open_Staged_Output(const char* name) {
    O96_Reset_Writer();
    w.out = IOM_Open_Staged(name);
}

void O96_Close_Output() {
    if (w.out == nullptr) O96_Internal_Error("o96out", __LINE__, "O96_Close_Output");
    // Beginning the end record writes out whatever was still open, with its fixups. Write_Current
    // then writes the end record itself, which has an empty body.
    O96_Begin_Record(REC_EOF);
    Write_Current();
    FILE* out = w.out;
    // Only the stream is cleared. The version and the type count can still be asked for until the
    // next reset or open.
    w.out = nullptr;
    IOM_Close(out);
}

// A fixup record begun while content is open is built beside it and leaves the Content record open
// for more data. Beginning any other type first writes the current record and, after content, its
// fixups.
void O96_Begin_Record(uint8_t type) {
    if (Content_Open() && (type == REC_FIXUP || type == REC_FIXUP2)) {
        Complete_Fixup();
        w.fixup.type = type;
        w.fixup.length = 0;
        Open(&w.fixup, "O96_Begin_Record");
        return;
    }
    Write_Current();
    w.current.type = type;
    w.current.length = 0;
    Open(&w.current, "O96_Begin_Record");
    if (type == REC_CONTENT) {
        w.fixup.type = 0;
        w.fixup.length = 0;
    }
}

void O96_End_Record() { Write_Current(); }

// Keeps the open record if it has the right type and room for n more bytes, else begins a new one.
// Each caller asks for a whole entry, so entries are not split between records. The room is not
// tested again in the new record.
void O96_Need_Record(uint8_t type, int n) {
    bool fixup = Content_Open() && (type == REC_FIXUP || type == REC_FIXUP2);
    const Record* r = fixup ? &w.fixup : &w.current;
    int limit = fixup ? FIXUP_LIMIT : BODY_LIMIT;
    if (r->type == type && r->length + n < limit) return;
    O96_Begin_Record(type);
}

// Like O96_Need_Record, for records whose first byte is a segment id shared by all entries, so a
// change of segment also starts a new record. `n` leaves that byte out.
void O96_Need_Seg_Record(uint8_t type, int n, uint8_t seg_id) {
    if (w.current.type == type && w.current.length + n < BODY_LIMIT && w.shared_seg_id == seg_id) return;
    O96_Begin_Record(type);
    O96_Put_Byte(seg_id);
    // Set only now, because beginning the record may have written a Content record that was
    // measured with the old id.
    w.shared_seg_id = seg_id;
}

void O96_Put_Byte(uint8_t value) { Append(&w.current, value, "O96_Put_Byte"); }
void O96_Put_Word(uint16_t value) { Append_Number(&w.current, value, 2); }
void O96_Put_Triple(uint32_t value) { Append_Number(&w.current, value, 3); }
void O96_Put_Dword(uint32_t value) { Append_Number(&w.current, value, 4); }
void O96_Put_Offset(uint32_t value, uint8_t seg_id) { Append_Number(&w.current, value, O96_Offset_Width(seg_id)); }

void O96_Put_Index(uint16_t value) {
    uint8_t bytes[2];
    int     n = O96_Encode_Index(bytes, value);
    for (int k = 0; k < n; ++k) O96_Put_Byte(bytes[k]);
}

void O96_Put_String(const char* text) {
    int n = Name_Length(text);
    O96_Put_Byte(static_cast<uint8_t>(n));
    Append_Bytes(&w.current, text, n, "O96_Put_Byte");
}

// The O96_Fix_ calls append to the fixup record, never to the current one, and fail when no fixup
// record has been begun.
void O96_Fix_Byte(uint8_t value) { Append(&w.fixup, value, "O96_Fix_Byte"); }
void O96_Fix_Word(uint16_t value) { Append_Number(&w.fixup, value, 2); }
void O96_Fix_Triple(uint32_t value) { Append_Number(&w.fixup, value, 3); }
void O96_Fix_Dword(uint32_t value) { Append_Number(&w.fixup, value, 4); }

void O96_Put_Mod_Hdr(const char* name, uint8_t translator_byte, const char* date_text) {
    O96_Begin_Record(REC_MOD_HDR);
    O96_Put_String(name);
    // The version is bits 1-4 left in place, so bit 0 does not count: bytes 0x08 and 0x09 both
    // mean version 8.
    uint8_t version = translator_byte & 0x1E;
    if (version != 0 && version != 4 && version != 6 && version != 8) SYS_Fatal(O96_MSG_VERSION);
    O96_Put_Byte(translator_byte);
    // Segment checks, conversions and the choice of layouts all read this, so the header has to
    // come before the other records of a module.
    w.version = version;
    O96_Put_String(date_text);
    w.type_count = 31;
}

void O96_Put_Mod_End(bool main_flag, bool error_flag) {
    O96_Begin_Record(REC_MOD_END);
    O96_Put_Byte(main_flag ? 1 : 0);
    O96_Put_Byte(error_flag ? 1 : 0);
    O96_End_Record();
}

void O96_Put_Seg_Def_Abs(uint8_t seg_id, uint32_t base, uint32_t size) {
    Check_Seg_Def(seg_id);
    seg_id = Const_To_Code(seg_id);
    O96_Need_Record(REC_SEG_DEF, 2 * O96_Offset_Width(seg_id) + 1);
    // The id goes out without its upper bits. The missing relocatable bit tells a reader that a
    // base follows and not an alignment code.
    O96_Put_Byte(seg_id & SEG_TYPE_MASK);
    O96_Put_Offset(base, seg_id);
    O96_Put_Offset(size, seg_id);
}

void O96_Put_Seg_Def_Rel(uint8_t seg_id, uint8_t alignment, uint32_t size) {
    Check_Seg_Def(seg_id);
    seg_id = Const_To_Code(seg_id);
    O96_Need_Record(REC_SEG_DEF, O96_Offset_Width(seg_id) + 2);
    O96_Put_Byte(static_cast<uint8_t>((seg_id & SEG_TYPE_MASK) | SEG_RELOCATABLE));
    O96_Put_Byte(alignment);
    O96_Put_Offset(size, seg_id);
}

void O96_Put_Pub_Def(uint8_t seg_id, uint32_t offset, const char* name, uint16_t type_index) {
    Put_Symbol(REC_PUB_DEF, seg_id, offset, name, type_index);
}

void O96_Put_Loc_Def(uint8_t seg_id, uint32_t offset, const char* name, uint16_t type_index) {
    Put_Symbol(REC_LOC_DEF, seg_id, offset, name, type_index);
}

// Only the type part of the id is kept, so externals that differ just in the upper bits share one
// record. There is no offset field.
void O96_Put_Ext_Def(uint8_t seg_id, const char* name, uint16_t type_index) {
    uint8_t type = Far_Null_To_Null(seg_id) & SEG_TYPE_MASK;
    Check_Writable(type, type);
    type = Const_To_Code(type);
    int n = Name_Length(name);
    O96_Need_Seg_Record(REC_EXT_DEF, O96_Index_Width(type_index) + n + 1, type);
    O96_Put_String(name);
    O96_Put_Index(type_index);
}

// Each entry has its own record. As this closes any Content record, the expression items put next
// go into this record and not into a fixup.
void O96_Put_Pub2_Def(uint8_t seg_id, const char* name, uint16_t type_index) {
    Check_Version_8(REC_PUB2_DEF);
    Name_Length(name);
    O96_Begin_Record(REC_PUB2_DEF);
    O96_Put_Byte(seg_id);
    O96_Put_String(name);
    O96_Put_Index(type_index);
}

void O96_Put_Content(uint8_t seg_id, uint32_t offset) {
    if (!O96_Holds_Content(seg_id, w.version)) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
    seg_id = Const_To_Code(seg_id);
    // Data that continues exactly where the last byte ended stays in the same record, so putting
    // adjoining pieces separately costs no extra headers.
    if (Content_Open() && w.shared_seg_id == seg_id && w.next_offset == offset) return;
    O96_Begin_Record(REC_CONTENT);
    O96_Put_Byte(seg_id);
    O96_Put_Offset(offset, seg_id);
    // Both fields are set after O96_Begin_Record, which still needs the old segment id to write
    // the previous record.
    w.shared_seg_id = seg_id;
    w.next_offset = offset;
}

// Data longer than the room left fills the record and goes on in continuation records.
void O96_Put_Data(const uint8_t* bytes, int n) {
    while (n > 0) {
        Room_For_Data(1);
        // At least 1 after the call above. With a 2-byte offset a new record has room for 1027 - 3
        // = 1024 data bytes, so 2500 bytes put there go out as 1024, 1024 and 452.
        int room = BODY_LIMIT - 1 - w.current.length;
        int piece = n < room ? n : room;
        memcpy(w.current.body + w.current.length, bytes, static_cast<size_t>(piece));
        w.current.length = static_cast<uint16_t>(w.current.length + piece);
        w.next_offset += static_cast<uint32_t>(piece);
        bytes += piece;
        n -= piece;
    }
}

void O96_Put_Data_Byte(uint8_t value) { Put_Data_Number(value, 1); }
void O96_Put_Data_Word(uint16_t value) { Put_Data_Number(value, 2); }
void O96_Put_Data_Triple(uint32_t value) { Put_Data_Number(value, 3); }
void O96_Put_Data_Dword(uint32_t value) { Put_Data_Number(value, 4); }

// The location counts within the data of the Content record now open, so a fixup must be put
// before further data starts a continuation record.
void O96_Put_Fixup(uint8_t fixup_byte, uint16_t location, uint16_t target, uint32_t addend) {
    if (!Content_Open()) O96_Internal_Error("o96out", __LINE__, "O96_Put_Fixup");
    // The largest entry: 1 fixup byte, 2 location, 2 target and 4 addend. A record of 245 bytes
    // still takes one (254), a record of 246 does not.
    O96_Need_Record(REC_FIXUP, 9);
    O96_Fix_Byte(fixup_byte);
    O96_Fix_Word(location);
    // Bit 7 selects the form of the target: a 2-byte external id, or a 1-byte segment id that must
    // be writable in this version.
    if ((fixup_byte & 0x80) != 0) O96_Fix_Word(target);
    else {
        Check_Writable(static_cast<uint8_t>(target), target);
        O96_Fix_Byte(static_cast<uint8_t>(target));
    }
    // Bit 6 means that the addend already stands in the content data, so the entry ends here.
    if ((fixup_byte & 0x40) != 0) return;
    // Bit 15 of the location asks for a 4-byte addend; otherwise only the low 16 bits are written.
    if ((location & 0x8000) != 0) O96_Fix_Dword(addend);
    else O96_Fix_Word(static_cast<uint16_t>(addend));
}

void O96_Put_Fixup2(uint16_t location, uint8_t kind_byte) {
    Check_Version_8(REC_FIXUP2);
    if (!Content_Open()) O96_Internal_Error("o96out", __LINE__, "O96_Put_Fixup2");
    // Each entry gets a record of its own, since the expression items that follow run to the
    // record's end.
    O96_Begin_Record(REC_FIXUP2);
    O96_Fix_Word(location);
    O96_Fix_Byte(kind_byte);
    w.fixup2_location = location;
    w.fixup2_size = O96_Fixup_Field_Size(kind_byte >> 2);
}

void O96_Put_Expr_Item(uint8_t code, uint32_t value) {
    if (w.version < 8) SYS_Fatal(O96_MSG_VERSION);
    Record* r = Item_Record();
    // The caller's choice between the two symbol codes is overruled by the value: 255 is written
    // as 192 with one byte, 256 as 193 with two.
    if (code == 192 || code == 193) code = value < 256 ? 192 : 193;
    Append(r, code, "O96_Put_Expr_Item");
    // Codes not listed carry no data, and their value is ignored.
    switch (code) {
        case 129: case 192: case 194: Append_Number(r, value, 1); break;
        case 130: case 193: Append_Number(r, value, 2); break;
        case 131: Append_Number(r, value, 3); break;
        case 132: case 133: case 134: Append_Number(r, value, 4); break;
        default: break;
    }
}

void O96_Put_Expr(const EXP_Node* tree) {
    if (w.version < 8) SYS_Fatal(O96_MSG_VERSION);
    if (tree != nullptr) Put_Node(tree);
}

void O96_Put_Line_Num(uint8_t seg_id, uint32_t offset, uint16_t line) {
    Check_Code_Segment(seg_id);
    O96_Need_Seg_Record(REC_LINE_NUM, O96_Offset_Width(seg_id) + 2, seg_id);
    O96_Put_Offset(offset, seg_id);
    O96_Put_Word(line);
}

void O96_Put_Line_Num2(uint8_t seg_id, uint16_t file, uint32_t offset, uint16_t line) {
    Check_Version_8(REC_LINE_NUM2);
    // The 4 is the file number and the line number, 2 bytes each.
    O96_Need_Seg_Record(REC_LINE_NUM2, O96_Offset_Width(seg_id) + 4, seg_id);
    O96_Put_Word(file);
    O96_Put_Offset(offset, seg_id);
    O96_Put_Word(line);
}

void O96_Put_Src_File(const char* name) {
    Check_Version_8(REC_SRC_FILE);
    O96_Begin_Record(REC_SRC_FILE);
    size_t rest = strlen(name);
    if (rest == 0) O96_Put_Byte(0);
    while (rest > 0) {
        // Each piece has its own length byte and holds at most 254 characters: a name of 600 is
        // written as 254, 254 and 92.
        size_t piece = rest < 255 ? rest : 254;
        O96_Put_Byte(static_cast<uint8_t>(piece));
        for (size_t k = 0; k < piece; ++k) O96_Put_Byte(static_cast<uint8_t>(name[k]));
        name += piece;
        rest -= piece;
    }
}

void O96_Put_Blk_Def(const char* name, uint8_t seg_id, uint32_t start, uint32_t size, uint16_t type_index) {
    Check_Code_Segment(seg_id);
    Put_Block_Head(name, seg_id, start, size, 0, type_index);
}

void O96_Put_Proc_Def(const char* name, uint8_t seg_id, uint32_t start, uint32_t size, uint16_t type_index,
                      uint8_t flags, uint16_t ref_target, uint32_t ref_offset, uint16_t proc_word,
                      uint8_t proc_byte) {
    Check_Code_Segment(seg_id);
    // Flag bits 3 and 5 are written only from version 8 on.
    if (w.version < 8) flags &= static_cast<uint8_t>(~0x28);
    // Set before the head is written, because this bit tells the reader that the procedure fields
    // follow.
    flags |= O96_BLK_PROCEDURE;
    Put_Block_Head(name, seg_id, start, size, flags, type_index);
    Put_Procedure_Reference(seg_id, flags, ref_target, ref_offset);
    O96_Put_Word(proc_word);
    O96_Put_Byte(proc_byte);
}

void O96_Put_Blk_End() {
    O96_Begin_Record(REC_BLK_END);
    O96_End_Record();
}

void O96_Put_ModAnc(const char* name) {
    Name_Length(name);
    O96_Begin_Record(REC_MODANC);
    O96_Put_String(name);
    w.ancestor_count = 0;
    w.ancestor_marks = 0;
}

// Entries must directly follow O96_Put_ModAnc, as beginning any other record closes the ancestor
// record.
void O96_Put_ModAnc_Entry(uint8_t seg_id, uint32_t start, uint32_t size) {
    if (w.current.type != REC_MODANC) O96_Internal_Error("o96out", __LINE__, "O96_Put_ModAnc_Entry");
    bool refused = O96_Seg_Type(seg_id)->ancestor_mark == O96_NO_ANCESTOR;
    if (refused || (seg_id & SEG_RELOCATABLE) != 0) SYS_Fatal(O96_MSG_SEGMENT_TYPE, seg_id);
    Check_Writable(seg_id, seg_id);
    seg_id = Const_To_Code(seg_id);
    // Read again after the conversion: two types that an older version writes as the same one then
    // have the same mark, and the second is found as a duplicate.
    int mark = O96_Seg_Type(seg_id)->ancestor_mark;
    // Below version 8 a type may appear once, and the record holds at most 7 entries, or 4 up to
    // version 4.
    if (w.version < 8) {
        if ((w.ancestor_marks & (1u << mark)) != 0) SYS_Fatal(O96_MSG_ANCESTOR_DUPLICATE, seg_id);
        if (w.ancestor_count >= O96_Ancestor_Room(w.version)) SYS_Fatal(O96_MSG_ANCESTOR_FULL);
    }
    O96_Put_Byte(seg_id & SEG_TYPE_MASK);
    O96_Put_Offset(start, seg_id);
    O96_Put_Offset(size, seg_id);
    w.ancestor_marks |= 1u << mark;
    ++w.ancestor_count;
}

void O96_Put_Leaf(uint8_t code, uint8_t flag) {
    if (!Own_Leaf(code)) {
        // A code the version does not have is kept as a plain number. In version 4 LEAF_UNION
        // (107) is above 63, so it becomes leaf 101 followed by the bytes 107 and 0.
        O96_Put_Number_Leaf(code, flag, 1);
        return;
    }
    Need_Leaf(1);
    O96_Put_Byte(static_cast<uint8_t>(code | flag));
}

// `width_class` is the least number of value bytes, and larger values take more. With class 1, 50
// is one byte; with class 2 it is leaf 101 and a word; 40000 needs leaf 102 and four bytes in
// either class.
void O96_Put_Number_Leaf(uint32_t value, uint8_t flag, int width_class) {
    if (width_class != 1 && width_class != 2 && width_class != 4)
        O96_Internal_Error("o96out", __LINE__, "O96_Put_Number_Leaf");
    if (width_class == 1 && value <= 63) {
        Need_Leaf(1);
        O96_Put_Byte(static_cast<uint8_t>(value | flag));
    } else if (width_class != 4 && (value & 0x7FFF8000u) == 0) {
        Need_Leaf(3);
        O96_Put_Byte(static_cast<uint8_t>(LEAF_TWO_BYTE_SGNINT | flag));
        O96_Put_Word(static_cast<uint16_t>(value));
    } else {
        if ((value & 0x80000000u) != 0) SYS_Fatal(O96_MSG_NUMERIC_SIZE, value);
        Need_Leaf(5);
        O96_Put_Byte(static_cast<uint8_t>(LEAF_FOUR_BYTE_SGNINT | flag));
        O96_Put_Dword(value);
    }
}

void O96_Put_Nil_Leaf(uint8_t flag) {
    Need_Leaf(1);
    O96_Put_Byte(static_cast<uint8_t>(LEAF_NIL | flag));
}

void O96_Put_String_Leaf(const char* text, uint8_t flag) {
    // The 2 extra bytes are the leaf byte and the string's length byte.
    Need_Leaf(Name_Length(text) + 2);
    O96_Put_Byte(static_cast<uint8_t>(LEAF_STRING | flag));
    O96_Put_String(text);
}

void O96_Put_Index_Leaf(uint16_t index, uint8_t flag) {
    Need_Leaf(1 + O96_Index_Width(index));
    O96_Put_Byte(static_cast<uint8_t>(LEAF_INDEX | flag));
    O96_Put_Index(index);
}

void O96_Put_Repeat_Leaf(uint8_t flag) {
    Need_Leaf(1);
    O96_Put_Byte(static_cast<uint8_t>(LEAF_REPEAT | flag));
}

void O96_Put_Bit_Leaf(uint8_t code, uint8_t b1, uint8_t b2, uint8_t flag) {
    if (w.version < 8) SYS_Fatal(O96_MSG_LEAF_TYPE, code);
    Need_Leaf(3);
    O96_Put_Byte(static_cast<uint8_t>(code | flag));
    O96_Put_Byte(b1);
    O96_Put_Byte(b2);
}

// Ends the definition and returns its type index, which other records use to refer to it. The
// count restarts with each module header.
uint16_t O96_Put_End_Leaf() {
    Need_Leaf(1);
    O96_Put_Byte(LEAF_EOB);
    return ++w.type_count;
}
