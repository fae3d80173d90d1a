// sym.cpp: the symbol table. One record per name for the whole link; besides the next links that
// everyone reads, each record knows its predecessor, its module and which list holds it, so that
// resolving an external (moving it to the definer's public list) costs the same in a module with
// 100,000 externals as in one with ten. Each record lives right behind its identifier node: there
// are very many of them, and a lookup should find the node and the record together.
#include "link/sym.h"

#include <cstring>
#include <new>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "omf96/o96seg.h"
#include "support/mem.h"
#include "support/sys.h"
#include "types/typ.h"

namespace {
// The table works through one cursor: SYM_Add, the walk functions and SYM_Set_Current move
// current, and most setters and getters act on it without taking a node. A caller that needs its
// place again must save it with SYM_Get_Current.
struct SYM_State {
    IDN_Nd*              current = nullptr;
    IDN_Nd*              first[2] = {};   // per list kind, the remembered first node
    IDN_Nd*              append[2] = {};  // per list kind, the node SYM_Add links after
};
SYM_State sym;

constexpr uint32_t Bit(int t) { return 1u << t; }
// Both ends are included: Bits(12, 14) sets bits 12, 13 and 14, which is 0x7000.
constexpr uint32_t Bits(int from, int to) {
    uint32_t mask = 0;
    for (int t = from; t <= to; ++t) mask |= Bit(t);
    return mask;
}

// C(x, y) is bit y of row x. A reference of one segment type may be satisfied by a definition
// of another only where the row allows it; the table is deliberately not symmetric.
constexpr uint32_t row_code = Bit(0) | Bit(6) | Bit(10) | Bit(14);
constexpr uint32_t row_data = Bit(1) | Bit(5) | Bit(6) | Bit(9) | Bits(12, 14) | Bit(18) | Bit(19) | Bit(30);
// An example of the asymmetry: this row serves type 2 and has bit 1, so C(2, 1) holds, while
// row_data, which serves type 1, lacks bit 2, so C(1, 2) does not.
constexpr uint32_t row_reg = Bits(1, 3) | Bit(5) | Bit(6) | Bit(9) | Bits(12, 14) | Bits(16, 19);
constexpr uint32_t row_dynamic = Bit(4) | Bit(11);
constexpr uint32_t row_stack = Bit(1) | Bit(5) | Bit(6) | Bit(9) | Bit(14) | Bit(18) | Bit(19) | Bit(30);
constexpr uint32_t row_null = ~(Bit(4) | Bit(11));
constexpr uint32_t row_const = Bit(6) | Bit(7) | Bit(14) | Bit(15) | Bits(20, 29);
constexpr uint32_t row_farcode = Bit(6) | Bit(8) | Bit(14);
constexpr uint32_t row_fardata = Bit(6) | Bit(9) | Bit(13) | Bit(14) | Bit(19) | Bit(30) | Bit(31);
constexpr uint32_t row_heap = Bit(1) | Bit(6) | Bit(9) | Bits(12, 14) | Bit(18) | Bit(19) | Bit(30);
constexpr uint32_t row_farconst = Bit(6) | Bit(14) | Bit(15) | Bits(25, 29);
constexpr uint32_t row_19 = Bit(6) | Bit(9) | Bit(14) | Bit(19) | Bit(30) | Bit(31);
constexpr uint32_t row_20 = Bit(6) | Bit(7) | Bit(14) | Bit(15) | Bits(20, 24);
constexpr uint32_t row_31 = Bit(6) | Bit(9) | Bit(13) | Bit(14) | Bit(19) | Bit(31);

// The position is the segment type x, 0 to 31, so the order of the entries matters. Types that
// behave alike share a row: 20 to 24 use row_20, and 25 to 29 use row_farconst.
constexpr uint32_t compatible_rows[32] = {
    row_code,     row_data,     row_reg,      row_reg,      row_dynamic,  row_stack,    row_null,
    row_const,    row_farcode,  row_fardata,  row_code,     row_dynamic,  row_heap,     row_fardata,
    row_null,     row_farconst, row_reg,      row_reg,      row_data,     row_19,       row_20,
    row_20,       row_20,       row_20,       row_20,       row_farconst, row_farconst, row_farconst,
    row_farconst, row_farconst, row_data,     row_31,
};

// The line comes from the failing check, so the message points at that check and not at this
// function.
[[noreturn]] void Misuse(int line, const char* operation) {
    SYS_Fatal(MSG_INTERNAL_ERROR, "sym", line, operation);
}

bool Is_Module(const IDN_Nd* node) {
    return node->kind == IDN_MODULE || node->kind == IDN_OUTPUT_MODULE;
}

void Check_List_Kind(int list_kind, const char* operation) {
    if (list_kind != SYM_LIST_EXT && list_kind != SYM_LIST_PUB) Misuse(__LINE__, operation);
}

// The module node that ends a list is refused here too, so reading or setting an attribute after a
// walk has reached its end is an internal error.
IDN_Nd* Current_Symbol(const char* operation) {
    if (sym.current == nullptr || sym.current->kind != IDN_SYMBOL || sym.current->data == nullptr)
        Misuse(__LINE__, operation);
    return sym.current;
}

SYM_Nd* Current_Record(const char* operation) { return SYM_Record(Current_Symbol(operation)); }

const SYM_Nd* Record_Of(const IDN_Nd* node, const char* operation) {
    if (node == nullptr || node->kind != IDN_SYMBOL || node->data == nullptr) Misuse(__LINE__, operation);
    return SYM_Record(node);
}

// Returns the address of the head field, not its value, so that Link can replace the head of an
// empty list.
IDN_Nd** List_Head(IDN_Nd* module, int list_kind) {
    MOD_Nd* rec = MOD_Record(module);
    return list_kind == SYM_LIST_PUB ? &rec->pub_list : &rec->ext_list;
}

// Inserts the node right behind the append point of its list and makes it the new append point,
// which keeps a list in the order of the calls. The append point is either a symbol already in the
// list or, for an empty list, the module node itself.
void Link(IDN_Nd* node, int list_kind, const char* operation) {
    IDN_Nd* at = sym.append[list_kind];
    if (node == nullptr || node->kind != IDN_SYMBOL || node->data == nullptr || at == nullptr) Misuse(__LINE__, operation);
    SYM_Nd* rec = SYM_Record(node);
    // A linked node never has a null next, because the last one points at its module; null
    // therefore means free to link.
    if (rec->next != nullptr) Misuse(__LINE__, operation);  // still in a list
    if (at->kind == IDN_SYMBOL) {
        SYM_Nd* before = SYM_Record(at);
        if (before->list_kind != list_kind) Misuse(__LINE__, operation);
        rec->next = before->next;
        rec->owner = before->owner;
        before->next = node;
        // The successor may be the module node that ends the list. That node has no symbol record,
        // so only a symbol gets its prev corrected.
        if (rec->next->kind == IDN_SYMBOL) SYM_Record(rec->next)->prev = node->ref;
    } else {
        if (!Is_Module(at) || at->data == nullptr) Misuse(__LINE__, operation);
        IDN_Nd** head = List_Head(at, list_kind);
        // An empty list is one whose head points back at its own module.
        if (*head != at) Misuse(__LINE__, operation);  // the module's list is not empty
        *head = node;
        rec->next = at;
        rec->owner = at->ref;
    }
    rec->prev = at->ref;
    rec->list_kind = static_cast<uint8_t>(list_kind);
    sym.append[list_kind] = node;
}

// A null type gives way to a specific one whatever take_new says, and a null new type never
// replaces the old type. Between two different specific types take_new decides. Bit 7 follows
// take_new alone: old SEG_NULL with bit 7 set and new SEG_DATA with it clear, take_new false, give
// SEG_DATA with bit 7 set.
uint8_t Merged_Seg_Id(uint8_t old_id, uint8_t new_id, bool take_new) {
    int  old_type = old_id & 0x1F, new_type = new_id & 0x1F;
    bool old_null = old_type == SEG_NULL || old_type == SEG_NULL_FAR;
    bool new_null = new_type == SEG_NULL || new_type == SEG_NULL_FAR;
    int  merged = old_type;
    if (old_null && !new_null) merged = new_type;
    else if (!old_null && !new_null && new_type != old_type && take_new) merged = new_type;
    uint8_t relocatable = take_new ? new_id & 0x80 : old_id & 0x80;
    return static_cast<uint8_t>(merged | relocatable);
}
}  // namespace

// The records go with the identifier nodes (IDN_Initialize).
void SYM_Initialize() { sym = SYM_State{}; }

IDN_Name SYM_Fold(const char* name) {
    if (!INV_Settings().CASE) return IDN_Upper(name);
    IDN_Name kept;
    // With CASE on, a name longer than IDN_NAME_MAX is cut to that length; the terminator goes
    // behind what was kept.
    size_t   n = strnlen(name, IDN_NAME_MAX);
    memcpy(kept.text, name, n);
    kept.text[n] = '\0';
    return kept;
}

void SYM_Fold_In_Place(IDN_Name* name) {
    if (!INV_Settings().CASE) *name = IDN_Upper(name->text);
}

// Both arguments are masked to five bits, so a whole seg_id may be passed and the shift stays
// within the row.
bool SYM_Compatible(int x, int y) { return (compatible_rows[x & 0x1F] >> (y & 0x1F)) & 1u; }

// Starts a walk at the given node and remembers it for SYM_Set_First. The append point stays where
// it was.
void SYM_Initialize_Control_S(IDN_Nd* first, int list_kind) {
    Check_List_Kind(list_kind, "SYM_Initialize_Control_S");
    sym.first[list_kind] = first;
    sym.current = first;
}

void SYM_Set_First(int list_kind) {
    Check_List_Kind(list_kind, "SYM_Set_First");
    sym.current = sym.first[list_kind];
}

void SYM_Set_Next() { sym.current = Current_Record("SYM_Set_Next")->next; }

// A null cursor is an error rather than an end, which exposes a walk that was never started.
bool SYM_End_Of_List() {
    if (sym.current == nullptr) Misuse(__LINE__, "SYM_End_Of_List");
    return sym.current->kind != IDN_SYMBOL;
}

// Nothing is checked here; a null or non-symbol node is caught by the first operation that needs a
// symbol.
void    SYM_Set_Current(IDN_Nd* node) { sym.current = node; }
IDN_Nd* SYM_Get_Current() { return sym.current; }

// At the end of a list the cursor is already on the module node, which is then the answer.
IDN_Nd* SYM_Get_Module() {
    if (sym.current == nullptr) Misuse(__LINE__, "SYM_Get_Module");
    if (sym.current->kind != IDN_SYMBOL) return sym.current;
    return IDN_Node(Current_Record("SYM_Get_Module")->owner);
}

// Each node serves as both the start of a walk and the append point. For an empty list it has to
// be the module node, which Link recognises as such. Linking later moves the append points only.
void SYM_Set_Lists(IDN_Nd* first_public, IDN_Nd* first_external) {
    sym.first[SYM_LIST_PUB] = first_public;
    sym.append[SYM_LIST_PUB] = first_public;
    sym.first[SYM_LIST_EXT] = first_external;
    sym.append[SYM_LIST_EXT] = first_external;
}

// For a name already in the table nothing is linked or changed; its node only becomes current, and
// the attributes are left to the caller. The name is passed on as given, without SYM_Fold.
bool SYM_Add(const char* name, int list_kind) {
    Check_List_Kind(list_kind, "SYM_Add");
    bool existed = IDN_Add_Record(name, IDN_SYMBOL, sizeof(SYM_Nd));
    sym.current = IDN_Current();
    if (existed) return true;
    // The record must be zeroed before Link, which takes a non-null next as a sign that the node
    // is still in a list.
    new (sym.current->data) SYM_Nd{};
    Link(sym.current, list_kind, list_kind == SYM_LIST_PUB ? "SYM_Link_Pub_Nd_List" : "SYM_Link_Ext_Nd_List");
    return false;
}

void SYM_Link_Pub_Nd_List(IDN_Nd* node) { Link(node, SYM_LIST_PUB, "SYM_Link_Pub_Nd_List"); }
void SYM_Link_Ext_Nd_List(IDN_Nd* node) { Link(node, SYM_LIST_EXT, "SYM_Link_Ext_Nd_List"); }

// The symbol may be the last external of the module being read (it referred to a name that it
// then defines): the external append point then steps back, so later externals still land in
// the external list.
void SYM_Transfer_Node() {
    // Takes the current external out of its list and links it at the public append point. With
    // externals A, B, C and B current, A then points at C and C back at A. B stays current, so
    // SYM_Set_Next afterwards follows the public list; a walk over externals must fetch the next
    // node first.
    IDN_Nd* node = Current_Symbol("SYM_Transfer_Node");
    SYM_Nd* rec = SYM_Record(node);
    IDN_Nd* module = IDN_Node(rec->owner);
    IDN_Nd* prev = IDN_Node(rec->prev);
    if (module == nullptr || module->kind != IDN_MODULE || rec->list_kind != SYM_LIST_EXT ||
        MOD_Record(module)->ext_list == module)
        Misuse(__LINE__, "SYM_Transfer_Node");
    // The first symbol has the module as its prev, so the module's head moves instead of a
    // predecessor's next. If the node was alone, the head becomes the module again, the empty form
    // Link expects.
    if (prev == module) MOD_Record(module)->ext_list = rec->next;
    else SYM_Record(prev)->next = rec->next;
    if (rec->next->kind == IDN_SYMBOL) SYM_Record(rec->next)->prev = rec->prev;
    if (sym.append[SYM_LIST_EXT] == node) sym.append[SYM_LIST_EXT] = prev;
    if (sym.first[SYM_LIST_EXT] == node) sym.first[SYM_LIST_EXT] = rec->next;
    // Cleared only now, since the unlinking above still reads next and prev; Link refuses a node
    // whose next is set.
    rec->next = nullptr;
    rec->prev = 0;
    rec->owner = 0;
    Link(node, SYM_LIST_PUB, "SYM_Link_Pub_Nd_List");
}

namespace {
// Replaces bits 0 to 2 and keeps the rest of kind_flags.
void Set_Kind(SYM_Nd* rec, uint8_t kind) { rec->kind_flags = static_cast<uint8_t>((rec->kind_flags & ~SYM_KIND_MASK) | kind); }
}  // namespace

void SYM_Set_Pub_Info(uint8_t seg_id, uint16_t type_index, uint32_t offset) {
    SYM_Nd* rec = Current_Record("SYM_Set_Pub_Info");
    Set_Kind(rec, SYM_KIND_PUBLIC);
    rec->seg_id = seg_id;
    rec->type_index = type_index;
    rec->value = offset;
}

// Leaves value alone, just as SYM_Set_Pub_Info leaves expr alone.
void SYM_Set_Pub2_Info(uint8_t seg_id, uint16_t type_index, EXP_Node* expr) {
    SYM_Nd* rec = Current_Record("SYM_Set_Pub2_Info");
    Set_Kind(rec, SYM_KIND_PUBLIC);
    rec->seg_id = seg_id;
    rec->type_index = type_index;
    rec->expr = expr;
}

void SYM_Set_Ext_Info(uint8_t seg_id, uint16_t type_index) {
    SYM_Nd* rec = Current_Record("SYM_Set_Ext_Info");
    Set_Kind(rec, SYM_KIND_EXTERNAL);
    rec->seg_id = seg_id;
    rec->type_index = type_index;
}

void SYM_Set_Public() { Set_Kind(Current_Record("SYM_Set_Public"), SYM_KIND_PUBLIC); }
void SYM_Set_Base(uint32_t value) { Current_Record("SYM_Set_Base")->value = value; }
// The external id shares the value field with the base and offset, so setting one overwrites the
// other.
void SYM_Set_Ext_Id(uint16_t id) { Current_Record("SYM_Set_Ext_Id")->value = id; }
void SYM_Set_Node(EXP_Node* expr) { Current_Record("SYM_Set_Node")->expr = expr; }
void SYM_Set_Seg_Id(uint8_t seg_id) { Current_Record("SYM_Set_Seg_Id")->seg_id = seg_id; }
void SYM_Set_Type_Index(uint16_t type_index) { Current_Record("SYM_Set_Type_Index")->type_index = type_index; }
void SYM_Set_Absolute() {
    SYM_Nd* rec = Current_Record("SYM_Set_Absolute");
    // Clears the relocatable bit and keeps the type: 0x81 becomes 0x01.
    rec->seg_id &= 0x1F;
}

bool SYM_Is_Public(const IDN_Nd* symbol) {
    return (Record_Of(symbol, "SYM_Is_Public")->kind_flags & SYM_KIND_MASK) == SYM_KIND_PUBLIC;
}
IDN_Nd* SYM_Module_Of(const IDN_Nd* symbol) { return IDN_Node(Record_Of(symbol, "SYM_Module_Of")->owner); }
bool SYM_Is_Relocatable() { return (Current_Record("SYM_Is_Relocatable")->seg_id & 0x80) != 0; }
// Returns all of kind_flags; compare it with a kind only after masking with SYM_KIND_MASK.
uint8_t     SYM_Get_Type() { return Current_Record("SYM_Get_Type")->kind_flags; }
uint16_t    SYM_Get_Symbol_Type() { return Current_Record("SYM_Get_Symbol_Type")->type_index; }
uint32_t    SYM_Get_Base() { return Current_Record("SYM_Get_Base")->value; }
uint32_t    SYM_Get_Offset() { return Current_Record("SYM_Get_Offset")->value; }
// Keeps the low 16 bits of value, so it is meaningful only while value holds an external id.
uint16_t    SYM_Get_Ext_Id() { return static_cast<uint16_t>(Current_Record("SYM_Get_Ext_Id")->value); }
EXP_Node*   SYM_Get_Node() { return Current_Record("SYM_Get_Node")->expr; }
uint8_t     SYM_Get_Seg_Id() { return Current_Record("SYM_Get_Seg_Id")->seg_id; }
int         SYM_Get_Segment_Type() { return Current_Record("SYM_Get_Segment_Type")->seg_id & 0x1F; }
const char* SYM_Get_Name() { return Current_Symbol("SYM_Get_Name")->name; }

// Nothing is reported here: a mismatch surfaces when pass 2 compares the attributes.
void SYM_Merge_Attributes(bool definition, uint8_t seg_id, uint16_t type_index) {
    // When one side is a definition and the other a reference, the definition's type chooses the
    // table row. When both are references or both definitions, either direction will do, and if
    // only the new type's row allows the pair, the new one is taken. For recorded type 1 and new
    // type 2, C(2, 1) holds and C(1, 2) does not, so take_new is set.
    SYM_Nd* rec = Current_Record("SYM_Merge_Attributes");
    int     old_type = rec->seg_id & 0x1F, new_type = seg_id & 0x1F;
    bool    external = (rec->kind_flags & SYM_KIND_MASK) != SYM_KIND_PUBLIC;
    bool    take_new = external && definition;
    bool    a = SYM_Compatible(new_type, old_type), b = SYM_Compatible(old_type, new_type);
    bool    compatible = b;
    if (external && definition) {
        compatible = a;
    } else if (external || definition) {
        compatible = a || b;
        if (a && !b) take_new = true;
    }
    // On a mismatch a definition overrides what references recorded; in the other cases the record
    // keeps its segment attributes.
    if (compatible) rec->seg_id = Merged_Seg_Id(rec->seg_id, seg_id, take_new);
    else if (external && definition) rec->seg_id = seg_id;
    // Segment and type are settled independently, so one may be merged while the other is replaced
    // or kept.
    uint16_t merged = rec->type_index;
    if (TYP_Compare(rec->type_index, type_index, &merged)) rec->type_index = merged;
    else if (external && definition) rec->type_index = type_index;
}

bool SYM_Attributes_Match(int seg_type, uint16_t type_index) {
    SYM_Nd*  rec = Current_Record("SYM_Attributes_Match");
    // Only receives the result of the comparison and is dropped; the record itself is not changed.
    uint16_t merged = rec->type_index;
    return SYM_Compatible(rec->seg_id & 0x1F, seg_type & 0x1F) && TYP_Compare(rec->type_index, type_index, &merged);
}
