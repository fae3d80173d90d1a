// dis.cpp: the listing tracks the window register the way a reader of the code does: an
// immediate stored into WSR (LDB WSR,#n, LD WSR,#n, CLRB WSR, CLR WSR) sets it until the next
// routine (a public code label) begins; a window the code does not show, or whose value a fixup
// still has to fill in, is unknown and gets no comment.
#include "tools/common/dis.h"

#include <algorithm>
#include <set>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// Reads an OMF96 object file into modules of symbols, contents and fixups, and writes them out as
// an assembly listing. DIS_Read dispatches each record by type to a reader that adds to the newest
// module in the file-wide state dis. DIS_Listing then passes each module to List_Module, which
// chooses the names that apply, and List_Content decodes the bytes and writes the lines. Record
// order matters while reading: symbols and contents take the section named last, and fixups join
// the content read last. While listing, the window value is carried from one instruction to the
// next.
struct DIS_State {
    std::vector<DIS_Module>  modules;
    std::vector<std::string> externals;  // of the module being read, by external id
};
// Reset at both ends of DIS_Read, so nothing read from one file shows up in the next.
DIS_State dis;

constexpr uint8_t WSR_REGISTER = 0x14;

// Makes an unnamed module when a record comes before any module header, so the readers can always
// write to the last element.
DIS_Module& Current() {
    if (dis.modules.empty()) dis.modules.emplace_back();
    return dis.modules.back();
}

// For readers that take one entry from a record: whatever is left is skipped, so that the main
// loop goes on with the next record.
void Finish(bool ended) {
    if (!ended) O96_Skip_Record();
}

bool Far_Type(uint8_t seg_id) {
    switch (seg_id & SEG_TYPE_MASK) {
        case SEG_FARCODE: case SEG_FARDATA: case SEG_CODE_FAR: case SEG_FARHEAP: case SEG_NULL_FAR:
        case SEG_FARCONST: return true;
        default: return false;
    }
}

void Read_Mod_Hdr() {
    const O96_Mod_Hdr_Rec* h = O96_Get_Mod_Hdr();
    // Added directly instead of through Current, since every header opens a new module. External
    // ids start again with it, so the old names are cleared.
    dis.modules.emplace_back();
    dis.modules.back().name = h->name;
    dis.externals.clear();
    Finish(h->ended);
}

void Read_Seg_Def() {
    for (bool ended = false; !ended;) {
        const O96_Seg_Def_Rec* s = O96_Get_Seg_Def();
        // One relocatable segment is enough to make the whole module count as not located. An
        // absolute segment makes it wide only when it ends beyond 0x10000: base 0xFF00 with size
        // 0x100 ends exactly there and does not.
        if ((s->seg_id & SEG_RELOCATABLE) != 0) Current().located = false;
        else if (static_cast<uint64_t>(s->align_or_base) + s->size > 0x10000) Current().wide = true;
        if (Far_Type(s->seg_id)) Current().wide = true;
        ended = s->ended;
    }
}

void Read_Symbols() {
    uint8_t type = O96_Record_Type();
    for (bool ended = false; !ended;) {
        const O96_Symbol_Rec* s = O96_Get_Symbol();
        // Order alone gives an external its id: the first name read is id 0, which is how
        // Read_Fixup looks it up.
        if (type == REC_EXT_DEF) dis.externals.push_back(s->name);
        else {
            // Outside the far segments only the low 16 bits count, so an offset of 0x12080 is
            // stored as 0x2080.
            uint32_t offset = O96_Is_Far(s->seg_id) ? s->offset : s->offset & 0xFFFF;
            // The index of the section named last, or -1 while no section has been named;
            // DIS_Names_Of and List_Module both treat -1 as belonging to the module itself.
            int      section = static_cast<int>(Current().sections.size()) - 1;
            Current().symbols.push_back(DIS_Symbol{s->name, s->seg_id, offset, type == REC_PUB_DEF, section});
        }
        ended = s->ended;
    }
}

void Read_Content() {
    const O96_Content_Rec* c = O96_Get_Content();
    // The bytes are copied into the module, which is listed only after the input has been closed.
    DIS_Content content{c->seg_id, c->offset, std::vector<uint8_t>(c->data, c->data + c->length), {},
                        static_cast<int>(Current().sections.size()) - 1};
    Current().contents.push_back(content);
    Finish(c->ended);
}

struct Kind_Name {
    int         kind;
    const char* name;
};
const Kind_Name kind_names[] = {
    {0, "byte"},  {1, "odd byte"}, {5, "sbyte"},  {6, "rel8"},    {7, "sjmp"},   {8, "scall"},
    {9, "rel16"}, {10, "word"},    {12, "rel24"}, {13, "triple"}, {15, "dword"},
};

// Null for a kind without a name; Kind_Text then prints its number, such as "kind 2".
const Kind_Name* Kind_Of(int kind) {
    for (const Kind_Name& k : kind_names)
        if (k.kind == kind) return &k;
    return nullptr;
}

std::string Kind_Text(const Kind_Name* k, int kind) { return k != nullptr ? k->name : UTL_Sprintf("kind %d", kind); }

void Add_Fixup(uint32_t location, int kind, const std::string& target) {
    // A fixup before any content has nothing to belong to and is dropped.
    if (Current().contents.empty()) return;
    const Kind_Name* k = Kind_Of(kind);
    // a kind the listing has no name for is taken to patch one byte
    uint8_t size = k != nullptr ? static_cast<uint8_t>(O96_Fixup_Field_Size(static_cast<uint8_t>(kind))) : 1;
    Current().contents.back().fixups.push_back(DIS_Fixup{location, size, Kind_Text(k, kind) + " " + target});
}

void Read_Fixup() {
    for (bool ended = false; !ended;) {
        const O96_Fixup_Rec* f = O96_Get_Fixup();
        std::string          target;
        // Bit 0x80 chooses between an external id and a segment type, bit 0x40 clear means an
        // addend is present, and bits 2 to 5 are the kind. The byte 0xA8 is thus an external, with
        // addend, of kind 10; with an addend of 4 it reads "word name+4".
        if ((f->fixup_byte & 0x80) != 0)
            target = f->target < dis.externals.size() ? dis.externals[f->target] : UTL_Sprintf("external %d", f->target);
        else target = O96_Seg_Type_Name(static_cast<uint8_t>(f->target));
        if ((f->fixup_byte & 0x40) == 0 && f->addend != 0) target += UTL_Sprintf("+%X", static_cast<uint32_t>(f->addend));
        Add_Fixup(f->location, (f->fixup_byte >> 2) & 0x0F, target);
        ended = f->ended;
    }
}

void Read_Fixup2() {
    const O96_Fixup2_Rec* f = O96_Get_Fixup2();
    // The expression itself is not worked out; the listing shows only the kind and the word
    // "expression". The kind sits above the two low bits here as well.
    Add_Fixup(f->location, f->kind >> 2, "expression");
    Finish(f->ended);
}

void Read_ModAnc() {
    const O96_ModAnc_Rec* m = O96_Get_ModAnc();
    // Symbols and contents read from here on carry this section's index, until another section is
    // named.
    Current().sections.push_back(m->name);
    Finish(m->ended);
}

using Read_Fn = void (*)();
struct Read_Row {
    uint8_t type;
    Read_Fn fn;
};
// Record types missing from this table are skipped whole by DIS_Read.
const Read_Row read_rows[] = {
    {REC_MOD_HDR, Read_Mod_Hdr}, {REC_SEG_DEF, Read_Seg_Def}, {REC_PUB_DEF, Read_Symbols},
    {REC_LOC_DEF, Read_Symbols}, {REC_EXT_DEF, Read_Symbols}, {REC_CONTENT, Read_Content},
    {REC_FIXUP, Read_Fixup},     {REC_FIXUP2, Read_Fixup2},   {REC_MODANC, Read_ModAnc},
};

// ---- names ----

bool Register_Segment(uint8_t seg_id) {
    uint8_t t = seg_id & SEG_TYPE_MASK;
    return t == SEG_REG || t == SEG_OVRLY;
}

// The CPU registers every derivative has at the same place.
struct Cpu_Register {
    uint8_t     address;
    const char* name;
};
// Added after the module's own symbols, so a program that names one of these addresses itself sees
// its own name in the listing.
const Cpu_Register cpu_registers[] = {{0x00, "ZERO_REG"}, {0x08, "INT_MASK"},  {0x09, "INT_PEND"}, {0x12, "INT_PEND1"},
                                      {0x13, "INT_MASK1"}, {0x14, "WSR"},      {0x18, "SP"}};

// Because a later name never replaces an earlier one, the order in which callers add names is
// their order of preference.
void Add_Name(std::map<uint32_t, std::string>* map, uint32_t address, const std::string& name) {
    map->emplace(address, name);  // the first name of an address stays
}

void Add_Symbol(DIS_Names* names, const DIS_Symbol& s) {
    // Register symbols are kept apart from memory, and a code symbol is entered twice: as a jump
    // target and as a memory address that data instructions may use.
    if (Register_Segment(s.seg_id)) Add_Name(&names->registers, s.address, s.name);
    else {
        Add_Name(&names->memory, s.address, s.name);
        if (O96_On_Code_Side(s.seg_id)) Add_Name(&names->code, s.address, s.name);
    }
}

std::string Code_Address(uint32_t address, const DIS_Names& names) {
    auto it = names.code.find(address);
    return it != names.code.end() ? it->second : ISA_Hex(address, names.wide ? 6 : 4);
}

std::string Register(uint8_t reg, const DIS_Names& names) {
    // Through a window the byte reaches another location than the register of that number, so its
    // usual name would mislead. Window_Comment tells what is reached. Values 0 and -1 leave the
    // names in use.
    if (names.wsr > 0 && ISA_Windowed(static_cast<uint8_t>(names.wsr), reg)) return ISA_Hex(reg, 2);  // as written
    auto it = names.registers.find(reg);
    return it != names.registers.end() ? it->second : ISA_Hex(reg, 2);
}

std::string Memory(uint32_t address, int digits, const DIS_Names& names) {
    if (auto it = names.memory.find(address); it != names.memory.end()) return it->second;
    // Address 0 is left out so that a zero base is not printed as ZERO_REG.
    if (auto it = names.registers.find(address); it != names.registers.end() && address != 0) return it->second;
    return ISA_Hex(address, digits);
}

std::string Signed_Hex(int32_t value) {
    std::string text = value < 0 ? std::string("-") : std::string();
    text += ISA_Hex(static_cast<uint32_t>(value < 0 ? -value : value), 2);
    return text;
}

std::string Aop(const ISA_Insn& insn, const DIS_Names& names) {
    const ISA_Op* op = insn.op;
    switch (insn.mode) {
        case ISA_DIRECT: return Register(insn.aop_reg, names);
        case ISA_IMMEDIATE: {
            auto it = names.memory.find(insn.imm);
            // Only a 2-byte immediate of 0x100 or more is taken for an address; smaller values are
            // more likely plain numbers that happen to equal one.
            if (op->aop_size == 2 && insn.imm >= 0x100 && it != names.memory.end()) return "#" + it->second;
            return "#" + ISA_Hex(insn.imm, op->aop_size * 2);
        }
        case ISA_INDIRECT: return "[" + Register(insn.aop_reg, names) + "]" + (insn.autoinc ? "+" : "");
        default: break;
    }
    std::string index = "[" + Register(insn.aop_reg, names) + "]";
    // Register 0 as index means the displacement is the whole address, so it is written as a plain
    // 0 and not by the register's name.
    if (insn.aop_reg == 0) index = "[0]";
    if (!insn.long_index) return Signed_Hex(insn.index_disp) + index;
    bool     ext = insn.op->format == ISA_F_EIDX;
    // The extended form keeps the full address, the other wraps to 16 bits.
    uint32_t address = ext ? insn.imm : insn.imm & 0xFFFF;
    std::string named = Memory(address, ext ? 6 : 4, names);
    // a small displacement from a 24-bit pointer is an offset, not an address
    bool offset = ext && insn.aop_reg != 0 && named[0] >= '0' && named[0] <= '9' && insn.index_disp > -0x100 &&
                  insn.index_disp < 0x100;
    // Text that starts with a digit is an address for which no name was found. Only then is a
    // displacement between -0xFF and 0xFF shown with its sign, so -4 is not printed as a huge
    // address; a named address keeps its name.
    return (offset ? Signed_Hex(insn.index_disp) : named) + index;
}

// Below 0x10 the count is the number itself, from there on it is a register holding it: 4 gives
// "#4", 0x1C gives register 0x1C. Direct_Registers draws the same line.
std::string Count(uint8_t count, const DIS_Names& names) {
    return count < 0x10 ? "#" + std::to_string(count) : Register(count, names);
}

std::string Operands(const ISA_Insn& insn, const DIS_Names& names) {
    auto        reg = [&](uint8_t r) { return Register(r, names); };
    std::string target = Code_Address(insn.target, names);
    switch (insn.op->format) {
        case ISA_F_REG: return reg(insn.reg);
        case ISA_F_SHIFT: return reg(insn.reg) + ", " + Count(insn.count, names);
        case ISA_F_NORML: return reg(insn.reg) + ", " + reg(insn.count);
        case ISA_F_AOP1: return Aop(insn, names);
        case ISA_F_AOP2: return reg(insn.reg) + ", " + Aop(insn, names);
        case ISA_F_AOP3: return reg(insn.reg) + ", " + reg(insn.sreg) + ", " + Aop(insn, names);
        case ISA_F_SJMP:
        case ISA_F_JCC:
        case ISA_F_LJMP:
        case ISA_F_EJMP: return target;
        case ISA_F_JBIT: return reg(insn.reg) + ", " + std::to_string(insn.count) + ", " + target;
        case ISA_F_DJNZ: return reg(insn.reg) + ", " + target;
        // The low bit is not part of the register number here, so 0x1D names register 0x1C.
        // Direct_Registers clears it in the same way.
        case ISA_F_BR: return "[" + reg(insn.reg & 0xFE) + "]";
        case ISA_F_TIJMP: return reg(insn.reg) + ", [" + reg(insn.aop_reg) + "], #" + ISA_Hex(insn.count, 2);
        case ISA_F_BMOV:
        case ISA_F_CMPL: return reg(insn.reg) + ", " + reg(insn.sreg);
        case ISA_F_IMM8: return "#" + ISA_Hex(insn.count, 2);
        case ISA_F_EIND:
        case ISA_F_EIDX: return reg(insn.reg) + ", " + Aop(insn, names);
        default: return "";
    }
}

// ---- the listing ----

struct Listing {
    // The two name pointers refer to a local of List_Module and are set afresh for every content,
    // so they must not be used outside it.
    std::string      text;
    DIS_Names*       names = nullptr;
    const DIS_Names* window_names = nullptr;  // the registers a window reaches (null: none known)
    int              wsr = -1;                // known window register value, -1 unknown
};

std::string Bytes_Text(const uint8_t* bytes, size_t n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text += UTL_Sprintf("%s%02X", k == 0 ? "" : " ", bytes[k]);
    return text;
}

// Text already at or past the width is returned unchanged, never cut.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

void Line(Listing* l, uint32_t address, const uint8_t* bytes, size_t n, const std::string& text,
          const std::string& comment) {
    // Seven bytes take 20 characters, so a field of 22 still leaves two spaces before the
    // instruction text.
    std::string line = UTL_Sprintf("  %0*X  ", l->names->wide ? 6 : 4, address) + Padded(Bytes_Text(bytes, n), 22) + text;
    // Comments line up at column 56; a line that is already that long gets two spaces instead, so
    // the comment never touches the text.
    if (!comment.empty()) line = Padded(line + (line.size() >= 56 ? "  " : ""), 56) + "; " + comment;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    l->text += line + "\n";
}

// The register bytes of an instruction that name a register directly (and so go through a window).
std::vector<uint8_t> Direct_Registers(const ISA_Insn& insn) {
    std::vector<uint8_t> regs;
    switch (insn.op->format) {
        case ISA_F_REG: case ISA_F_DJNZ: case ISA_F_JBIT: regs = {insn.reg}; break;
        case ISA_F_BR: regs = {static_cast<uint8_t>(insn.reg & 0xFE)}; break;
        case ISA_F_SHIFT: regs = {insn.reg}; if (insn.count >= 0x10) regs.push_back(insn.count); break;
        case ISA_F_NORML: regs = {insn.reg, insn.count}; break;
        case ISA_F_AOP1: case ISA_F_AOP2: case ISA_F_AOP3: case ISA_F_EIND: case ISA_F_EIDX:
            // An immediate names no register, and indexing with register 0 is a plain address, so
            // neither can go through a window.
            if (insn.mode != ISA_IMMEDIATE && !(insn.mode == ISA_INDEXED && insn.aop_reg == 0)) regs.push_back(insn.aop_reg);
            if (insn.op->format == ISA_F_AOP3) regs.push_back(insn.sreg);
            if (insn.op->format != ISA_F_AOP1) regs.push_back(insn.reg);
            break;
        case ISA_F_TIJMP: regs = {insn.reg, insn.aop_reg}; break;
        case ISA_F_BMOV: case ISA_F_CMPL: regs = {insn.reg, insn.sreg}; break;
        default: break;
    }
    return regs;
}

std::string Window_Comment(const Listing& l, const ISA_Insn& insn) {
    // Needs a known, nonzero window value and a located module; otherwise the register reached
    // cannot be told.
    if (l.wsr <= 0 || l.window_names == nullptr) return "";
    std::string comment;
    std::vector<uint8_t> seen;
    for (uint8_t r : Direct_Registers(insn)) {
        // An instruction may use one register several times, as both source and destination for
        // example; it is explained once.
        if (!ISA_Windowed(static_cast<uint8_t>(l.wsr), r) || std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
        seen.push_back(r);
        // The address the register byte reaches through the window. It is looked up among the
        // register names, and the bare address is shown when it has none.
        uint32_t    physical = ISA_Direct_Address(static_cast<uint8_t>(l.wsr), r, true, false);
        std::string reached = ISA_Hex(physical, 4);
        auto        it = l.window_names->registers.find(physical);
        if (it != l.window_names->registers.end()) reached += " " + it->second;
        comment += (comment.empty() ? "" : ", ") + ISA_Hex(r, 2) + " = " + reached;
    }
    return comment;
}

// An immediate stored into WSR sets the window; any other write to it makes it unknown.
void Track_Window(Listing* l, const ISA_Insn& insn, bool patched) {
    bool byte_write = insn.op->format == ISA_F_AOP2 && insn.reg == WSR_REGISTER && insn.op->op_class == ISA_C_LD;
    bool clear = insn.op->format == ISA_F_REG && insn.reg == WSR_REGISTER && insn.op->op_class == ISA_C_CLR;
    // Only the low byte of an immediate counts, so loading 0x1234 gives 0x34. An immediate that a
    // fixup patches is not final and makes the window unknown, as does a load from a register or
    // from memory.
    if (clear) l->wsr = 0;
    else if (byte_write) l->wsr = insn.mode == ISA_IMMEDIATE && !patched ? static_cast<int>(insn.imm & 0xFF) : -1;
    else if (insn.op->format == ISA_F_AOP2 && insn.op->op_class != ISA_C_ST && insn.op->op_class != ISA_C_CMP &&
             insn.reg == WSR_REGISTER)
        l->wsr = -1;
}

std::string Fixup_Comment(const DIS_Content& c, uint32_t offset, size_t n) {
    std::string comment;
    // Positions count from the start of the content, not from its load address. An instruction of
    // 3 bytes at offset 4 covers 4 to 6: a 2-byte fixup at 5 overlaps it, one at 7 does not.
    for (const DIS_Fixup& f : c.fixups)
        if (f.location < offset + n && offset < f.location + f.size) comment += (comment.empty() ? "fixup " : ", ") + f.text;
    return comment;
}

// The vectors, the chip configuration byte and the reserved area before the reset address hold
// data, not code: words there are shown as data, named when they point at a label.
bool Vector_Area(const DIS_Module& m, const DIS_Content& c, uint32_t address) {
    // In a wide module the area lies in page 0xFF, otherwise in the first 64K. Relocatable
    // contents are excluded because their offsets are not addresses yet.
    bool page = m.wide ? (address >> 16) == 0xFF : address <= 0xFFFF;
    return page && (c.seg_id & SEG_RELOCATABLE) == 0 && (address & 0xFFFF) >= 0x2000 && (address & 0xFFFF) < 0x2080;
}

void List_Content(Listing* l, const DIS_Module& m, const DIS_Content& c, const DIS_Names& labels,
                  const std::set<std::string>& publics) {
    uint32_t base = c.offset;
    // The step differs by case: one or two bytes in the vector area, one for a byte that does not
    // decode, otherwise the instruction's length.
    for (size_t k = 0; k < c.bytes.size();) {
        uint32_t address = base + static_cast<uint32_t>(k);
        auto     label = labels.code.find(address);
        // Labels are looked up only where an item starts, so one that points into the middle of an
        // instruction gets no line of its own.
        if (label != labels.code.end()) {
            l->text += label->second + ":\n";
            // A public routine may be called from anywhere, with any window selected, so the value
            // known from the code above no longer holds. Local labels keep it.
            if (publics.count(label->second) != 0) l->wsr = -1;  // a routine begins
        }
        size_t   left = c.bytes.size() - k;
        ISA_Insn insn;
        if (Vector_Area(m, c, address)) {
            size_t n = left >= 2 ? 2 : 1;
            // Low byte first: the bytes 80 20 make the word 0x2080.
            uint32_t word = n == 2 ? c.bytes[k] | (c.bytes[k + 1] << 8) : c.bytes[k];
            // The word holds only 16 bits, so the page of its own address is added before the
            // label lookup: at 0xFF2000 the word 0x2080 means 0xFF2080.
            std::string text = n == 2 ? "DCW    " + Code_Address(word | (address & 0xFF0000), *l->names) : "DCB    " + ISA_Hex(word, 2);
            Line(l, address, &c.bytes[k], n, text, Fixup_Comment(c, static_cast<uint32_t>(k), n));
            k += n;
            continue;
        }
        // A byte that starts no valid instruction is shown as data, and decoding is tried again at
        // the very next byte.
        if (!ISA_Decode(&c.bytes[k], left, address, l->names->wide, &insn)) {
            Line(l, address, &c.bytes[k], 1, "DCB    " + ISA_Hex(c.bytes[k], 2), Fixup_Comment(c, static_cast<uint32_t>(k), 1));
            ++k;
            continue;
        }
        // Must be set before the text is made, since Register uses it to decide between name and
        // number. Without window names it stays unknown.
        l->names->wsr = l->window_names != nullptr ? l->wsr : -1;
        std::string comment = Window_Comment(*l, insn);
        std::string fixups = Fixup_Comment(c, static_cast<uint32_t>(k), insn.length);
        if (!fixups.empty()) comment += (comment.empty() ? "" : "; ") + fixups;
        // operands a fixup still fills in are shown as they stand, named by nothing
        bool      patched = !fixups.empty();
        // Holds no names at all, and takes over only the address width so that the number of
        // digits stays the same.
        DIS_Names bare;
        bare.wide = l->names->wide;
        Line(l, address, insn.bytes, insn.length, DIS_Text(insn, patched ? bare : *l->names), comment);
        // Comes after the line is written: the instruction that changes WSR still runs under the
        // old window, and the new value counts from the next one.
        Track_Window(l, insn, patched);
        k += insn.length;
    }
}

// Contents from before the first section, with index -1, are headed by the module's own name.
std::string Section_Name(const DIS_Module& m, int section) {
    return section >= 0 && section < static_cast<int>(m.sections.size()) ? m.sections[section] : m.name;
}

void List_Module(Listing* l, const DIS_Module& m) {
    std::vector<const DIS_Content*> code;
    for (const DIS_Content& c : m.contents)
        if (O96_On_Code_Side(c.seg_id)) code.push_back(&c);
    // Offsets in different relocatable segments cannot be compared, so those contents stay in file
    // order.
    if (m.located)
        std::stable_sort(code.begin(), code.end(), [](const DIS_Content* a, const DIS_Content* b) { return a->offset < b->offset; });
    l->text += UTL_Sprintf("MODULE %s (%s)\n", m.name, m.located ? "located" : "relocatable, addresses are segment offsets");
    // Lets List_Content tell by name whether a label is public, as the label map holds only
    // address and name.
    std::set<std::string> publics;
    for (const DIS_Symbol& s : m.symbols)
        if (s.is_public) publics.insert(s.name);
    // The names of a section (located) or of a segment (relocatable) serve the contents that follow
    // while they belong to it; a located module's contents of one section lie together. They are
    // not kept for every section at once: each holds all the publics.
    DIS_Names names;
    // A separate flag because 0, the starting value of names_key, can also be a real key.
    bool      names_built = false;
    int       names_key = 0;
    // -1 is a real value for contents outside any section, so -2 makes sure the first content
    // prints its heading.
    int       section = -2;
    for (const DIS_Content* c : code) {
        int key = m.located ? c->module : c->seg_id;
        if (!names_built || key != names_key) {
            // In a relocatable module offset 0 exists in every segment, so only labels with the
            // content's own segment id may be used; addresses in a located module are unique
            // enough to use every kind of name.
            names = m.located ? DIS_Names_Of(m, c->module) : DIS_Labels_Of(m, c->seg_id);
            names_built = true;
            names_key = key;
        }
        if (c->module != section) {
            section = c->module;
            l->text += "\n; " + Section_Name(m, section) + "\n";
        }
        l->text += UTL_Sprintf("\n; %s at %s\n", O96_Seg_Type_Name(c->seg_id), ISA_Hex(c->offset, m.wide ? 6 : 4));
        l->names = &names;
        l->window_names = m.located ? &names : nullptr;
        // Nothing is known about the window where a content starts, even when it follows directly
        // on the one before.
        l->wsr = -1;
        List_Content(l, m, *c, names, publics);
    }
    if (code.empty()) l->text += "\n; no code\n";
}
}  // namespace

std::vector<DIS_Module> DIS_Read(const char* file_name) {
    dis = DIS_State{};
    O96_Open_Input(file_name);
    while (O96_Record_Type() != REC_EOF) {
        Read_Fn fn = nullptr;
        for (const Read_Row& row : read_rows)
            if (row.type == O96_Record_Type()) fn = row.fn;
        if (fn != nullptr) fn();
        else O96_Skip_Record();
    }
    O96_Close_Input();
    // Moved out before the state is reset, which would otherwise discard the modules.
    std::vector<DIS_Module> modules = std::move(dis.modules);
    dis = DIS_State{};
    return modules;
}

DIS_Names DIS_Names_Of(const DIS_Module& module, int section) {
    DIS_Names names;
    names.wide = module.wide;
    // The order sets which name wins at a shared address: locals of the section, then publics and
    // symbols outside any section, then, when all sections are asked for, the remaining locals,
    // and last the CPU registers. A local label at 0x2100 thus hides a public one there.
    if (section >= 0)
        for (const DIS_Symbol& s : module.symbols)
            if (!s.is_public && s.module == section) Add_Symbol(&names, s);
    for (const DIS_Symbol& s : module.symbols)
        if (s.is_public || s.module == -1) Add_Symbol(&names, s);
    if (section == DIS_ALL_SECTIONS)
        for (const DIS_Symbol& s : module.symbols)
            if (!s.is_public) Add_Symbol(&names, s);
    for (const Cpu_Register& r : cpu_registers) Add_Name(&names.registers, r.address, r.name);
    return names;
}

// Fills in only code labels and CPU registers. The memory names stay empty, so no operand is
// mistaken for a symbol of another segment with the same offset.
DIS_Names DIS_Labels_Of(const DIS_Module& module, uint8_t seg_id) {
    DIS_Names names;
    names.wide = module.wide;
    for (const DIS_Symbol& s : module.symbols)
        if (s.seg_id == seg_id) Add_Name(&names.code, s.address, s.name);
    for (const Cpu_Register& r : cpu_registers) Add_Name(&names.registers, r.address, r.name);
    return names;
}

std::string DIS_Text(const ISA_Insn& insn, const DIS_Names& names) {
    std::string operands = Operands(insn, names);
    std::string mnemonic = ISA_Mnemonic(insn);
    if (operands.empty()) return mnemonic;
    // Seven columns match the "DCW" and "DCB" lines, whose text is padded to the same width by
    // hand.
    return Padded(mnemonic, 7) + operands;
}

std::string DIS_Listing(const char* file_name) {
    std::vector<DIS_Module> modules = DIS_Read(file_name);
    // One Listing collects the text of all modules; its window value and name pointers are set
    // again for each content.
    Listing                 l;
    for (size_t k = 0; k < modules.size(); ++k) {
        if (k > 0) l.text += "\n";
        List_Module(&l, modules[k]);
    }
    return l.text;
}

void DIS_Print(const char* file_name, FILE* out) {
    std::string text = DIS_Listing(file_name);
    // Written by length and not as a format string, so a '%' in a symbol name comes out as it is.
    fwrite(text.data(), 1, text.size(), out);
}
