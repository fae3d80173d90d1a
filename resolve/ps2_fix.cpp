// ps2_fix.cpp: the fixups of pass 2: each entry's target, then its value checked for alignment
// and range and written into the content in the operand's 80C196 encoding. The arithmetic
// (PS2_Fix_Compute) knows no table; the entry readers find the target. An entry on bytes that an
// earlier entry of the same content already patched adds to what that entry wrote.
#include <cstring>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/mdl.h"
#include "omf96/o96util.h"
#include "resolve/itp.h"
#include "resolve/ps2.h"
#include "support/sys.h"

namespace {
const PS2_Fixup_Kind_Rec kinds[PS2_FIXUP_KINDS] = {
    {1, 1, false, true, 0, 255, MSG_E113},                  // 0 byte
    {1, 1, false, true, 0, 254, MSG_E113},                  // 1 odd byte
    {1, 1, false, true, 0, 15, MSG_E113},                   // 2 nibble
    {1, 1, false, true, 0xFFFFFFF0u, 239, MSG_E113},        // 3 byte 16 to 255
    {1, 1, false, true, 256, 511, MSG_E113},                // 4 byte, signed or not
    {1, 1, false, true, 128, 255, MSG_E113},                // 5 signed byte
    {1, 1, true, true, 128, 255, MSG_E112},                 // 6 short jump
    {2, 2, true, true, 1024, 2047, MSG_E112},               // 7 SJMP
    {2, 2, true, true, 1024, 2047, MSG_E112},               // 8 SCALL
    {2, 2, true, true, 32768, 65535, MSG_E112},             // 9 long jump
    {2, 2, false, true, 65535, 131070, MSG_E113},           // 10 word
    {2, 2, false, true, 65535, 131070, MSG_E113},           // 11 word address
    {3, 3, true, true, 0x800000, 0xFFFFFF, MSG_E112},       // 12 far jump
    {3, 3, false, true, 0xFFFFFF, 0x1FFFFFE, MSG_E113},     // 13 triple
    {3, 3, false, true, 0, 0xFFFFFF, MSG_E113},             // 14 far address
    {4, 4, false, false, 0, 0, 0},                          // 15 dword
    {4, 4, false, false, 0, 0, 0},                          // 16 real
    {1, 2, false, false, 0, 0, MSG_E113},                   // 17 bit number
};

void Put_Little(uint32_t v, uint8_t* op, int size) {
    for (int k = 0; k < size; ++k) op[k] = static_cast<uint8_t>(v >> (8 * k));
}

using Encoder = uint16_t (*)(uint32_t v, uint8_t* op, bool limit_bitno);

uint16_t Put_Byte(uint32_t v, uint8_t* op, bool) {
    op[0] = static_cast<uint8_t>(v);
    return 0;
}
uint16_t Put_Odd_Byte(uint32_t v, uint8_t* op, bool) {
    op[0] = static_cast<uint8_t>(v | 1);
    return 0;
}
// SJMP and SCALL keep the displacement's bits 8 to 10 in the low bits of their opcode.
uint16_t Put_Short_Jump(uint32_t v, uint8_t* op, bool) {
    op[0] = static_cast<uint8_t>(0x20 + ((v >> 8) & 7));
    op[1] = static_cast<uint8_t>(v);
    return 0;
}
uint16_t Put_Short_Call(uint32_t v, uint8_t* op, bool) {
    op[0] = static_cast<uint8_t>(0x28 + ((v >> 8) & 7));
    op[1] = static_cast<uint8_t>(v);
    return 0;
}
uint16_t Put_Word(uint32_t v, uint8_t* op, bool) {
    Put_Little(v, op, 2);
    return 0;
}
uint16_t Put_Triple(uint32_t v, uint8_t* op, bool) {
    Put_Little(v, op, 3);
    return 0;
}
uint16_t Put_Dword(uint32_t v, uint8_t* op, bool) {
    Put_Little(v, op, 4);
    return 0;
}
// A bit number above 7 moves on to a later register byte, unless LIMIT_BITNO forbids it.
uint16_t Put_Bit_Number(uint32_t v, uint8_t* op, bool limit_bitno) {
    uint16_t error = 0;
    uint32_t reg = op[1];
    if (v > 7) {
        if (limit_bitno) {
            error = MSG_E113;
        } else {
            reg += v >> 3;
            v &= 7;
            if (reg > 255) error = MSG_E113;
        }
    }
    op[0] = static_cast<uint8_t>(op[0] + (v & 7));
    op[1] = static_cast<uint8_t>(reg);
    return error;
}

const Encoder encoders[PS2_FIXUP_KINDS] = {
    Put_Byte, Put_Odd_Byte, Put_Byte, Put_Byte, Put_Byte, Put_Byte, Put_Byte, Put_Short_Jump, Put_Short_Call,
    Put_Word, Put_Word, Put_Word, Put_Triple, Put_Triple, Put_Triple, Put_Dword, Put_Dword, Put_Bit_Number,
};

// Displacements wrap within the code's address width.
uint32_t Relative_Value(const PS2_Fix_Case& c, const PS2_Fixup_Kind_Rec& k) {
    uint32_t v = c.sum - (c.operand_address + k.size);
    if (c.code_seg_type == SEG_CODE || c.code_seg_type == SEG_CODE_FAR) return O96_Sign_Extend(v, 16);
    if (c.code_seg_type == SEG_FARCODE) return O96_Sign_Extend(v, 24);
    return v;
}

bool Out_Of_Range(const PS2_Fix_Case& c, const PS2_Fixup_Kind_Rec& k, uint32_t v) {
    bool checked = k.checked && (c.version < 6 ? c.kind <= 8 : c.kind <= 14);
    if (!checked) return false;
    uint32_t extra = c.kind == 11 && c.wide_kind11 ? 0xFF0000u : 0;
    return k.limit + extra < k.bias + v;
}

const char* Content_Type_Name() { return O96_Seg_Type_Name(PS2_Content().seg_id & SEG_TYPE_MASK); }

uint32_t Operand_Address(uint16_t offset) { return PS2_Content().address + offset; }

// An entry on the operand patched last (its bytes reach the start of that operand) re-reads what
// is there. Entries below it that end before it are separate operands: translators may give the
// entries of one content record in any order.
bool Overlaps(uint16_t offset, int kind) {
    uint16_t last = PS2_Content().last_fixup;
    return last != PS2_NO_FIXUP && offset <= last && offset + PS2_Fixup_Kind(kind).span > last;
}

void Apply(int kind, uint8_t align_class, uint16_t offset, uint32_t sum) {
    PS2_Content_Rec&        c = PS2_Content();
    const INV_Settings_Rec& set = INV_Settings();
    PS2_Fix_Case            fc{kind, align_class, sum, Operand_Address(offset), PS2_Module().version,
                    MDL_Code_Seg_Type(), MDL_Is_24_Bit() && !MDL_Far_Code(), set.LIMIT_BITNO};
    uint16_t                error = PS2_Fix_Compute(fc, c.data + offset);
    c.last_fixup = offset;
    if (error != 0) SYS_Error(error, PS2_Module().file->name, PS2_Module().module->name, Content_Type_Name(), Operand_Address(offset));
}

struct Fixup_Entry {
    uint8_t  type_byte;
    uint16_t offset;
    uint16_t flags;
    uint16_t target;
    int32_t  addend;
    int      kind;
};

uint16_t Location_Word(const Fixup_Entry& e) { return static_cast<uint16_t>(e.offset | e.flags); }

// Code that CODE2HIGH moved to the top page is reached through the low 16 bits of its address.
void Code_To_Low_Half(Fixup_Entry* e) {
    if (INV_Settings().CODE2HIGH && (e->flags & 0x6000) == 0) e->flags |= 0x2000;
}

// A target that is still relative to a segment goes on as a fixup against that segment, the
// entry's addend and the offset folded together.
void Pass_On_Relative(const Fixup_Entry& e, uint8_t seg_id, uint32_t offset) {
    uint8_t type_byte = static_cast<uint8_t>(e.type_byte & 0x3F);
    PS2_Pass_On_Fixup(type_byte, static_cast<uint16_t>(e.offset | (e.flags & 0x6000) | 0x8000), seg_id,
                      static_cast<uint32_t>(e.addend) + offset);
}

void Unresolved(const Fixup_Entry& e, IDN_Nd* symbol) {
    SYS_Warning(MSG_W4, symbol->name, PS2_Module().file->name, PS2_Module().module->name, Content_Type_Name(),
                Operand_Address(e.offset));
    SYM_Set_Current(symbol);
    PS2_Pass_On_Fixup(e.type_byte, Location_Word(e), SYM_Get_Ext_Id(), static_cast<uint32_t>(e.addend));
}

// An expression that this link cannot finish goes on to the output, in the output's terms,
// where only version 8 can carry it.
void Pass_On_Expression(uint16_t location, uint8_t kind_byte, const EXP_Node* tree) {
    if (INV_Settings().output_version < 8) SYS_Fatal(MSG_F257);
    PS2_Pass_On_Fixup2(location, kind_byte, ITP_Output_Tree(tree));
}

// A public that its expression does not define yet has no external of the output to stand for
// it: the entry goes on as a Fixup2 of that expression, with the entry's addend and the part of
// the value its location flags take.
void Unsolved_Public(const Fixup_Entry& e, IDN_Nd* symbol) {
    SYS_Warning(MSG_W4, symbol->name, PS2_Module().file->name, PS2_Module().module->name, Content_Type_Name(),
                Operand_Address(e.offset));
    if (INV_Settings().output_version < 8) SYS_Fatal(MSG_F257);
    EXP_Node* tree = ITP_Output_Tree(SYM_Record(symbol)->expr);
    if (e.addend != 0) tree = EXP_New_Operator(0xA5, tree, EXP_New_Int(static_cast<uint32_t>(e.addend)));
    if ((e.flags & 0x2000) != 0) tree = EXP_New_Operator(0x97, tree, nullptr);
    else if ((e.flags & 0x4000) != 0) tree = EXP_New_Operator(0x98, tree, nullptr);
    PS2_Pass_On_Fixup2(e.offset, static_cast<uint8_t>(e.type_byte & 0x3F), tree);
}

bool Public_Target(const Fixup_Entry& e, IDN_Nd* symbol, uint32_t* target) {
    const SYM_Nd* sym = SYM_Record(symbol);
    if (PS2_Fixup_Kind(e.kind).relative) PS2_Check_Overlay_Call(symbol);
    if (sym->expr == nullptr) {
        if ((sym->seg_id & SEG_RELOCATABLE) != 0) {
            Pass_On_Relative(e, sym->seg_id, sym->value);
            return false;
        }
        *target = sym->value;
        return true;
    }
    const EXP_Value* v = EXP_Val(sym->expr);
    if (!is_solved(sym->expr)) {
        Unsolved_Public(e, symbol);
        return false;
    }
    if (v->kind == EXP_ADDRESS && (v->seg & SEG_RELOCATABLE) != 0) {
        Pass_On_Relative(e, v->seg, v->value);
        return false;
    }
    if (v->kind == EXP_FLOAT) {
        SYS_Warning(MSG_W27);
        *target = static_cast<uint32_t>(EXP_Float_To_Int(v->value));
        return true;
    }
    *target = v->value;
    return true;
}

bool External_Target(Fixup_Entry* e, uint32_t* target) {
    IDN_Nd* symbol = PS2_Ext_Map(e->target);
    SYM_Set_Current(symbol);
    int t = SYM_Get_Segment_Type();
    if (t == SEG_CODE || t == SEG_CODE_FAR) Code_To_Low_Half(e);
    SYM_Set_Current(symbol);
    if (SYM_Is_Public(symbol)) return Public_Target(*e, symbol, target);
    if (symbol == PS2_Module().wsr) {
        *target = PS2_WSR_Value(PS2_Segment_Base(SEG_OVRLY), ALC_Window_Size());
        return true;
    }
    Unresolved(*e, symbol);
    return false;
}

// Register addresses of an overlay go through the register window when a byte operand holds them.
uint32_t Windowed(int seg_type, int kind, uint32_t target) {
    if ((seg_type == SEG_OVRLY || seg_type == SEG_OVERLAY) && target >= 0x100 && kind <= 1)
        return PS2_Window_Map(target, ALC_Window_Size());
    return target;
}

bool Segment_Target(Fixup_Entry* e, uint32_t* target) {
    int t = e->target & SEG_TYPE_MASK;
    if (INV_Settings().CODE2HIGH && t == SEG_CODE) {
        t = SEG_CODE_FAR;
        Code_To_Low_Half(e);
    }
    if (t == SEG_STACK) {
        if (!ALC_Stack_Located()) {
            PS2_Pass_On_Fixup(e->type_byte, Location_Word(*e), e->target, static_cast<uint32_t>(e->addend));
            return false;
        }
        *target = ALC_Top_Of_Stack();
        return true;
    }
    uint32_t base = (e->target & SEG_RELOCATABLE) != 0 ? PS2_Segment_Base(t) : 0;
    *target = Windowed(t, e->kind, base);
    return true;
}

// Warning 26 names the first symbol the expression still waits for.
const char* Unresolved_Name(const EXP_Node* tree) {
    if (tree == nullptr) return nullptr;
    const EXP_Value* v = EXP_Val(tree);
    if (v->kind == EXP_SYMBOL) {
        IDN_Nd* s = PS1_Ext_Ref(v->sym_index);
        return s != nullptr ? s->name : nullptr;
    }
    const char* left = Unresolved_Name(tree->left);
    return left != nullptr ? left : Unresolved_Name(tree->right);
}

// The value an evaluation error left behind counts as the start of the content's own segment.
bool Fallback_Target(uint16_t location, uint8_t kind_byte, EXP_Node* tree, uint32_t* target) {
    int t = PS2_Content().seg_id & SEG_TYPE_MASK;
    if (t == SEG_STACK) {
        if (!ALC_Stack_Located()) {
            Pass_On_Expression(location, kind_byte, tree);
            return false;
        }
        *target = ALC_Top_Of_Stack();
        return true;
    }
    uint32_t base = PS2_Segment_Base(t);
    *target = t == SEG_OVRLY ? Windowed(t, kind_byte >> 2, base) : base;
    return true;
}

bool Fixup2_Target(uint16_t location, uint8_t kind_byte, EXP_Node* tree, uint32_t* target) {
    int kind = kind_byte >> 2;
    if (!is_solved(tree)) {
        const char* name = Unresolved_Name(tree);
        SYS_Warning(MSG_W26, name != nullptr ? name : "", PS2_Module().file->name, PS2_Module().module->name);
        Pass_On_Expression(location, kind_byte, tree);
        return false;
    }
    EXP_Value* v = EXP_Val(tree);
    bool       address = v->kind == EXP_ADDRESS;
    if (address && (v->seg & SEG_RELOCATABLE) != 0) {
        Pass_On_Expression(location, kind_byte, tree);  // relative to a stack that is not located
        return false;
    }
    if (v->kind == EXP_INTEGER || address) {
        if (kind == 16) {
            v->value = EXP_Int_To_Float(static_cast<int32_t>(v->value));
            v->kind = EXP_FLOAT;
        }
        *target = v->value;
        return true;
    }
    if (v->kind == EXP_FLOAT) {
        if (kind != 16) {
            v->value = static_cast<uint32_t>(EXP_Float_To_Int(v->value));
            v->kind = EXP_INTEGER;
            SYS_Warning(MSG_W27);
        }
        *target = v->value;
        return true;
    }
    return Fallback_Target(location, kind_byte, tree, target);
}

int32_t Entry_Addend(uint16_t offset, int kind, int32_t given) {
    if (!Overlaps(offset, kind)) return given;
    return PS2_Read_Operand(PS2_Content().data + offset, PS2_Fixup_Kind(kind).size);
}

}  // namespace

const PS2_Fixup_Kind_Rec& PS2_Fixup_Kind(int kind) {
    if (kind < 0 || kind >= PS2_FIXUP_KINDS) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Unexpected fixup type");
    return kinds[kind];
}

uint16_t PS2_Fix_Compute(const PS2_Fix_Case& c, uint8_t* operand) {
    static const uint32_t align_masks[4] = {0, 1, 3, 7};
    const PS2_Fixup_Kind_Rec& k = PS2_Fixup_Kind(c.kind);
    uint16_t                  pending = (c.sum & align_masks[c.align_class & 3]) != 0 ? MSG_E111 : 0;
    uint32_t                  v = k.relative ? Relative_Value(c, k) : c.sum;
    if (c.version < 6) v = O96_Sign_Extend(v, 16);
    if (Out_Of_Range(c, k, v)) pending = k.range_msg;
    uint16_t encoding_error = encoders[c.kind](v, operand, c.limit_bitno);
    return encoding_error != 0 ? encoding_error : pending;
}

uint32_t PS2_Location_Flags(uint32_t sum, uint16_t flags) {
    if ((flags & 0x2000) != 0) return sum & 0xFFFF;
    if ((flags & 0x4000) != 0) return sum >> 16;
    return sum;
}

int32_t PS2_Read_Operand(const uint8_t* operand, int size) {
    uint32_t v = 0;
    for (int k = size - 1; k >= 0; --k) v = (v << 8) | operand[k];
    return static_cast<int32_t>(O96_Sign_Extend(v, 8 * size));
}

// The window of a register address: its offset within the window, from the window's fixed start.
uint32_t PS2_Window_Map(uint32_t address, int window_size) {
    switch (window_size) {
        case 32: return address % 32 + 0xE0;
        case 64: return address % 64 + 0xC0;
        case 128: return address % 128 + 0x80;
        default: SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Invalid window size");
    }
}

uint32_t PS2_WSR_Value(uint32_t ovrly_base, int window_size) {
    if (window_size == 0 || ovrly_base < 0x100) return 0;
    switch (window_size) {
        case 32: return ovrly_base / 32 | 0x40;
        case 64: return ovrly_base / 64 | 0x20;
        case 128: return ovrly_base / 128 | 0x10;
        default: SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Invalid window size");
    }
}

bool PS2_Process_Fixup() {
    const O96_Fixup_Rec* r = O96_Get_Fixup();
    Fixup_Entry          e{r->fixup_byte, r->location, r->location_flags, r->target, r->addend, (r->fixup_byte >> 2) & 0x0F};
    bool                 ended = r->ended;
    if (Overlaps(e.offset, e.kind) && (e.type_byte & 0x40) == 0)
        SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Unexpected IMMEDIATE fixup");
    e.addend = Entry_Addend(e.offset, e.kind, e.addend);
    PS2_Content().last_fixup = e.offset;
    uint32_t target = 0;
    bool     found = (e.type_byte & 0x80) != 0 ? External_Target(&e, &target) : Segment_Target(&e, &target);
    if (found) Apply(e.kind, e.type_byte & 3, e.offset, PS2_Location_Flags(static_cast<uint32_t>(e.addend) + target, e.flags));
    return ended;
}

void PS2_Process_Fixup2() {
    const O96_Fixup2_Rec* r = O96_Get_Fixup2();
    uint16_t              offset = r->location;
    uint8_t               kind_byte = r->kind;
    int kind = kind_byte >> 2;
    if (kind >= PS2_FIXUP_KINDS) SYS_Fatal(MSG_INTERNAL_ERROR, "ps2", __LINE__, "Unexpected fixup type");
    // nothing checked a Fixup2 location against the content it patches
    if (offset + PS2_Fixup_Kind(kind).span > PS2_Content().length) SYS_Fatal(O96_MSG_PCR_OFFSET, offset);
    const PS1_Fixup2_Expr* x = PS2_Next_Fixup2();
    int32_t          addend = Entry_Addend(offset, kind, 0);
    PS2_Content().last_fixup = offset;
    uint32_t target = 0;
    if (Fixup2_Target(offset, kind_byte, x->tree, &target))
        Apply(kind, kind_byte & 3, offset, static_cast<uint32_t>(addend) + target);
}

void PS2_Check_Overlay_Call(IDN_Nd* symbol) {
    const PS2_Overlay_Rec& ov = PS2_Module().overlay;
    if (!ov.present) return;
    IDN_Nd*            definer = SYM_Module_Of(symbol);
    const MOD_Seg_Rec* seg = MOD_Get_Segment(definer, ov.seg_type);
    if (seg->size == 0 || (seg->seg_id & SEG_TYPE_MASK) != ov.seg_type) return;
    uint16_t b = static_cast<uint16_t>(seg->base);
    uint16_t last = static_cast<uint16_t>(seg->base + seg->size - 1);
    bool     overlap = (b >= ov.start && b <= ov.end) || (last >= ov.start && last <= ov.end) || (b < ov.start && last > ov.end);
    if (!overlap) return;
    SYS_Warning(MSG_W21, symbol->name, MOD_File_Of(definer)->name, definer->name, PS2_Module().file->name,
                PS2_Module().module->name);
}
