// ps1.cpp: pass 1 reads every input file once and builds the link: which modules take part, their
// segments, publics and externals (resolved against each other, attributes merged), their types
// and expressions. Its state is the hand-over to allocation, resolution and pass 2: counts, the
// stack description, and the tables of external references, expression publics, expression
// fixups and initialisation entries, each in reading order.
#include "link/ps1.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "invocation/dep.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/asg.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "print/prt.h"
#include "support/mem.h"
#include "support/sys.h"
#include "types/br.h"

namespace {
enum : int { MODE_LIST = 0, MODE_SEARCH = 1, MODE_OBJECT = 2, MODE_PUBLICS = 3 };
enum : uint8_t { LIB_INCLUDED = 1, LIB_NOT_SELECTED = 2, LIB_SELECTED = 3 };

// An external reference of a module in a PUBLICSONLY file has no entry of its own (its Ext_Def
// records are not read); such references point nowhere and stay unsolved.
constexpr uint32_t NO_EXT_REF = 0xFFFFFFFF;

static_assert(O96_NAME_MAX <= IDN_NAME_MAX, "a name read fits the table's names");

struct Ext_Start {
    const IDN_Nd* module;
    uint32_t      start;
};

struct Lib_Entry {
    uint8_t                  state;
    IDN_Nd*                  module;  // library with a module list
    uint32_t                 pos;     // searched library: the module's Mod_Hdr
    std::vector<std::string> names;   // searched library: its dictionary names, folded
};

struct PS1_State {
    bool                         main_seen = false;
    int32_t                      seg_count = 0;
    int32_t                      max_module_ext = 0;
    int32_t                      ext_total = 0;
    // where each included module's entries start in ext_refs (not for PUBLICSONLY files)
    std::unordered_map<const IDN_Nd*, uint32_t> ext_start;
    // the same in the order the modules were included, which is the order pass 2 asks in: the
    // entry after the last one asked for is looked at first (a map lookup per module misses the
    // caches in a big link)
    std::vector<Ext_Start>       ext_start_order;
    size_t                       ext_start_next = 0;
    bool                         ext_start_ordered = true;
    int32_t                      unresolved = 0;
    PS1_Stack_Rec                stack;
    PS1_User_Stack_Rec           user_stack;
    std::vector<uint32_t>        ext_refs;  // identifier references: half a pointer's size, and many
    std::vector<IDN_Nd*>         pub2_syms;
    // a plain array: the expressions it holds stay reachable until the process ends
    PS1_Fixup2_Expr*             fixup2 = nullptr;
    uint32_t                     fixup2_count = 0;
    uint32_t                     fixup2_room = 0;
    std::vector<ALC_Init_Entry>  init_entries;
    int32_t                      init_copies = 0;
    int32_t                      init_clears = 0;
    // the file and module being read
    int                          mode = MODE_OBJECT;
    std::string                  resolved_name;
    IDN_Nd*                      module = nullptr;
    IDN_Nd*                      listed = nullptr;  // the listed module being read from its library
    uint16_t                     module_ext = 0;
    bool                         module_rejected = false;
    bool                         module_wsr = false;
    bool                         windows = false;
    // the type definition being read: a fatal message in its leaves must not lose it
    BR_Branch_Nd*                open_branch = nullptr;
    bool                         concluded = false;  // the hand-over is read-only
};
PS1_State ps1;

void Check_Open(const char* operation) {
    if (ps1.concluded) SYS_Fatal(MSG_INTERNAL_ERROR, "ps1", __LINE__, operation);
}

bool Symbol_Lookup(uint32_t index, EXP_Symbol_View* view) {
    IDN_Nd* node = PS1_Ext_Ref(index);
    if (node == nullptr) return false;
    const SYM_Nd* sym = SYM_Record(node);
    view->is_public = SYM_Is_Public(node);
    view->tree = sym->expr;
    view->value = sym->value;
    view->seg = sym->seg_id;
    return true;
}

const char* File_Name() { return FIL_Get_Name(); }
const char* Module_Name() { return ps1.module != nullptr ? ps1.module->name : ""; }
void        Current_Module() { MOD_Set_Current(ps1.module); }

void Check_Model(uint8_t seg_id) {
    if (!MDL_Segment_Type_Allowed(seg_id & SEG_TYPE_MASK))
        SYS_Fatal(MSG_F253, File_Name(), Module_Name(), O96_Seg_Type_Name(seg_id));
}

// CODE2HIGH turns code of 2-byte offsets into code of 4-byte offsets in the top 64K page; an
// absolute segment's base (address not null) moves with it, a symbol's offset does not.
uint8_t Entry_Seg_Id(uint8_t seg_id, uint32_t* address = nullptr) {
    uint8_t id = INV_Settings().CODE2HIGH ? O96_Code_To_Top_Page(seg_id, address) : seg_id;
    Check_Model(id);
    return id;
}

uint16_t Map_Type(uint16_t local_index) {
    return BR3_Get_BP_Index(MOD_Record(ps1.module)->type_index_offset, local_index);
}

uint32_t Location_Value(int width, uint16_t location) {
    const O96_Content_Rec* c = O96_Content();
    uint32_t               v = 0;
    for (int k = width - 1; k >= 0; --k) {
        uint32_t at = static_cast<uint32_t>(location) + static_cast<uint32_t>(k);
        v = (v << 8) | (c != nullptr && at < c->length ? c->data[at] : 0u);
    }
    return v;
}

// Builds one expression from its postfix items. In a fixup, the location items stand for the
// value the translator stored at the fixup location.
EXP_Node* Build_Expression(const O96_Expr_Item* items, int count, bool fixup, uint16_t location) {
    EXP_Clear_Stack();
    for (int k = 0; k < count; ++k) {
        uint8_t  code = items[k].code;
        uint32_t value = items[k].value;
        if (code <= 127) EXP_Push_Int(code);
        else if (code == 129) EXP_Push_Int(value & 0xFF);
        else if (code == 130) EXP_Push_Int(value & 0xFFFF);
        else if (code == 131) EXP_Push_Int(value & 0xFFFFFF);
        else if (code == 132) EXP_Push_Int(value);
        else if (code == 133) EXP_Push_Float(value);
        else if (code == 134) EXP_Push_Reloc(value & 0xFFFFFF, static_cast<uint8_t>(value >> 24));
        else if (code == 192 || code == 193)
            EXP_Push_Symbol(ps1.mode == MODE_PUBLICS ? NO_EXT_REF : static_cast<uint32_t>(ps1.ext_total) + value);
        else if (code >= 144 && code <= 191) EXP_Apply_Operator(code, false);
        else if (code == 194) EXP_Apply_Operator(static_cast<uint8_t>(value), true);
        else if (code == 208 && fixup) continue;
        else if (code >= 209 && code <= 212 && fixup) EXP_Push_Int(Location_Value(code - 208, location));
        else SYS_Error(MSG_E118);
    }
    return EXP_Pop();
}

// Warning 3 names the module that already defines the symbol and its file.
void Multiple_Definition(const char* name) {
    IDN_Nd* definer = SYM_Get_Module();
    SYS_Warning(MSG_W3, name, MOD_File_Of(definer)->name, definer->name, File_Name(), Module_Name());
}

void Process_Typ_Def() {
    int32_t offset = MOD_Record(ps1.module)->type_index_offset;
    while (O96_Record_Type() == REC_TYP_DEF) {
        BR_Branch_Nd* branch = BR1_New_Branch();
        ps1.open_branch = branch;
        for (;;) {
            const O96_Leaf_Rec* leaf = O96_Get_Leaf();
            uint8_t             lb = leaf->leaf_byte;
            // old output versions have no leaves of their own for these kinds
            if (INV_Settings().output_version < 8) {
                if (lb == LEAF_VPL_PROCEDURE || lb == LEAF_FPL_PROCEDURE) lb = LEAF_PROCEDURE;
                else if (lb == LEAF_POINTER) lb = LEAF_SCALAR;
            }
            BR0_Add_Leaf(branch, lb, leaf->value, leaf->text);
            MEM_Free(leaf->text);
            if ((leaf->leaf_byte & LEAF_CODE_MASK) == LEAF_EOB) break;
        }
        ps1.open_branch = nullptr;
        BR3_Update_Branch(branch, offset);
        bool     found = false;
        uint16_t global = BR1_Lookup_Add(branch, &found);
        if (found) BR1_Free_Branch(branch);
        BR3_Add_BP_Index(global);
    }
}

void Stack_Segment(uint8_t seg_id, uint32_t second, uint32_t size) {
    PS1_Stack_Rec& st = ps1.stack;
    bool           relocatable = (seg_id & SEG_RELOCATABLE) != 0;
    if (st.size == 0) {
        st.type_byte = seg_id;
        st.size = size;
        if (!relocatable) st.base = second;
    } else if (relocatable && (st.type_byte & SEG_RELOCATABLE) != 0) {
        st.size += size;
    } else {
        SYS_Error(MSG_E105, File_Name(), Module_Name());
    }
}

void User_Stack_Segment(uint8_t seg_id, uint32_t second, uint32_t size) {
    if (ps1.user_stack.present) {
        SYS_Error(MSG_E127);
        return;
    }
    ps1.user_stack = PS1_User_Stack_Rec{true, seg_id, second, size, ps1.module};
}

void One_Seg_Def(const O96_Seg_Def_Rec* e) {
    uint32_t second = e->align_or_base;
    uint8_t  id = Entry_Seg_Id(e->seg_id, &second);
    if (e->size == 0) return;
    int type = id & SEG_TYPE_MASK;
    if (type == SEG_STACK) return Stack_Segment(id, second, e->size);
    if (type == SEG_STACK_OWN) return User_Stack_Segment(id, second, e->size);
    if ((id & SEG_RELOCATABLE) != 0) {
        Current_Module();
        if (MOD_Has_Segment(type)) SYS_Fatal(MSG_F218, File_Name());
        MOD_Set_Rel(id, static_cast<uint8_t>(second), e->size);
    } else {
        ASG_Add(id, second, e->size, ps1.module);
    }
    ++ps1.seg_count;
}

void Process_Seg_Def() {
    while (O96_Record_Type() == REC_SEG_DEF) {
        const O96_Seg_Def_Rec* e;
        do {
            e = O96_Get_Seg_Def();
            One_Seg_Def(e);
        } while (!e->ended);
    }
}

void One_Pub_Def(const O96_Symbol_Rec* e) {
    IDN_Name name = SYM_Fold(e->name);
    uint8_t  id = Entry_Seg_Id(e->seg_id);
    if (ps1.mode == MODE_PUBLICS && (id & SEG_RELOCATABLE) != 0) return;
    uint16_t type = Map_Type(e->type_index);
    if (!SYM_Add(name.text, SYM_LIST_PUB)) {
        SYM_Set_Pub_Info(id, type, e->offset);
    } else if (SYM_Is_Public(SYM_Get_Current())) {
        Multiple_Definition(name.text);
    } else {
        --ps1.unresolved;
        SYM_Merge_Attributes(true, id, type);
        SYM_Transfer_Node();
        SYM_Set_Public();
        SYM_Set_Base(e->offset);
    }
}

// The name of the entry that many entries ahead in the symbol record, folded as its lookup is.
bool Name_Ahead(int ahead, IDN_Name* name) {
    if (!O96_Peek_Symbol_Name(ahead, name->text)) return false;
    SYM_Fold_In_Place(name);
    return true;
}

// The entries of the symbol records of one kind; the names ahead of each are asked for before it
// is worked on.
void Read_Symbols(uint8_t record, void (*one_entry)(const O96_Symbol_Rec* e)) {
    while (O96_Record_Type() == record) {
        const O96_Symbol_Rec* e;
        int                   entry = 0;
        do {
            e = O96_Get_Symbol();
            if (!e->ended) IDN_Look_Ahead(entry, IDN_SYMBOL, Name_Ahead);
            one_entry(e);
            ++entry;
        } while (!e->ended);
    }
}

void Process_Pub_Def() { Read_Symbols(REC_PUB_DEF, One_Pub_Def); }

// True when the expression names an external or a relocatable address of its own module: a
// PUBLICSONLY file brings neither, so a public defined by such an expression is no absolute one.
bool Refers_To_Module(const O96_Expr_Item* items, int count) {
    for (int k = 0; k < count; ++k) {
        if (items[k].code == 192 || items[k].code == 193) return true;
        if (items[k].code == 134 && ((items[k].value >> 24) & SEG_RELOCATABLE) != 0) return true;
    }
    return false;
}

void Process_Pub2_Def() {
    while (O96_Record_Type() == REC_PUB2_DEF) {
        const O96_Pub2_Def_Rec* e = O96_Get_Pub2_Def();
        IDN_Name                name = SYM_Fold(e->name);
        uint8_t                 id = Entry_Seg_Id(e->seg_id);
        if (ps1.mode == MODE_PUBLICS && ((id & SEG_RELOCATABLE) != 0 || Refers_To_Module(e->items, e->count)))
            continue;
        uint16_t type = Map_Type(e->type_index);
        if (!SYM_Add(name.text, SYM_LIST_PUB)) {
            SYM_Set_Pub2_Info(id, type, Build_Expression(e->items, e->count, false, 0));
        } else if (SYM_Is_Public(SYM_Get_Current())) {
            Multiple_Definition(name.text);
        } else {
            --ps1.unresolved;
            EXP_Node* tree = Build_Expression(e->items, e->count, false, 0);
            SYM_Merge_Attributes(true, id, type);
            SYM_Transfer_Node();
            SYM_Set_Public();
            SYM_Set_Node(tree);
        }
        ps1.pub2_syms.push_back(SYM_Get_Current());
    }
}

void One_Ext_Def(const O96_Symbol_Rec* e) {
    IDN_Name name = SYM_Fold(e->name);
    uint8_t  id = Entry_Seg_Id(e->seg_id);
    uint16_t type = Map_Type(e->type_index);
    if (strcmp(name.text, "?WSR") == 0) ps1.module_wsr = true;
    if (SYM_Add(name.text, SYM_LIST_EXT)) {
        SYM_Merge_Attributes(false, id, type);
    } else {
        ++ps1.unresolved;
        SYM_Set_Ext_Info(id, type);
    }
    ++ps1.module_ext;
    ps1.ext_refs.push_back(SYM_Get_Current()->ref);
}

void Process_Ext_Def() { Read_Symbols(REC_EXT_DEF, One_Ext_Def); }

MOD_Seg_Rec* Init_Segment(uint8_t seg_id) {
    if ((seg_id & SEG_RELOCATABLE) == 0) return nullptr;
    return MOD_Get_Segment(ps1.module, seg_id & SEG_TYPE_MASK);
}

void One_Init_Def(const O96_Init_Def_Rec* e) {
    ALC_Init_Entry entry{};
    entry.kind = e->kind;
    entry.dst_seg_byte = e->dest_seg_id;
    entry.dst_seg = Init_Segment(e->dest_seg_id);
    entry.dst_addr = e->dest_offset;
    if (e->kind == O96_INIT_COPY) {
        entry.src_seg_byte = e->src_seg_id;
        entry.src_seg = Init_Segment(e->src_seg_id);
        entry.src_addr = e->src_offset;
    }
    entry.length = e->length;
    PS1_Add_Init_Entry(entry);
}

void Process_Fixup2() {
    for (;;) {
        uint8_t type = O96_Record_Type();
        if (type == REC_FIXUP2) {
            const O96_Fixup2_Rec* e = O96_Get_Fixup2();
            PS1_Add_Fixup2(ps1.module, Build_Expression(e->items, e->count, true, e->location));
        } else if (type == REC_INIT_DEF) {
            const O96_Init_Def_Rec* e;
            do {
                e = O96_Get_Init_Def();
                One_Init_Def(e);
            } while (!e->ended);
        } else {
            return;
        }
    }
}

void Process_Mod_End() {
    const O96_Mod_End_Rec* e = O96_Get_Mod_End();
    if (ps1.mode != MODE_PUBLICS) {
        if (!ps1.main_seen) ps1.main_seen = e->main_flag == 1;
        else if (e->main_flag == 1) SYS_Warning(MSG_W6, File_Name(), Module_Name());
    }
    if (e->error_flag == 1) SYS_Error(MSG_E102, File_Name(), Module_Name());
}

void Include_Module(const O96_Mod_Hdr_Rec* hdr) {
    MOD_Set_Status(MOD_STATUS_INCLUDED);
    if (INV_Settings().PRINT) {
        PRT_Tab(3);
        PRT_printf("%s(%s)", ps1.resolved_name, MOD_Get_Name());
        PRT_Skip(2);
        if (FIL_Get_Sub_Type() == FIL_SUB_PUBLICSONLY) PRT_printf("(PUBLICSONLY)  ");
        PRT_printf("%s", hdr->date);
        PRT_New_Line();
    }
    MOD_Set_Type_Index_Offset(BR3_Map_Count());
    BR3_Start_Module();
}

void Reject_Module() {
    SYS_Warning(MSG_W5, File_Name(), MOD_Get_Name());
    O96_Skip_Module();
    ps1.module_rejected = true;
}

void Process_Mod_Hdr() {
    const O96_Mod_Hdr_Rec* hdr = O96_Get_Mod_Hdr();
    IDN_Name               name = IDN_Upper(hdr->name);
    if (strcmp(name.text, "STACK") == 0 || strcmp(name.text, "ST") == 0) SYS_Fatal(MSG_F227, File_Name(), name.text);
    bool existed;
    if (ps1.listed != nullptr && strcmp(name.text, ps1.listed->name) == 0) {
        // the module that the list names, in its own library: no namesake elsewhere stands for it
        MOD_Set_Current(ps1.listed);
        existed = true;
    } else {
        existed = MOD_Add(name.text, MOD_TYPE_MODULE);
        if (existed && !INV_Settings().UNIQUEMODS && MOD_Get_Status() != MOD_STATUS_CONTROL) {
            IDN_Force_New(true);
            MOD_Add(name.text, MOD_TYPE_MODULE);
            IDN_Force_New(false);
            existed = false;
        }
    }
    ps1.module = MOD_Get_Current();
    if (!existed) return Include_Module(hdr);
    switch (MOD_Get_Status()) {
        case MOD_STATUS_CONTROL:
            MOD_Transfer_Node();
            return Include_Module(hdr);
        case MOD_STATUS_INCLUDED: return Reject_Module();
        case MOD_STATUS_LISTED: return ps1.mode == MODE_LIST ? Include_Module(hdr) : Reject_Module();
        default: SYS_Fatal(MSG_INTERNAL_ERROR, "ps1", __LINE__, "Process_Mod_Hdr");
    }
}

void First_Scan_Types() {
    for (;;) {
        uint8_t type = O96_Record_Type();
        if (type == REC_TYP_DEF) {
            Process_Typ_Def();
        } else if (type == REC_MOD_END) {
            O96_Skip_Record();
            return;
        } else if (type == REC_EOF) {
            return;
        } else {
            O96_Skip_Record();
        }
    }
}

void Second_Scan() {
    for (;;) {
        switch (O96_Record_Type()) {
            case REC_MOD_END: Process_Mod_End(); return;
            case REC_EOF: return;
            case REC_CONTENT: O96_Get_Content(); break;
            case REC_PUB_DEF: Process_Pub_Def(); break;
            case REC_EXT_DEF:
                if (ps1.mode == MODE_PUBLICS) O96_Skip_Record();
                else Process_Ext_Def();
                break;
            case REC_SEG_DEF:
                if (ps1.mode == MODE_PUBLICS) O96_Skip_Record();
                else Process_Seg_Def();
                break;
            case REC_FIXUP2:
            case REC_INIT_DEF:
                // a PUBLICSONLY file gives its absolute publics and nothing else
                if (ps1.mode == MODE_PUBLICS) O96_Skip_Record();
                else Process_Fixup2();
                break;
            case REC_PUB2_DEF: Process_Pub2_Def(); break;
            default: O96_Skip_Record(); break;
        }
    }
}

// A module was included or rejected. True when it was included.
bool Process_Module() {
    ps1.windows = M96_Has_Upper_Regs();
    ps1.module_ext = 0;
    ps1.module_rejected = false;
    ps1.module_wsr = false;
    Process_Mod_Hdr();
    uint32_t after_header = O96_Record_Pos();
    Current_Module();
    SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
    if (!ps1.module_rejected) {
        First_Scan_Types();
        BR3_Resolve_Forward(MOD_Record(ps1.module)->type_index_offset);
        O96_Seek_After(after_header, REC_MOD_HDR);
        Second_Scan();
        Current_Module();
        if (ps1.windows && MOD_Has_Segment(SEG_OVRLY) && !ps1.module_wsr)
            SYS_Error(MSG_E115, File_Name(), Module_Name());
    }
    if (!ps1.module_rejected && ps1.mode != MODE_PUBLICS) {
        uint32_t start = static_cast<uint32_t>(ps1.ext_total);
        // a module met twice would leave the order with an entry the map no longer holds
        if (!ps1.ext_start.insert_or_assign(ps1.module, start).second) ps1.ext_start_ordered = false;
        ps1.ext_start_order.push_back(Ext_Start{ps1.module, start});
    }
    ps1.ext_total += ps1.module_ext;
    if (ps1.module_ext > ps1.max_module_ext) ps1.max_module_ext = ps1.module_ext;
    return !ps1.module_rejected;
}

void Object_File() {
    while (O96_Record_Type() != REC_EOF) {
        if (O96_Record_Type() == REC_MOD_HDR) Process_Module();
        else O96_Skip_Record();  // records of no meaning between modules
    }
}

// Positions to the library's name record; returns the module count.
uint16_t Open_Library() {
    const O96_Lib_Hdr_Rec* hdr = O96_Get_Lib_Hdr();
    uint16_t               n = hdr->module_count;
    uint32_t               names = hdr->names_pos;
    if (n > 0) O96_Seek_Record(names, REC_LIB_NAM);
    return n;
}

// The library's name and location records give the file position of each listed module. Only
// the modules of this file's own list are looked for: a namesake taken from another file (a
// library searched before, or a second module under NOUNIQUEMODS) keeps its own position.
void Locate_Listed(uint16_t n, const std::vector<IDN_Nd*>& listed) {
    std::unordered_map<std::string, IDN_Nd*> by_name;
    for (IDN_Nd* m : listed) by_name.emplace(m->name, m);
    std::vector<Lib_Entry> lib(n);
    int                    selected = 0;
    for (uint16_t i = 0; i < n && O96_Record_Type() == REC_LIB_NAM; ++i) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Nam();
        if (e->empty) break;
        auto found = by_name.find(IDN_Upper(e->name).text);
        if (found != by_name.end()) {
            lib[i].module = found->second;
            ++selected;
        }
        if (e->ended) break;
    }
    for (uint16_t i = 0; i < n && selected > 0 && O96_Record_Type() == REC_LIB_LOC; ++i) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Loc();
        if (e->empty) break;
        if (lib[i].module != nullptr) {
            MOD_Set_Current(lib[i].module);
            MOD_Set_File_Pos(static_cast<int32_t>(e->pos));
            --selected;
        }
        if (e->ended) break;
    }
}

// Every listed module must be found, also in a library that holds no module at all.
void Library_List(IDN_Nd* file) {
    uint16_t n = Open_Library();
    // the list as the invocation made it: modules that reading adds are not walked again
    std::vector<IDN_Nd*> listed;
    for (IDN_Nd* m = MOD_First_Of(file); m != nullptr; m = MOD_Next_Of(m)) listed.push_back(m);
    if (n > 0) Locate_Listed(n, listed);
    for (IDN_Nd* m : listed) {
        if (MOD_Record(m)->file_pos <= 0) SYS_Fatal(MSG_F233, File_Name(), m->name);
        O96_Seek_Record(static_cast<uint32_t>(MOD_Record(m)->file_pos), REC_MOD_HDR);
        ps1.listed = m;
        Process_Module();
        ps1.listed = nullptr;
    }
}

// The dictionary is read once: every round looks at the same names.
void Read_Dictionary(std::vector<Lib_Entry>& lib) {
    size_t i = 0;
    while (i < lib.size() && O96_Record_Type() == REC_LIB_DIC) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Dic();
        if (e->empty) break;
        if (e->name[0] == '\0') ++i;
        else lib[i].names.push_back(SYM_Fold(e->name).text);
        if (e->ended) break;
    }
}

int Select_Round(std::vector<Lib_Entry>& lib) {
    int count = 0;
    for (Lib_Entry& entry : lib) {
        if (entry.state != LIB_INCLUDED) entry.state = LIB_NOT_SELECTED;
        if (entry.state == LIB_INCLUDED) continue;
        for (const std::string& name : entry.names) {
            if (IDN_Lookup(name.c_str(), IDN_SYMBOL) && !SYM_Is_Public(IDN_Current())) {
                entry.state = LIB_SELECTED;
                ++count;
                break;
            }
        }
    }
    return count;
}

void Library_Search(IDN_Nd* file) {
    if (ps1.unresolved == 0) return;
    uint16_t n = Open_Library();
    if (n == 0) return;
    O96_Skip_Record();  // the names are not needed: the dictionary says what each module defines
    std::vector<Lib_Entry> lib(n);
    for (uint16_t i = 0; i < n && O96_Record_Type() == REC_LIB_LOC; ++i) {
        const O96_Lib_Entry_Rec* e = O96_Get_Lib_Loc();
        if (e->empty) break;
        lib[i].pos = e->pos;
        lib[i].state = LIB_NOT_SELECTED;
        if (e->ended) break;
    }
    Read_Dictionary(lib);
    int count;
    do {
        count = Select_Round(lib);
        MOD_Initialize_Control_L(file);
        for (Lib_Entry& entry : lib) {
            if (entry.state != LIB_SELECTED) continue;
            O96_Seek_Record(entry.pos, REC_MOD_HDR);
            bool included = Process_Module();
            entry.state = LIB_INCLUDED;
            if (included) {
                MOD_Set_Current(ps1.module);
                MOD_Set_File_Pos(static_cast<int32_t>(entry.pos));
            }
        }
    } while (ps1.unresolved > 0 && count > 0);
}

void Process_File() {
    IDN_Nd* file = FIL_Get_Current();
    char*   resolved = LIB_Find_File(FIL_Get_Name());
    ps1.resolved_name = resolved;
    MEM_Free(resolved);
    DEP_Note_Input(ps1.resolved_name.c_str());
    O96_Open_Input(ps1.resolved_name.c_str());
    // a file may start with records of the free class; what it is shows in the record after them
    O96_Skip_Free_Records();
    uint8_t first = O96_Record_Type();
    uint8_t sub = FIL_Get_Sub_Type();
    if (sub == FIL_SUB_LIST && first == REC_MOD_HDR) SYS_Fatal(MSG_F231, File_Name());
    if (sub == FIL_SUB_PUBLICSONLY && first == REC_LIB_HDR) SYS_Fatal(MSG_F232, File_Name());
    MOD_Initialize_Control_L(file);
    if (sub == FIL_SUB_LIST) {
        ps1.mode = MODE_LIST;
        Library_List(file);
    } else if (sub == FIL_SUB_PLAIN && first == REC_LIB_HDR) {
        FIL_Set_Type(FIL_SUB_LIST);
        ps1.mode = MODE_SEARCH;
        Library_Search(file);
    } else if (sub == FIL_SUB_PLAIN || sub == FIL_SUB_PUBLICSONLY) {
        ps1.mode = sub == FIL_SUB_PLAIN ? MODE_OBJECT : MODE_PUBLICS;
        Object_File();
    } else {
        SYS_Fatal(MSG_INTERNAL_ERROR, "ps1", __LINE__, "PS1_Pass1");
    }
    O96_Close_Input();
}
}  // namespace

void PS1_Initialize() {
    BR1_Free_Branch(ps1.open_branch);
    MEM_Free(ps1.fixup2);
    ps1 = PS1_State{};
    EXP_Set_Symbol_Lookup(Symbol_Lookup);
}

void PS1_Pass1() {
    PS1_Initialize();
    if (INV_Settings().PRINT) {
        PRT_Set_Wrap(true, 6, '-');
        PRT_printf("INPUT MODULES INCLUDED:\n");
    }
    for (FIL_First(); !FIL_At_End(); FIL_Set_Next()) Process_File();
    PS1_Conclude();
    ps1.concluded = true;
}

bool                      PS1_Main_Seen() { return ps1.main_seen; }
int32_t                   PS1_Seg_Count() { return ps1.seg_count; }
int32_t                   PS1_Max_Module_Ext() { return ps1.max_module_ext; }
int32_t                   PS1_Unresolved_Count() { return ps1.unresolved; }
const PS1_Stack_Rec&      PS1_Stack() { return ps1.stack; }
const PS1_User_Stack_Rec& PS1_User_Stack() { return ps1.user_stack; }
uint32_t                  PS1_Ext_Ref_Count() { return static_cast<uint32_t>(ps1.ext_refs.size()); }
IDN_Nd* PS1_Ext_Ref(uint32_t index) { return index < ps1.ext_refs.size() ? IDN_Node(ps1.ext_refs[index]) : nullptr; }

bool PS1_Module_Ext_Start(const IDN_Nd* module, uint32_t* start) {
    if (ps1.ext_start_ordered && ps1.ext_start_next < ps1.ext_start_order.size() &&
        ps1.ext_start_order[ps1.ext_start_next].module == module) {
        *start = ps1.ext_start_order[ps1.ext_start_next++].start;
        return true;
    }
    auto found = ps1.ext_start.find(module);
    if (found == ps1.ext_start.end()) return false;
    *start = found->second;
    return true;
}
uint32_t               PS1_Pub2_Count() { return static_cast<uint32_t>(ps1.pub2_syms.size()); }
IDN_Nd*                PS1_Pub2_Sym(uint32_t index) { return ps1.pub2_syms[index]; }
uint32_t               PS1_Fixup2_Count() { return ps1.fixup2_count; }
const PS1_Fixup2_Expr& PS1_Fixup2(uint32_t index) { return ps1.fixup2[index]; }
uint32_t               PS1_Init_Count() { return static_cast<uint32_t>(ps1.init_entries.size()); }
const ALC_Init_Entry&  PS1_Init_Entry(uint32_t index) { return ps1.init_entries[index]; }
int32_t                PS1_Init_Copy_Count() { return ps1.init_copies; }
int32_t                PS1_Init_Clear_Count() { return ps1.init_clears; }

void PS1_Add_Seg_Count(int32_t delta) {
    Check_Open("PS1_Add_Seg_Count");
    ps1.seg_count += delta;
}

void PS1_Add_Unresolved(int32_t delta) {
    Check_Open("PS1_Add_Unresolved");
    ps1.unresolved += delta;
}

void PS1_Set_Stack(const PS1_Stack_Rec& stack) {
    Check_Open("PS1_Set_Stack");
    ps1.stack = stack;
}

void PS1_Set_User_Stack(const PS1_User_Stack_Rec& user_stack) {
    Check_Open("PS1_Set_User_Stack");
    ps1.user_stack = user_stack;
}

void PS1_Add_Ext_Ref(IDN_Nd* symbol) {
    Check_Open("PS1_Add_Ext_Ref");
    ps1.ext_refs.push_back(symbol != nullptr ? symbol->ref : 0);
}

void PS1_Add_Pub2_Sym(IDN_Nd* symbol) {
    Check_Open("PS1_Add_Pub2_Sym");
    ps1.pub2_syms.push_back(symbol);
}

void PS1_Add_Fixup2(IDN_Nd* module, EXP_Node* tree) {
    Check_Open("PS1_Add_Fixup2");
    if (ps1.fixup2_count == ps1.fixup2_room) {
        ps1.fixup2_room += 100;
        ps1.fixup2 = static_cast<PS1_Fixup2_Expr*>(
            MEM_Realloc(ps1.fixup2, static_cast<int32_t>(ps1.fixup2_room * sizeof(PS1_Fixup2_Expr))));
    }
    ps1.fixup2[ps1.fixup2_count++] = PS1_Fixup2_Expr{module, tree};
}

void PS1_Add_Init_Entry(const ALC_Init_Entry& entry) {
    Check_Open("PS1_Add_Init_Entry");
    if (entry.kind == O96_INIT_COPY) ++ps1.init_copies;
    else ++ps1.init_clears;
    ps1.init_entries.push_back(entry);
}
