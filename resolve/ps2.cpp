// ps2.cpp: pass 2 reads every included module again, in the order pass 1 included it, and writes
// it located. Pass 1 and pass 2 meet modules in the same order, so the n-th Fixup2 entry read
// here is the n-th expression pass 1 recorded. Fixups that go on to the output wait until the
// content's data is written: their locations are offsets within the output Content record.
#include "resolve/ps2.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/mdl.h"
#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "print/syl.h"
#include "resolve/itp.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "support/utl.h"
#include "types/br.h"

namespace {
struct Pass_On_Entry {
    bool      fixup2;
    uint8_t   type_byte;  // fixup byte, or the Fixup2 kind byte
    uint16_t  location;   // offset within the input content's data
    uint16_t  flags;      // location flags of a Fixup entry
    uint16_t  target;
    uint32_t  addend;
    EXP_Node* tree;  // a Fixup2 entry's own copy, freed once written
    uint8_t   span;
};

struct PS2_State {
    // the output's source file table, and where each name stands in it
    char**                               src_files = nullptr;
    int                                  src_file_count = 0;
    int                                  src_file_room = 0;
    std::unordered_map<std::string, int> src_index;
    // the current module's source file numbers, mapped to the table
    int*    src_map = nullptr;
    int     src_map_count = 0;
    int     src_map_room = 0;
    // cross-reference records
    FILE*    work = nullptr;
    uint32_t ixref_count = 0;
    uint32_t module_number = 0;
    // the current module
    IDN_Nd** ext_map = nullptr;
    int32_t  ext_room = 0;
    uint16_t ext_count = 0;
    uint32_t ext_start = 0;  // the current module's first entry of pass 1's external references
    bool     ext_start_known = false;
    bool     publics_only = false;
    char*    resolved = nullptr;  // the current file's name as found
    uint8_t  translator = 0;
    PS2_Module_Rec mod{};
    // the content record being relocated and what waits for its data
    PS2_Content_Rec            content{};
    bool                       content_pending = false;
    std::vector<Pass_On_Entry> pass_on;
    uint32_t                   fixup2_cursor = 0;
};
PS2_State ps2;

using Record_Handler = void (*)();

const char* File_Name() { return ps2.mod.file != nullptr ? ps2.mod.file->name : ""; }
const char* Module_Name() { return ps2.mod.module != nullptr ? ps2.mod.module->name : ""; }

bool Both_Purged() { return INV_Settings().purge_symbols && INV_Settings().purge_lines; }
bool Blocks_Listed() { return INV_Settings().list_symbols || INV_Settings().list_lines; }

IDN_Nd* Find_Symbol(const char* name) {
    if (!IDN_Lookup(name, IDN_SYMBOL)) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Unexpected not finding symbol");
    return IDN_Current();
}

// Under CODE2HIGH pass 1 turned a module's code into the code type with 4-byte offsets in the top
// 64K page; what pass 2 writes of that code must say so too, or its addresses are cut to 16 bits
// (and an absolute one names the page it left).
void Code2high(uint8_t* seg_id, uint32_t* offset) {
    if (INV_Settings().CODE2HIGH) *seg_id = O96_Code_To_Top_Page(*seg_id, offset);
}

const MOD_Seg_Rec* Module_Segment(int seg_type) { return MOD_Get_Segment(ps2.mod.module, seg_type); }

void Write_Ixref(bool defining) {
    uint8_t record[PS2_IXREF_REC_SIZE];
    PS2_Pack_Ixref(record, IDN_Number(), ps2.module_number, defining);
    IOM_Write_Block(ps2.work, record, sizeof record);
    ++ps2.ixref_count;
}

// Relocating an address of a debugging record: nothing moves in a stack that is not located.
void Relocate_Address(uint8_t* seg_id, uint32_t* offset) {
    if ((*seg_id & SEG_RELOCATABLE) == 0) return;
    int t = *seg_id & SEG_TYPE_MASK;
    if (t == SEG_STACK) {
        if (!ALC_Stack_Located()) return;
        *offset += ALC_Top_Of_Stack();
    } else {
        *offset += PS2_Segment_Base(t);
    }
    *seg_id = static_cast<uint8_t>(*seg_id & ~SEG_RELOCATABLE);
}

uint32_t Symbol_Value(IDN_Nd* symbol) {
    const SYM_Nd* sym = SYM_Record(symbol);
    return sym->expr != nullptr ? EXP_Val(sym->expr)->value : sym->value;
}

// Data, then the fixups passed on, in records of their own: an entry's location counts from the
// start of the record that holds its operand, and no operand is cut between two records.
void Write_Passed_On(uint8_t seg_id) {
    const PS2_Content_Rec& c = ps2.content;
    uint32_t               room = static_cast<uint32_t>(1027 - 1 - O96_Offset_Width(seg_id));
    for (uint32_t start = 0; start < c.length;) {
        uint32_t end = start + room < c.length ? start + room : c.length;
        for (bool cut = true; cut;) {
            cut = false;
            for (const Pass_On_Entry& e : ps2.pass_on)
                if (e.location >= start && e.location < end && e.location + e.span > end && e.location > start) {
                    end = e.location;
                    cut = true;
                }
        }
        O96_End_Record();
        O96_Put_Content(seg_id, c.address + start);
        O96_Put_Data(c.data + start, static_cast<int>(end - start));
        for (const Pass_On_Entry& e : ps2.pass_on) {
            if (e.location < start || e.location >= end) continue;
            uint16_t location = static_cast<uint16_t>(e.location - start);
            if (e.fixup2) {
                O96_Put_Fixup2(location, e.type_byte);
                O96_Put_Expr(e.tree);
            } else {
                O96_Put_Fixup(e.type_byte, static_cast<uint16_t>(location | e.flags), e.target, e.addend);
            }
        }
        start = end;
    }
}

void Clear_Passed_On() {
    for (Pass_On_Entry& e : ps2.pass_on) EXP_Free(e.tree);
    ps2.pass_on.clear();
}

void Write_Data() {
    if (!ps2.content_pending) return;
    ps2.content_pending = false;
    const PS2_Content_Rec& c = ps2.content;
    uint8_t                id = c.seg_id;
    uint8_t                out = O96_Pass2_Seg_Id((id & SEG_RELOCATABLE) != 0 ? static_cast<uint8_t>(id & SEG_TYPE_MASK) : id);
    if (ps2.pass_on.empty()) {
        // contiguous contents of one segment continue one output record
        O96_Put_Content(out, c.address);
        O96_Put_Data(c.data, static_cast<int>(c.length));
        return;
    }
    Write_Passed_On(out);
    Clear_Passed_On();
}

void Write_When_Done() {
    uint8_t next = O96_Record_Type();
    if (next != REC_FIXUP && next != REC_FIXUP2) Write_Data();
}

void Process_Content() {
    const O96_Content_Rec* r = O96_Get_Content();
    PS2_Content_Rec&       c = ps2.content;
    c.seg_id = r->seg_id;
    c.offset = r->offset;
    c.length = r->length;
    memcpy(c.data, r->data, r->length);
    c.address = r->offset;
    Code2high(&c.seg_id, &c.address);
    if ((c.seg_id & SEG_RELOCATABLE) != 0) c.address += PS2_Segment_Base(c.seg_id & SEG_TYPE_MASK);
    c.last_fixup = PS2_NO_FIXUP;
    ps2.content_pending = true;
    Write_When_Done();
}

void Need_Content(const char* operation) {
    if (!ps2.content_pending) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, operation);
}

void Process_Fixup() {
    Need_Content("Fixup without content");
    if (PS2_Process_Fixup()) Write_When_Done();
}

void Process_Fixup2() {
    Need_Content("Fixup2 without content");
    PS2_Process_Fixup2();
    Write_When_Done();
}

void Process_Line_Num() {
    const INV_Settings_Rec& set = INV_Settings();
    const O96_Line_Num_Rec* r;
    do {
        r = O96_Get_Line_Num();
        uint8_t  seg = r->seg_id;
        uint32_t offset = r->offset;
        Code2high(&seg, &offset);
        Relocate_Address(&seg, &offset);
        if (!set.purge_lines) O96_Put_Line_Num(seg, offset, r->line);
        if (set.list_lines) SYL_Line(seg, offset, r->line);
    } while (!r->ended);
}

// A file number the module has not named yet cannot be mapped to the output's table.
int Mapped_File(uint16_t file) {
    if (file >= ps2.src_map_count) SYS_Fatal(MSG_F218, File_Name());
    return ps2.src_map[file];
}

void Process_Line_Num2() {
    const INV_Settings_Rec& set = INV_Settings();
    bool                    v8 = set.output_version >= 8;
    const O96_Line_Num_Rec* r;
    do {
        r = O96_Get_Line_Num2();
        uint8_t  seg = r->seg_id;
        uint32_t offset = r->offset;
        int      file = Mapped_File(r->file);
        Code2high(&seg, &offset);
        Relocate_Address(&seg, &offset);
        if (!set.purge_lines) {
            if (v8) O96_Put_Line_Num2(seg, static_cast<uint16_t>(file), offset, r->line);
            else O96_Put_Line_Num(seg, offset, r->line);
        }
        if (!set.list_lines) continue;
        if (v8) SYL_Line_File(seg, file, offset, r->line);
        else SYL_Line(seg, offset, r->line);
    } while (!r->ended);
}

void Map_Src_File(int index) {
    if (ps2.src_map_count == ps2.src_map_room) {
        ps2.src_map_room += 10;
        ps2.src_map = static_cast<int*>(MEM_Realloc(ps2.src_map, ps2.src_map_room * static_cast<int32_t>(sizeof(int))));
    }
    ps2.src_map[ps2.src_map_count++] = index;
}

void Process_Src_File() {
    const O96_Src_File_Rec* r = O96_Get_Src_File();
    int                     before = PS2_Src_File_Count();
    int                     index = PS2_Add_Src_File(r->name);
    Map_Src_File(index);
    // a name is written once for the whole output, when it is first met
    if (index == before && !INV_Settings().purge_lines && INV_Settings().output_version >= 8) O96_Put_Src_File(r->name);
}

// The procedure's reference: an external that a public resolves becomes that public's segment
// and address; one still unresolved gets its output number.
void Resolve_Reference(O96_Blk_Def_Rec* b, bool* external) {
    if (*external) {
        IDN_Nd* s = PS2_Ext_Map(b->ref_target);
        SYM_Set_Current(s);
        if (SYM_Is_Public(s)) {
            b->ref_offset += Symbol_Value(s);
            b->ref_target = static_cast<uint16_t>(SYM_Get_Segment_Type());
            *external = false;
        } else {
            b->ref_target = SYM_Get_Ext_Id();
        }
    } else if ((b->ref_target & SEG_RELOCATABLE) != 0) {
        uint8_t id = static_cast<uint8_t>(b->ref_target);
        Relocate_Address(&id, &b->ref_offset);
        b->ref_target = id;
    }
}

void Process_Blk_Def() {
    O96_Blk_Def_Rec b = *O96_Get_Blk_Def();
    bool            procedure = (b.flags & O96_BLK_PROCEDURE) != 0;
    bool            external = procedure && (b.flags & O96_BLK_EXTERNAL_REF) != 0;
    Code2high(&b.seg_id, &b.start);
    if (!Both_Purged()) {
        Relocate_Address(&b.seg_id, &b.start);
        if (procedure) Resolve_Reference(&b, &external);
        uint16_t type_index = 0;
        if (b.name[0] != '\0')
            type_index = BR2_Output_Index(BR3_Get_BP_Index(MOD_Record(ps2.mod.module)->type_index_offset, b.type_index));
        if (procedure)
            O96_Put_Proc_Def(b.name, b.seg_id, b.start, b.size, type_index,
                             static_cast<uint8_t>(O96_BLK_PROCEDURE | (external ? O96_BLK_EXTERNAL_REF : 0)),
                             b.ref_target, b.ref_offset, b.proc_word, b.proc_byte);
        else O96_Put_Blk_Def(b.name, b.seg_id, b.start, b.size, type_index);
    } else if (Blocks_Listed()) {
        Relocate_Address(&b.seg_id, &b.start);
    }
    if (Blocks_Listed()) SYL_Block(b.seg_id, b.start, b.name, procedure);
}

void Process_Blk_End() {
    if (!Both_Purged()) O96_Put_Blk_End();
    if (Blocks_Listed()) SYL_Block_End();
    O96_Skip_Record();
}

// A local symbol's offset becomes an address as a public's does.
void Relocate_Local(uint8_t* seg_id, uint32_t* offset, const char* name) {
    if ((*seg_id & SEG_RELOCATABLE) == 0) return;
    int t = *seg_id & SEG_TYPE_MASK;
    if (O96_Seg_Type(*seg_id)->relocates && !ITP_Offset_Address(ps2.mod.module, t, name, offset)) return;
    *seg_id = static_cast<uint8_t>(*seg_id & ~SEG_RELOCATABLE);
}

void Process_Loc_Def() {
    const INV_Settings_Rec& set = INV_Settings();
    int32_t                 type_offset = MOD_Record(ps2.mod.module)->type_index_offset;
    const O96_Symbol_Rec*   r;
    do {
        r = O96_Get_Symbol();
        uint8_t  seg = r->seg_id;
        uint32_t offset = r->offset;
        Code2high(&seg, &offset);
        Relocate_Local(&seg, &offset, r->name);
        seg = O96_Pass2_Seg_Id(seg);
        uint16_t global = BR3_Get_BP_Index(type_offset, r->type_index);
        if (!set.purge_symbols) {
            uint16_t out_index = BR2_Output_Index(global);
            O96_Put_Loc_Def(seg, offset, r->name, out_index);
        }
        if (set.list_symbols) SYL_Local(seg, global, offset, r->name);
    } while (!r->ended);
}

void Process_ModAnc() {
    const O96_ModAnc_Rec* r = O96_Get_ModAnc();
    if (!Both_Purged()) {
        O96_Put_ModAnc(r->name);
        for (int k = 0; k < r->count; ++k) {
            uint8_t  seg = r->entries[k].seg_id;
            uint32_t start = r->entries[k].start;
            Code2high(&seg, &start);
            O96_Put_ModAnc_Entry(O96_Pass2_Seg_Id(seg), start, r->entries[k].size);
        }
    }
    if (Blocks_Listed()) SYL_Module(r->name);
}

void Check_Attributes(IDN_Nd* symbol, uint8_t seg_id, uint16_t type_index) {
    uint16_t global = BR3_Get_BP_Index(MOD_Record(ps2.mod.module)->type_index_offset, type_index);
    SYM_Set_Current(symbol);
    if (SYM_Attributes_Match(seg_id & SEG_TYPE_MASK, global)) return;
    SYM_Set_Current(symbol);
    IDN_Nd* definer = SYM_Get_Module();
    SYS_Warning(MSG_W1, symbol->name, MOD_File_Of(definer)->name, definer->name, File_Name(), Module_Name());
}

void Add_External(IDN_Nd* symbol, uint8_t seg_id, uint16_t type_index) {
    if (INV_Settings().TYPECHECK) Check_Attributes(symbol, seg_id, type_index);
    if (ps2.ext_count >= ps2.ext_room) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "External map full");
    ps2.ext_map[ps2.ext_count++] = symbol;
    SYM_Set_Current(symbol);
}

// Pass 1 met the same Ext_Def entries in the same order and kept their symbols: taking the entry
// from there spares a lookup of every external name. The cross-reference numbers by the lookup,
// so it always looks up.
IDN_Nd* Known_External(const char* name) {
    if (!ps2.ext_start_known || INV_Settings().IXREF) return nullptr;
    // the symbols of a big link lie all over memory: the one a few entries on is asked for now
    if (IDN_Nd* later = PS1_Ext_Ref(ps2.ext_start + ps2.ext_count + 4)) UTL_Prefetch(later, IDN_NODE_SPAN);
    IDN_Nd* known = PS1_Ext_Ref(ps2.ext_start + ps2.ext_count);
    return known != nullptr && strcmp(known->name, name) == 0 ? known : nullptr;
}

void Process_Pub_Ext(bool is_public) {
    if (is_public && !INV_Settings().IXREF) {
        O96_Skip_Record();
        return;
    }
    for (;;) {
        const O96_Symbol_Rec* r = O96_Get_Symbol();
        bool                  ended = r->ended;
        // pass 1 took only the absolute publics of a PUBLICSONLY file
        if (is_public && ps2.publics_only && (r->seg_id & SEG_RELOCATABLE) != 0) {
            if (!ended) O96_Skip_Record();
            return;
        }
        IDN_Name name = SYM_Fold(r->name);
        IDN_Nd*  symbol = is_public ? nullptr : Known_External(name.text);
        if (symbol == nullptr) symbol = Find_Symbol(name.text);
        if (INV_Settings().IXREF) Write_Ixref(is_public);
        if (!is_public) Add_External(symbol, r->seg_id, r->type_index);
        if (ended) return;
    }
}

void Process_Pub_Def() { Process_Pub_Ext(true); }
void Process_Ext_Def() { Process_Pub_Ext(false); }

// A relocatable public of a PUBLICSONLY file never reached the symbol table, so it is left
// before its name is looked up.
void Process_Pub2() {
    const O96_Pub2_Def_Rec* r = O96_Get_Pub2_Def();
    if (ps2.publics_only && (r->seg_id & SEG_RELOCATABLE) != 0) return;
    IDN_Nd*   symbol = Find_Symbol(SYM_Fold(r->name).text);
    EXP_Node* tree = SYM_Record(symbol)->expr;
    if (tree != nullptr && !is_solved(tree)) SYS_Warning(MSG_W26, symbol->name, File_Name(), Module_Name());
    SYM_Set_Current(symbol);
    if (INV_Settings().IXREF) Write_Ixref(true);
}

void Skip() { O96_Skip_Record(); }

struct Record_Row {
    uint8_t        type;
    Record_Handler handler;
};
const Record_Row record_rows[] = {
    {REC_CONTENT, Process_Content},   {REC_FIXUP, Process_Fixup},        {REC_FIXUP2, Process_Fixup2},
    {REC_LINE_NUM, Process_Line_Num}, {REC_LINE_NUM2, Process_Line_Num2}, {REC_SRC_FILE, Process_Src_File},
    {REC_BLK_DEF, Process_Blk_Def},   {REC_BLK_END, Process_Blk_End},    {REC_LOC_DEF, Process_Loc_Def},
    {REC_MODANC, Process_ModAnc},     {REC_PUB_DEF, Process_Pub_Def},    {REC_EXT_DEF, Process_Ext_Def},
    {REC_PUB2_DEF, Process_Pub2},
};

struct Handler_Table {
    Record_Handler by_type[REC_LAST + 1];
};
Handler_Table Make_Handler_Table() {
    Handler_Table t{};
    for (Record_Handler& h : t.by_type) h = Skip;
    for (const Record_Row& row : record_rows) t.by_type[row.type] = row.handler;
    return t;
}
const Handler_Table handlers = Make_Handler_Table();

Record_Handler Handler_Of(uint8_t type) { return type <= REC_LAST ? handlers.by_type[type] : Skip; }

bool At_Module_End() { return O96_Record_Type() == REC_MOD_END || O96_Record_Type() == REC_EOF; }

void Record_Loop() {
    while (!At_Module_End()) Handler_Of(O96_Record_Type())();
    Write_Data();
}

// Only the publics of a PUBLICSONLY module count (pass 1 recorded no expression of its Fixup2
// entries either).
void Publics_Only_Loop() {
    while (!At_Module_End()) {
        uint8_t type = O96_Record_Type();
        if (type == REC_PUB_DEF) Process_Pub_Def();
        else if (type == REC_PUB2_DEF) Process_Pub2();
        else O96_Skip_Record();
    }
}

// The ancestor names the module's segments: code first, then the types in the order a reader
// of the output expects them. Versions below 8 have room for the first seven types (those of
// version 6), version 4 for four entries, and no two of one mark (the segment type table's, of
// the type as the version writes it); an entry the record cannot take is left out rather than
// ending the link.
void Write_Ancestor(const char* name) {
    static const uint8_t types[O96_ANCESTOR_MAX] = {
        SEG_CODE, SEG_DATA, SEG_REG, SEG_OVRLY, SEG_CONST, SEG_FARDATA, SEG_FARCONST,
        SEG_REG_V8, SEG_OVERLAY, SEG_DATA_V8, SEG_FARDATA_V8, SEG_CONST_V8, SEG_CONST_V8 + 1,
        SEG_CONST_V8 + 2, SEG_CONST_V8 + 3, SEG_CONST_V8 + 4, SEG_FARCONST_V8, SEG_FARCONST_V8 + 1,
        SEG_FARCONST_V8 + 2, SEG_FARCONST_V8 + 3, SEG_FARCONST_V8 + 4, SEG_ODATA, SEG_OFARDATA,
        SEG_HEAP, SEG_FARHEAP, SEG_STACK_OWN};
    uint8_t  version = INV_Settings().output_version;
    int      count = version < 8 ? O96_ANCESTOR_OLD_MAX : O96_ANCESTOR_MAX;
    int      room = O96_Ancestor_Room(version);
    uint32_t marks = 0;
    O96_Put_ModAnc(name);
    for (int k = 0, written = 0; k < count && written < room; ++k) {
        uint8_t            t = k == 0 ? static_cast<uint8_t>(MDL_Code_Seg_Type()) : types[k];
        const MOD_Seg_Rec* seg = Module_Segment(t);
        if (seg->size == 0 || (seg->seg_id & SEG_TYPE_MASK) != t) continue;
        uint32_t mark = 1u << O96_Seg_Type(O96_Written_Seg_Id(t, version))->ancestor_mark;
        if (version < 8 && (marks & mark) != 0) continue;
        marks |= mark;
        O96_Put_ModAnc_Entry(O96_Pass2_Seg_Id(t), seg->base, seg->size);
        ++written;
    }
}

void Start_Module(const char* name) {
    if (!ps2.publics_only) {
        ps2.mod.version = static_cast<uint8_t>(ps2.translator & 0x1E);
        // a module this linker wrote carries its own ancestors, copied with its records
        if ((ps2.translator & 1) == 0) {
            if (!Both_Purged()) Write_Ancestor(name);
            if (Blocks_Listed()) SYL_Module(name);
        }
    }
    if (INV_Settings().IXREF) {
        if (!IDN_Lookup(name, IDN_MODULE)) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Unexpected not finding module");
        ps2.module_number = IDN_Number();
    }
    ps2.src_map_count = 0;
}

void Set_Overlay() {
    const INV_Settings_Rec& set = INV_Settings();
    PS2_Overlay_Rec&        ov = ps2.mod.overlay;
    ov = PS2_Overlay_Rec{};
    if (!set.REGOVERLAY && !set.DATAOVERLAY) return;
    ov.seg_type = set.REGOVERLAY ? SEG_OVRLY : (MDL_Far_Data() ? SEG_OFARDATA : SEG_ODATA);
    const MOD_Seg_Rec* seg = Module_Segment(ov.seg_type);
    if (seg->size == 0 || (seg->seg_id & SEG_TYPE_MASK) != ov.seg_type) return;
    ov.present = true;
    ov.start = static_cast<uint16_t>(seg->base);
    ov.end = static_cast<uint16_t>(seg->base + seg->size - 1);
}

// Passes over modules that pass 1 did not include until the module's own header is current.
// Records of the free class before and between modules are passed over, as pass 1 does.
IDN_Name Find_Header(IDN_Nd* module) {
    for (;;) {
        O96_Skip_Free_Records();
        if (O96_Record_Type() != REC_MOD_HDR) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Module not found again");
        const O96_Mod_Hdr_Rec* hdr = O96_Get_Mod_Hdr();
        IDN_Name               name = IDN_Upper(hdr->name);
        ps2.translator = hdr->translator;
        if (strcmp(name.text, module->name) == 0) return name;
        O96_Skip_Module();
    }
}

void Process_Module(IDN_Nd* module) {
    ps2.ext_count = 0;
    ps2.ext_start_known = PS1_Module_Ext_Start(module, &ps2.ext_start);
    ps2.mod.module = module;
    IDN_Name name = Find_Header(module);
    if (ps2.publics_only) {
        Start_Module(name.text);
        Publics_Only_Loop();
    } else {
        Set_Overlay();
        Start_Module(name.text);
        Record_Loop();
    }
    O96_Skip_Module();
}

void Walk_Included(IDN_Nd* file, bool library) {
    for (IDN_Nd* m = MOD_First_Of(file); m != nullptr; m = MOD_Next_Of(m)) {
        MOD_Set_Current(m);
        if (MOD_Get_Status() != MOD_STATUS_INCLUDED) continue;
        if (library) O96_Seek_Record(static_cast<uint32_t>(MOD_Record(m)->file_pos), REC_MOD_HDR);
        Process_Module(m);
    }
}

bool Has_Included(IDN_Nd* file) {
    for (IDN_Nd* m = MOD_First_Of(file); m != nullptr; m = MOD_Next_Of(m)) {
        MOD_Set_Current(m);
        if (MOD_Get_Status() == MOD_STATUS_INCLUDED) return true;
    }
    return false;
}

void Free_State() {
    Clear_Passed_On();
    for (int k = 0; k < ps2.src_file_count; ++k) MEM_Free(ps2.src_files[k]);
    MEM_Free(ps2.src_files);
    MEM_Free(ps2.src_map);
    MEM_Free(ps2.ext_map);
    MEM_Free(ps2.resolved);
}

void Conclude_Ixref() {
    IDN_Nd* pseudo = ALC_Pseudo_File();
    if (INV_Settings().ABSSTACK && pseudo != nullptr) {
        for (IDN_Nd* m = MOD_First_Of(pseudo); m != nullptr; m = MOD_Next_Of(m)) {
            if (!IDN_Lookup(m->name, IDN_MODULE)) continue;
            ps2.module_number = IDN_Number();
            for (IDN_Nd* s = MOD_Record(m)->pub_list; s != nullptr && s->kind == IDN_SYMBOL; s = SYM_Record(s)->next) {
                if (IDN_Lookup(s->name, IDN_SYMBOL)) Write_Ixref(true);
            }
        }
    }
    FILE* work = ps2.work;
    ps2.work = nullptr;
    IOM_Close(work);
}
}  // namespace

// As in the writer: the work file's stream is gone from the state before its close can fail.
void PS2_Initialize() {
    FILE* work = ps2.work;
    Free_State();
    ps2 = PS2_State{};
    IOM_Close(work);
}

void PS2_Init() {
    int32_t room = PS1_Max_Module_Ext() > 0 ? PS1_Max_Module_Ext() : 1;
    MEM_Free(ps2.ext_map);
    ps2.ext_map = MEM_New_Array<IDN_Nd*>(room);
    ps2.ext_room = room;
    if (INV_Settings().IXREF) {
        IDN_Number_All();
        ps2.ixref_count = 0;
        ps2.work = IOM_Open_Write_Bin(":WORK:");
    }
    ps2.mod.wsr = IDN_Lookup("?WSR", IDN_SYMBOL) ? IDN_Current() : nullptr;
}

void PS2_Process_File(IDN_Nd* file) {
    // a library that pass 1 took nothing from is not opened again (it may not even be readable)
    if (!Has_Included(file)) return;
    FIL_Set_Current(file);
    ps2.publics_only = FIL_Get_Sub_Type() == FIL_SUB_PUBLICSONLY;
    ps2.mod.file = file;
    // kept in the state: a fatal message may end the run while the file is open
    MEM_Free(ps2.resolved);
    ps2.resolved = LIB_Find_File(file->name);
    O96_Open_Input(ps2.resolved);
    O96_Skip_Free_Records();
    uint8_t first = O96_Record_Type();
    if (first == REC_MOD_HDR) {
        Walk_Included(file, false);
    } else if (first == REC_LIB_HDR) {
        O96_Skip_Record();
        Walk_Included(file, true);
    }
    O96_Close_Input();
}

void PS2_Conclude() {
    const INV_Settings_Rec& set = INV_Settings();
    if (set.list_publics || set.list_symbols || set.list_lines) SYL_Conclude();
    if (set.IXREF && ps2.work != nullptr) Conclude_Ixref();
}

void PS2_Pass2() {
    PS2_Init();
    IDN_Nd* pseudo = ALC_Pseudo_File();
    FIL_First();
    for (IDN_Nd* f = FIL_Get_Current(); f != nullptr; f = FIL_Record(f)->next) {
        if (f != pseudo && FIL_Record(f)->sub_type != FIL_SUB_DUMMY) PS2_Process_File(f);
    }
    PS2_Conclude();
}

PS2_Content_Rec&      PS2_Content() { return ps2.content; }
const PS2_Module_Rec& PS2_Module() { return ps2.mod; }

IDN_Nd* PS2_Ext_Map(uint16_t index) {
    if (index >= ps2.ext_count) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "External not in the map");
    return ps2.ext_map[index];
}

uint32_t PS2_Segment_Base(int seg_type) { return Module_Segment(seg_type)->base; }

const PS1_Fixup2_Expr* PS2_Next_Fixup2() {
    if (ps2.fixup2_cursor >= PS1_Fixup2_Count()) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Fixup2 expression missing");
    const PS1_Fixup2_Expr* x = &PS1_Fixup2(ps2.fixup2_cursor++);
    if (x->module != ps2.mod.module) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Fixup2 expression out of step");
    return x;
}

void PS2_Pass_On_Fixup(uint8_t fixup_byte, uint16_t location_word, uint16_t target, uint32_t addend) {
    int kind = (fixup_byte >> 2) & 0x0F;
    ps2.pass_on.push_back({false, fixup_byte, static_cast<uint16_t>(location_word & 0x1FFF),
                           static_cast<uint16_t>(location_word & 0xE000), target, addend, nullptr,
                           PS2_Fixup_Kind(kind).span});
}

void PS2_Pass_On_Fixup2(uint16_t location, uint8_t kind_byte, EXP_Node* tree) {
    int kind = kind_byte >> 2;
    ps2.pass_on.push_back({true, kind_byte, location, 0, 0, 0, tree, PS2_Fixup_Kind(kind).span});
}

int PS2_Src_File_Count() { return ps2.src_file_count; }

const char* PS2_Src_File_Name(int index) {
    return index >= 0 && index < ps2.src_file_count ? ps2.src_files[index] : "";
}

int PS2_Add_Src_File(const char* name) {
    auto found = ps2.src_index.find(name);
    if (found != ps2.src_index.end()) return found->second;
    if (ps2.src_file_count == ps2.src_file_room) {
        ps2.src_file_room += 10;
        ps2.src_files = static_cast<char**>(MEM_Realloc(ps2.src_files, ps2.src_file_room * static_cast<int32_t>(sizeof(char*))));
    }
    ps2.src_files[ps2.src_file_count] = MEM_Strdup(name);
    ps2.src_index.emplace(name, ps2.src_file_count);
    return ps2.src_file_count++;
}

uint32_t PS2_Ixref_Count() { return ps2.ixref_count; }

void PS2_Pack_Ixref(uint8_t record[PS2_IXREF_REC_SIZE], uint32_t symbol, uint32_t module, bool defining) {
    uint32_t module_word = (module & 0x7FFFu) | (defining ? 0x8000u : 0u);
    uint32_t module_high = module >> 15;
    memset(record, 0, PS2_IXREF_REC_SIZE);
    for (int k = 0; k < 4; ++k) record[k] = static_cast<uint8_t>(symbol >> (8 * k));
    record[8] = static_cast<uint8_t>(module_word);
    record[9] = static_cast<uint8_t>(module_word >> 8);
    record[10] = static_cast<uint8_t>(module_high);
    record[11] = static_cast<uint8_t>(module_high >> 8);
}

void PS2_Unpack_Ixref(const uint8_t record[PS2_IXREF_REC_SIZE], uint32_t* symbol, uint32_t* module, bool* defining) {
    *symbol = 0;
    for (int k = 0; k < 4; ++k) *symbol |= static_cast<uint32_t>(record[k]) << (8 * k);
    uint32_t module_word = record[8] | static_cast<uint32_t>(record[9]) << 8;
    uint32_t module_high = record[10] | static_cast<uint32_t>(record[11]) << 8;
    *defining = (module_word & 0x8000u) != 0;
    *module = (module_word & 0x7FFFu) | module_high << 15;
}
