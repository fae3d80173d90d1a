// asm.cpp: every line is cut into tokens (bare words, key=value pairs, quoted strings); a record
// keyword opens a block whose body the following entry lines extend, and the block is framed
// (length, checksum) when the next one opens. The module short form is expanded into record
// lines and fed through the same path, so there is one encoder per record kind.
#include "tools/common/asm.h"

#include <strings.h>

#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
struct Asm_Failure {
    std::string message;
};
[[noreturn]] void Fail(const std::string& message) { throw Asm_Failure{message}; }

struct Token {
    std::string key;    // empty for a bare word
    std::string value;
    bool        quoted = false;
};

struct Fields {
    std::vector<Token> tokens;
    std::vector<bool>  used;
};

struct Lib_Module {
    std::string              name;
    uint32_t                 pos = 0;
    std::vector<std::string> publics;
};

struct Block {
    bool                 open = false;
    bool                 raw = false;
    uint8_t              type = 0;
    std::vector<uint8_t> body;
    bool                 has_length = false;
    uint32_t             length = 0;
    bool                 has_checksum = false;
    uint8_t              checksum = 0;
    bool                 body_given = false;  // body lines: the record is malformed on purpose
    int                  line = 0;            // where its record line stands
    uint8_t              seg_id = 0;      // shared segment id, or that of the block
    uint32_t             offset = 0;      // of a Content record
    int                  auto_list = 0;   // a library record computed at its end
    const struct Syntax* syntax = nullptr;
};

struct Short_Seg {
    int                  line = 0;  // of its segment statement
    uint8_t              seg_id = 0;
    uint32_t             align_or_base = 0;
    int64_t              size = -1;
    std::vector<uint8_t> data;
    std::vector<std::string> fixups;  // entry lines of its Fixup record
    std::vector<int>         fixup_lines;
};
struct Short_Module {
    bool                     open = false;
    int                      line = 0;
    std::string              header;
    bool                     main = false;
    std::vector<Short_Seg>   segs;
    std::vector<std::string> externs;  // entry lines, with their segment ids
    std::vector<uint8_t>     extern_segs;
    std::vector<std::string> extern_names;
    std::vector<std::string> publics;
    std::vector<uint8_t>     public_segs;
    std::vector<int>         public_lines;
};

struct ASM_State {
    std::vector<uint8_t>*   out = nullptr;
    uint8_t                 version = 8;
    Block                   block;
    bool                    library = false;
    bool                    lib_hdr_auto = false;
    size_t                  lib_hdr_pos = 0;
    bool                    names_given = false;
    bool                    names_pos_set = false;
    uint32_t                names_pos = 0;
    std::vector<Lib_Module> modules;
    bool                    eof_written = false;
    bool                    no_eof = false;
    bool                    records_only = false;
    Short_Module            mod;
    int                     line = 0;            // the source line the current record comes from
    std::vector<ASM_Fact>*  facts = nullptr;     // null: nobody asked
};
ASM_State as;

void Fact(ASM_Fact::Kind kind, uint8_t seg_id, uint32_t offset, uint32_t size, const std::string& name = "",
          int line = 0) {
    bool overridden = as.block.has_length || as.block.has_checksum || as.block.body_given;
    if (as.facts != nullptr)
        as.facts->push_back(ASM_Fact{kind, line > 0 ? line : as.line, seg_id, offset, size, name, overridden});
}

using Header_Fn = void (*)(Fields& f);
using Entry_Fn = void (*)(Fields& f);
struct Syntax {
    const char* name;
    uint8_t     type;
    Header_Fn   header;
    const char* entry;  // keyword of its entry lines, or null
    Entry_Fn    entry_fn;
};

// Lexing

bool Lower_Equal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t Read_Quoted(const std::string& s, size_t i, std::string* value) {
    ++i;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            *value += c;
            continue;
        }
        if (i >= s.size()) Fail("unfinished escape in a quoted text");
        char e = s[i++];
        if (e == '"' || e == '\\') *value += e;
        else if (e == 'x' && i + 1 < s.size() && Hex_Digit(s[i]) >= 0 && Hex_Digit(s[i + 1]) >= 0) {
            *value += static_cast<char>(Hex_Digit(s[i]) * 16 + Hex_Digit(s[i + 1]));
            i += 2;
        } else Fail("unknown escape \\" + std::string(1, e));
    }
    if (i >= s.size()) Fail("quoted text without its closing quote");
    return i + 1;
}

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> tokens;
    size_t             i = 0;
    while (i < s.size()) {
        if (Is_Space(s[i])) { ++i; continue; }
        if (s[i] == '#') break;
        Token t;
        if (s[i] == '"') {
            i = Read_Quoted(s, i, &t.value);
            t.quoted = true;
        } else {
            size_t start = i;
            while (i < s.size() && !Is_Space(s[i]) && s[i] != '#' && s[i] != '"' && s[i] != '=') ++i;
            t.value = s.substr(start, i - start);
            if (i < s.size() && s[i] == '=') {
                t.key = t.value;
                t.value.clear();
                ++i;
                if (i < s.size() && s[i] == '"') {
                    i = Read_Quoted(s, i, &t.value);
                    t.quoted = true;
                } else {
                    start = i;
                    while (i < s.size() && !Is_Space(s[i]) && s[i] != '#' && s[i] != '"') ++i;
                    t.value = s.substr(start, i - start);
                }
            }
        }
        if (i < s.size() && !Is_Space(s[i]) && s[i] != '#') Fail("a token runs into the next one");
        tokens.push_back(t);
    }
    return tokens;
}

// Numbers: 0x1A, 1AH (hex with a leading digit), 26, and a leading '-'.
bool Parse_Number(const std::string& text, int64_t* value) {
    std::string s = text;
    bool        negative = !s.empty() && s[0] == '-';
    if (negative) s = s.substr(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
        base = 16;
    } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H') && s[0] >= '0' && s[0] <= '9') {
        s.pop_back();
        base = 16;
    }
    if (s.empty() || s.size() > 16) return false;
    int64_t v = 0;
    for (char c : s) {
        int d = Hex_Digit(c);
        if (d < 0 || d >= base) return false;
        v = v * base + d;
    }
    *value = negative ? -v : v;
    return true;
}

int64_t Number(const std::string& text, int64_t minimum, int64_t maximum, const char* what) {
    int64_t v = 0;
    if (!Parse_Number(text, &v)) Fail(UTL_Sprintf("'%s' is not a number (%s)", text, what));
    if (v < minimum || v > maximum) Fail(UTL_Sprintf("%s out of range: %s", what, text));
    return v;
}

uint8_t Hex_Byte(const std::string& text) {
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 2 || Hex_Digit(s[0]) < 0 || (s.size() == 2 && Hex_Digit(s[1]) < 0))
        Fail("'" + text + "' is not a hex byte");
    return static_cast<uint8_t>(s.size() == 1 ? Hex_Digit(s[0]) : Hex_Digit(s[0]) * 16 + Hex_Digit(s[1]));
}

// Segment ids: [rel:]NAME[@TYPE], @TYPE, or a number for the whole byte.
int Type_By_Name(const std::string& name) {
    for (int t = 0; t < 32; ++t)
        if (Lower_Equal(name, O96_Seg_Type_Name(static_cast<uint8_t>(t)))) return t;
    return -1;
}

uint8_t Parse_Seg(const std::string& text) {
    int64_t v = 0;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return static_cast<uint8_t>(Number(text, 0, 255, "segment id"));
    std::string s = text;
    uint8_t     rel = 0;
    if (s.size() > 4 && strncasecmp(s.c_str(), "rel:", 4) == 0) {
        rel = SEG_RELOCATABLE;
        s = s.substr(4);
    }
    size_t at = s.find('@');
    int    type = -1;
    if (at != std::string::npos) {
        if (!Parse_Number(s.substr(at + 1), &v) || v < 0 || v > 31) Fail("bad segment type in '" + text + "'");
        type = static_cast<int>(v);
        if (at > 0 && !Lower_Equal(s.substr(0, at), O96_Seg_Type_Name(static_cast<uint8_t>(type))))
            Fail("segment type " + std::to_string(type) + " is not named " + s.substr(0, at));
    } else {
        type = Type_By_Name(s);
    }
    if (type < 0) Fail("unknown segment '" + text + "'");
    return static_cast<uint8_t>(rel | type);
}

// Field access

Fields Make_Fields(const std::vector<Token>& tokens, size_t first) {
    Fields f;
    f.tokens.assign(tokens.begin() + static_cast<long>(first), tokens.end());
    f.used.assign(f.tokens.size(), false);
    return f;
}

const Token* Find(Fields& f, const char* key) {
    for (size_t k = 0; k < f.tokens.size(); ++k) {
        if (!f.tokens[k].key.empty() && Lower_Equal(f.tokens[k].key, key)) {
            f.used[k] = true;
            return &f.tokens[k];
        }
    }
    return nullptr;
}

bool Has(Fields& f, const char* key) {
    for (const Token& t : f.tokens)
        if (!t.key.empty() && Lower_Equal(t.key, key)) return true;
    return false;
}

int64_t Num(Fields& f, const char* key, int64_t fallback, int64_t minimum, int64_t maximum) {
    const Token* t = Find(f, key);
    return t == nullptr ? fallback : Number(t->value, minimum, maximum, key);
}

int64_t Need_Num(Fields& f, const char* key, int64_t minimum, int64_t maximum) {
    if (!Has(f, key)) Fail(UTL_Sprintf("missing field %s=", key));
    return Num(f, key, 0, minimum, maximum);
}

std::string Str(Fields& f, const char* key, const char* fallback) {
    const Token* t = Find(f, key);
    return t == nullptr ? std::string(fallback) : t->value;
}

uint8_t Need_Seg(Fields& f, const char* key) {
    const Token* t = Find(f, key);
    if (t == nullptr) Fail(UTL_Sprintf("missing field %s=", key));
    return Parse_Seg(t->value);
}

// The k-th bare token (0 = the first after the keyword), marked as used.
const Token* Positional(Fields& f, int k) {
    for (size_t i = 0; i < f.tokens.size(); ++i) {
        if (!f.tokens[i].key.empty()) continue;
        if (k-- == 0) {
            f.used[i] = true;
            return &f.tokens[i];
        }
    }
    return nullptr;
}

const Token* Need_Positional(Fields& f, int k, const char* what) {
    const Token* t = Positional(f, k);
    if (t == nullptr) Fail(UTL_Sprintf("missing %s", what));
    return t;
}

// A flag word is taken out of the line, so that it does not count among the positional tokens.
bool Flag_Word(Fields& f, const char* word) {
    for (size_t i = f.tokens.size(); i-- > 0;) {
        if (f.used[i] || !f.tokens[i].key.empty() || f.tokens[i].quoted || !Lower_Equal(f.tokens[i].value, word))
            continue;
        f.tokens.erase(f.tokens.begin() + static_cast<long>(i));
        f.used.erase(f.used.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

void Done(Fields& f) {
    for (size_t k = 0; k < f.tokens.size(); ++k) {
        if (f.used[k]) continue;
        const Token& t = f.tokens[k];
        Fail(t.key.empty() ? "unexpected '" + t.value + "'" : "unknown field " + t.key + "=");
    }
}

// Encoders into the open block

void Byte(int64_t v) { as.block.body.push_back(static_cast<uint8_t>(v)); }
void Number_Bytes(int64_t v, int n) {
    for (int k = 0; k < n; ++k) Byte((v >> (8 * k)) & 0xFF);
}
void Word(int64_t v) { Number_Bytes(v, 2); }
void Dword(int64_t v) { Number_Bytes(v, 4); }

int64_t Offset_Field(Fields& f, const char* key, uint8_t seg_id, bool required) {
    bool far = O96_Is_Far(seg_id);
    int64_t lo = far ? -0x80000000LL : -0x8000;
    int64_t hi = far ? 0xFFFFFFFFLL : 0xFFFF;
    return required ? Need_Num(f, key, lo, hi) : Num(f, key, 0, lo, hi);
}

void Offset(int64_t v, uint8_t seg_id) { Number_Bytes(v, O96_Offset_Width(seg_id)); }

void Index(int64_t v) {
    uint8_t bytes[2];
    int     n = O96_Encode_Index(bytes, static_cast<uint16_t>(v));
    for (int k = 0; k < n; ++k) Byte(bytes[k]);
}

void Name(const std::string& s) {
    if (s.size() > 255) Fail("a name holds at most 255 characters");
    Byte(static_cast<int64_t>(s.size()));
    for (char c : s) Byte(static_cast<uint8_t>(c));
}

void Hex_Bytes(Fields& f, std::vector<uint8_t>* to) {
    for (int k = 0;; ++k) {
        const Token* t = Positional(f, k);
        if (t == nullptr) break;
        to->push_back(Hex_Byte(t->value));
    }
}

int64_t Type_Index(Fields& f) { return Num(f, "type", 0, 0, 0x7FFF); }

// Record headers and entries

void Hdr_Mod_Hdr(Fields& f) {
    std::string name = Str(f, "name", "");
    int64_t     translator = Has(f, "translator") ? Num(f, "translator", 0, 0, 255) : Num(f, "version", 8, 0, 30);
    Name(name);
    Byte(translator);
    Name(Str(f, "date", ""));
    as.version = static_cast<uint8_t>(translator & 0x1E);
    as.modules.push_back(Lib_Module{name, static_cast<uint32_t>(as.out->size()), {}});
    Fact(ASM_Fact::MODULE, 0, 0, 0, name);
}

void Hdr_Mod_End(Fields& f) {
    Byte(Num(f, "main", 0, 0, 255));
    Byte(Num(f, "error", 0, 0, 255));
}

void Hdr_Content(Fields& f) {
    as.block.seg_id = Need_Seg(f, "seg");
    Byte(as.block.seg_id);
    int64_t offset = Offset_Field(f, "offset", as.block.seg_id, false);
    as.block.offset = static_cast<uint32_t>(offset);
    Offset(offset, as.block.seg_id);
}

void Ent_Data(Fields& f) { Hex_Bytes(f, &as.block.body); }

void Ent_Seg_Def(Fields& f) {
    uint8_t seg_id = Parse_Seg(Need_Positional(f, 0, "segment")->value);
    Byte(seg_id);
    int64_t base = 0;
    if ((seg_id & SEG_RELOCATABLE) != 0) Byte(Need_Num(f, "align", 0, 255));
    else Offset(base = Offset_Field(f, "base", seg_id, true), seg_id);
    int64_t size = Offset_Field(f, "size", seg_id, true);
    Offset(size, seg_id);
    Fact(ASM_Fact::SEGMENT, seg_id, static_cast<uint32_t>(base), static_cast<uint32_t>(size));
}

void Hdr_Shared_Seg(Fields& f) {
    as.block.seg_id = Need_Seg(f, "seg");
    Byte(as.block.seg_id);
}

void Ent_Symbol(Fields& f) {
    std::string name = Need_Positional(f, 0, "name")->value;
    int64_t     offset = as.block.type != REC_EXT_DEF ? Offset_Field(f, "offset", as.block.seg_id, false) : 0;
    if (as.block.type != REC_EXT_DEF) Offset(offset, as.block.seg_id);
    Name(name);
    Index(Type_Index(f));
    if (as.block.type == REC_PUB_DEF) Fact(ASM_Fact::PUBLIC, as.block.seg_id, static_cast<uint32_t>(offset), 0, name);
    if (as.block.type == REC_PUB_DEF && !as.modules.empty()) as.modules.back().publics.push_back(name);
}

struct Item_Form {
    const char* name;
    uint8_t     code;
    int         data;  // bytes of data, or -1: the code is the argument (op, raw, loc)
};
const Item_Form item_forms[] = {
    {"byte", 129, 1}, {"word", 130, 2}, {"triple", 131, 3}, {"dword", 132, 4}, {"float", 133, 4},
    {"addr", 134, 4}, {"ext", 192, 1}, {"ext_word", 193, 2}, {"sop", 194, 1}, {"op", 0, -1},
    {"loc", 208, -1}, {"raw", 0, -1},
};

bool Raw_Item_Code(int64_t code) {
    return code == 128 || (code >= 135 && code <= 143) || (code >= 195 && code <= 208) || code >= 213;
}

void Item_With_Code(const std::string& form, const std::string& arg) {
    if (form == "op") Byte(Number(arg, 144, 191, "operator"));
    else if (form == "loc") Byte(208 + Number(arg, 1, 4, "location size"));
    else {
        int64_t code = Number(arg, 128, 255, "item code");
        if (!Raw_Item_Code(code)) Fail("item code " + arg + " has its own form");
        Byte(code);
    }
}

void Ent_Item(Fields& f) {
    std::string first = Need_Positional(f, 0, "item")->value;
    int64_t     small = 0;
    if (Parse_Number(first, &small)) {
        Byte(Number(first, 0, 127, "item number"));
        return;
    }
    for (const Item_Form& form : item_forms) {
        if (!Lower_Equal(first, form.name)) continue;
        std::string arg = Need_Positional(f, 1, "item value")->value;
        if (form.data < 0) return Item_With_Code(form.name, arg);
        Byte(form.code);
        if (form.code == 134) {
            uint8_t seg_id = Parse_Seg(arg);
            int64_t offset = Number(Need_Positional(f, 2, "address offset")->value, 0, 0xFFFFFF, "address offset");
            return Dword((static_cast<int64_t>(seg_id) << 24) | offset);
        }
        int64_t limit = form.data == 4 ? 0xFFFFFFFFLL : (1LL << (8 * form.data)) - 1;
        return Number_Bytes(Number(arg, form.data == 4 ? -0x80000000LL : 0, limit, form.name), form.data);
    }
    Fail("unknown item '" + first + "'");
}

void Hdr_Pub2_Def(Fields& f) {
    Byte(Need_Seg(f, "seg"));
    std::string name = Str(f, "name", "");
    Name(name);
    Index(Type_Index(f));
    if (!as.modules.empty()) as.modules.back().publics.push_back(name);
}

void Ent_Fixup(Fields& f) {
    int64_t kind = Need_Num(f, "kind", 0, 15);
    int64_t loc = Need_Num(f, "loc", 0, 0x1FFF);
    int64_t align = Num(f, "align", 0, 0, 3);
    int64_t lflags = Num(f, "lflags", 0, 0, 3);
    bool    in_place = Flag_Word(f, "inplace");
    bool    is_long = Flag_Word(f, "long");
    bool    external = Has(f, "ext");
    if (external == Has(f, "seg")) Fail("a fixup names either ext= or seg=");
    Byte((external ? 0x80 : 0) | (in_place ? 0x40 : 0) | (kind << 2) | align);
    Word(loc | (lflags << 13) | (is_long ? 0x8000 : 0));
    if (external) Word(Num(f, "ext", 0, 0, 0xFFFF));
    else Byte(Need_Seg(f, "seg"));
    if (in_place) {
        if (Has(f, "addend")) Fail("an in-place fixup has no addend");
        return;
    }
    Fact(ASM_Fact::FIXUP, 0, static_cast<uint32_t>(loc), static_cast<uint32_t>(O96_Fixup_Field_Size(static_cast<uint8_t>(kind))));
    if (is_long) Dword(Num(f, "addend", 0, -0x80000000LL, 0xFFFFFFFFLL));
    else Word(Num(f, "addend", 0, -0x8000, 0xFFFF));
}

void Hdr_Fixup2(Fields& f) {
    int64_t loc = Need_Num(f, "loc", 0, 0xFFFF);
    int64_t kind = Need_Num(f, "kind", 0, 63);
    Word(loc);
    Byte((kind << 2) | Num(f, "align", 0, 0, 3));
    if (kind <= 17)
        Fact(ASM_Fact::FIXUP, 0, static_cast<uint32_t>(loc), static_cast<uint32_t>(O96_Fixup_Field_Size(static_cast<uint8_t>(kind))));
}

void Ent_Init(Fields& f, int kind) {
    uint8_t dest = Need_Seg(f, "dest");
    Byte(kind);
    Byte(dest);
    Offset(Offset_Field(f, "dest_offset", dest, false), dest);
    if (kind == O96_INIT_COPY) {
        uint8_t src = Need_Seg(f, "src");
        Byte(src);
        Offset(Offset_Field(f, "src_offset", src, false), src);
    }
    Offset(Offset_Field(f, "length", dest, true), dest);
}
void Ent_Copy(Fields& f) { Ent_Init(f, O96_INIT_COPY); }
void Ent_Clear(Fields& f) { Ent_Init(f, O96_INIT_CLEAR); }

void Ent_Line(Fields& f) {
    if (as.block.type == REC_LINE_NUM2) Word(Need_Num(f, "file", 0, 0xFFFF));
    Offset(Offset_Field(f, "offset", as.block.seg_id, false), as.block.seg_id);
    Word(Need_Num(f, "line", 0, 0xFFFF));
}

// A whole name is split as the output writer splits it.
void Hdr_Src_File(Fields& f) {
    if (!Has(f, "name")) return;
    std::string name = Str(f, "name", "");
    if (name.empty()) Name("");
    for (size_t k = 0; k < name.size(); k += 254) Name(name.substr(k, 254));
}

void Ent_Piece(Fields& f) { Name(Need_Positional(f, 0, "piece")->value); }

void Procedure_Fields(Fields& f, uint8_t seg_id, int64_t flags) {
    bool external = (flags & O96_BLK_EXTERNAL_REF) != 0;
    if (!Has(f, "ref")) Fail("a procedure needs ref=");
    std::string ref = Str(f, "ref", "");
    uint8_t     ref_seg = external ? 0 : Parse_Seg(ref);
    if (external) Word(Number(ref, 0, 0xFFFF, "ref"));
    else Byte(ref_seg);
    int width = O96_Offset_Width(seg_id);
    if (as.version >= 8) width = external ? 2 : O96_Offset_Width(ref_seg);
    Number_Bytes(Num(f, "ref_offset", 0, width == 4 ? -0x80000000LL : -0x8000, width == 4 ? 0xFFFFFFFFLL : 0xFFFF), width);
    Word(Num(f, "proc_word", 0, 0, 0xFFFF));
    Byte(Num(f, "proc_byte", 0, 0, 255));
}

void Hdr_Blk_Def(Fields& f) {
    std::string name = Str(f, "name", "");
    uint8_t     seg_id = Need_Seg(f, "seg");
    int64_t     flags = Num(f, "flags", 0, 0, 255);
    Name(name);
    Byte(seg_id);
    Offset(Offset_Field(f, "start", seg_id, false), seg_id);
    Offset(Offset_Field(f, "size", seg_id, false), seg_id);
    Byte(flags);
    if (!name.empty()) Index(Type_Index(f));
    else if (Has(f, "type")) Fail("an unnamed block has no type index");
    if ((flags & O96_BLK_PROCEDURE) != 0) Procedure_Fields(f, seg_id, flags);
}

void Hdr_ModAnc(Fields& f) { Name(Str(f, "name", "")); }

void Ent_Ancestor(Fields& f) {
    uint8_t seg_id = Parse_Seg(Need_Positional(f, 0, "segment")->value);
    Byte(seg_id);
    Offset(Offset_Field(f, "start", seg_id, false), seg_id);
    Offset(Offset_Field(f, "size", seg_id, false), seg_id);
}

int Leaf_Code(const std::string& word) {
    int64_t v = 0;
    if (Parse_Number(word, &v)) return static_cast<int>(Number(word, 0, 85, "number leaf"));
    for (int code = LEAF_WSR_POINTER; code <= LEAF_UBIT; ++code)
        if (Lower_Equal(word, O96_Leaf_Name(static_cast<uint8_t>(code)))) return code;
    Fail("unknown leaf '" + word + "'");
}

void Ent_Leaf(Fields& f) {
    int code = Leaf_Code(Need_Positional(f, 0, "leaf")->value);
    Byte(code | (Flag_Word(f, "flag") ? LEAF_FLAG : 0));
    switch (code) {
        case LEAF_TWO_BYTE_SGNINT: Word(Number(Need_Positional(f, 1, "number")->value, -0x8000, 0xFFFF, "number")); break;
        case LEAF_FOUR_BYTE_SGNINT:
            Dword(Number(Need_Positional(f, 1, "number")->value, -0x80000000LL, 0xFFFFFFFFLL, "number"));
            break;
        case LEAF_STRING: Name(Need_Positional(f, 1, "text")->value); break;
        case LEAF_INDEX: Index(Number(Need_Positional(f, 1, "index")->value, 0, 0x7FFF, "index")); break;
        case LEAF_SBIT:
        case LEAF_UBIT:
            if (as.version < 8) break;
            Byte(Number(Need_Positional(f, 1, "first byte")->value, 0, 255, "byte"));
            Byte(Number(Need_Positional(f, 2, "second byte")->value, 0, 255, "byte"));
            break;
        default: break;
    }
}

void Hdr_Lib_Hdr(Fields& f) {
    if (Flag_Word(f, "auto")) {
        as.library = true;
        as.lib_hdr_auto = true;
        as.lib_hdr_pos = as.out->size();
        Word(0);
        Dword(0);
        return;
    }
    Word(Need_Num(f, "modules", 0, 0xFFFF));
    Dword(Need_Num(f, "names_at", 0, 0xFFFFFFFFLL));
}

void Hdr_Lib_List(Fields& f) {
    if (as.block.type == REC_LIB_NAM) {
        as.names_given = true;
        if (!as.names_pos_set) as.names_pos = static_cast<uint32_t>(as.out->size());
        as.names_pos_set = true;
    }
    if (Flag_Word(f, "auto")) as.block.auto_list = as.block.type;
}

void Ent_Lib_Name(Fields& f) { Name(Need_Positional(f, 0, "name")->value); }
void Ent_Lib_Loc(Fields& f) { Dword(Number(Need_Positional(f, 0, "position")->value, 0, 0xFFFFFFFFLL, "position")); }

void Hdr_Record(Fields& f) { as.block.type = static_cast<uint8_t>(Need_Num(f, "type", 0, 255)); }
void Hdr_None(Fields&) {}
void Ent_Raw_Bytes(Fields& f) { Hex_Bytes(f, &as.block.body); }

const Syntax syntaxes[] = {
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
    {"Lib_Loc", REC_LIB_LOC, Hdr_Lib_List, "at", Ent_Lib_Loc},
    {"Lib_Nam", REC_LIB_NAM, Hdr_Lib_List, "name", Ent_Lib_Name},
    {"Lib_Dic", REC_LIB_DIC, Hdr_Lib_List, "name", Ent_Lib_Name},
    {"Lib_Hdr", REC_LIB_HDR, Hdr_Lib_Hdr, nullptr, nullptr},
    {"Fixup2", REC_FIXUP2, Hdr_Fixup2, "item", Ent_Item},
    {"Src_File", REC_SRC_FILE, Hdr_Src_File, "piece", Ent_Piece},
    {"Line_Num2", REC_LINE_NUM2, Hdr_Shared_Seg, "line", Ent_Line},
    {"Pub2_Def", REC_PUB2_DEF, Hdr_Pub2_Def, "item", Ent_Item},
    {"Init_Def", REC_INIT_DEF, Hdr_None, "copy", Ent_Copy},
    {"Record", 0, Hdr_Record, nullptr, nullptr},
    {"Raw", 0, Hdr_None, "bytes", Ent_Raw_Bytes},
};

const Syntax* Find_Syntax(const std::string& word) {
    for (const Syntax& s : syntaxes)
        if (Lower_Equal(word, s.name)) return &s;
    return nullptr;
}

// Blocks

void Fill_Auto_List() {
    for (const Lib_Module& m : as.modules) {
        if (as.block.auto_list == REC_LIB_NAM) Name(m.name);
        if (as.block.auto_list == REC_LIB_LOC) Dword(m.pos);
        if (as.block.auto_list != REC_LIB_DIC) continue;
        for (const std::string& p : m.publics) Name(p);
        Name("");
    }
}

void Close_Block() {
    Block& b = as.block;
    if (!b.open) return;
    b.open = false;
    if (b.raw) {
        as.out->insert(as.out->end(), b.body.begin(), b.body.end());
        return;
    }
    Fill_Auto_List();
    if (b.body.size() > 65534) Fail("record body longer than 65534 bytes");
    size_t content_header = 1 + static_cast<size_t>(O96_Offset_Width(b.seg_id));
    if (b.type == REC_CONTENT && b.syntax->type == REC_CONTENT && b.body.size() >= content_header)
        Fact(ASM_Fact::CONTENT, b.seg_id, b.offset, static_cast<uint32_t>(b.body.size() - content_header), "", b.line);
    uint16_t length = static_cast<uint16_t>(b.has_length ? b.length : b.body.size() + 1);
    uint8_t  sum = O96_Checksum(b.type, length, b.body.data(), static_cast<int>(b.body.size()));
    as.out->push_back(b.type);
    as.out->push_back(static_cast<uint8_t>(length & 0xFF));
    as.out->push_back(static_cast<uint8_t>(length >> 8));
    as.out->insert(as.out->end(), b.body.begin(), b.body.end());
    as.out->push_back(b.has_checksum ? b.checksum : sum);
    if (b.type == REC_EOF) as.eof_written = true;
}

void Emit_Library_Lists();

void Open_Block(const Syntax* syntax, Fields& f) {
    Close_Block();
    if (syntax->type == REC_EOF && as.library && !as.names_given) Emit_Library_Lists();
    as.block = Block{};
    as.block.open = true;
    as.block.line = as.line;
    as.block.syntax = syntax;
    as.block.type = syntax->type;
    as.block.raw = strcmp(syntax->name, "Raw") == 0;
    if (Has(f, "length")) {
        as.block.has_length = true;
        as.block.length = static_cast<uint32_t>(Num(f, "length", 0, 0, 0xFFFF));
    }
    if (Has(f, "checksum")) {
        as.block.has_checksum = true;
        as.block.checksum = static_cast<uint8_t>(Num(f, "checksum", 0, 0, 255));
    }
    syntax->header(f);
    Done(f);
}

void Entry_Line(const std::string& keyword, Fields& f) {
    Block& b = as.block;
    if (!b.open) Fail("'" + keyword + "' outside a record");
    if (Lower_Equal(keyword, "body") && !b.raw) {
        b.body_given = true;
        Hex_Bytes(f, &b.body);
    } else if (b.syntax->entry != nullptr && Lower_Equal(keyword, b.syntax->entry)) {
        if (b.auto_list != 0) Fail("a computed library record takes no entries");
        b.syntax->entry_fn(f);
    } else if (b.type == REC_INIT_DEF && Lower_Equal(keyword, "clear")) {
        Ent_Clear(f);
    } else {
        Fail("'" + keyword + "' is not an entry of " + b.syntax->name);
    }
    Done(f);
}

void Process_Line(const std::string& text);

void Feed(const std::string& text) { Process_Line(text); }

void Emit_Library_Lists() {
    Feed("Lib_Nam auto");
    Feed("Lib_Loc auto");
    Feed("Lib_Dic auto");
    Close_Block();
}

void Patch_Library_Header() {
    if (!as.lib_hdr_auto) return;
    std::vector<uint8_t>& o = *as.out;
    size_t p = as.lib_hdr_pos;
    if (p + 10 > o.size()) return;
    uint16_t n = static_cast<uint16_t>(as.modules.size());
    uint8_t  body[6] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    for (int k = 0; k < 4; ++k) body[2 + k] = static_cast<uint8_t>(as.names_pos >> (8 * k));
    memcpy(&o[p + 3], body, 6);
    uint16_t length = static_cast<uint16_t>(o[p + 1] | (o[p + 2] << 8));
    if (length == 7) o[p + 9] = O96_Checksum(o[p], length, body, 6);
}

// The module short form

Short_Seg* Short_Find(uint8_t type) {
    for (Short_Seg& s : as.mod.segs)
        if ((s.seg_id & SEG_TYPE_MASK) == type) return &s;
    return nullptr;
}

// A segment named in the short form is the module's own segment of that type when it has one.
uint8_t Short_Seg_Id(const std::string& text) {
    uint8_t    id = Parse_Seg(text);
    Short_Seg* s = Short_Find(id & SEG_TYPE_MASK);
    return s != nullptr && (id & 0x60) == 0 ? s->seg_id : id;
}

void Split_Place(const std::string& text, std::string* seg, int64_t* offset) {
    size_t plus = text.rfind('+');
    *seg = plus == std::string::npos ? text : text.substr(0, plus);
    *offset = plus == std::string::npos ? 0 : Number(text.substr(plus + 1), 0, 0xFFFFFFFFLL, "offset");
}

void Short_Module_Line(Fields& f) {
    if (as.mod.open) Fail("'module' before the 'end' of the previous module");
    Close_Block();
    as.mod = Short_Module{};
    as.mod.open = true;
    as.mod.line = as.line;
    std::string name = Need_Positional(f, 0, "module name")->value;
    int64_t translator = Has(f, "translator") ? Num(f, "translator", 0, 0, 255) : Num(f, "version", 8, 0, 30);
    as.mod.main = Flag_Word(f, "main");
    as.mod.header = UTL_Sprintf("Mod_Hdr name=%s translator=0x%02X date=%s", ASM_Name_Text(name),
                                static_cast<int>(translator), ASM_Name_Text(Str(f, "date", "")));
}

void Short_Segment(Fields& f) {
    Short_Seg s;
    s.line = as.line;
    s.seg_id = Parse_Seg(Need_Positional(f, 0, "segment")->value);
    if (Flag_Word(f, "rel") || Flag_Word(f, "relocatable")) s.seg_id |= SEG_RELOCATABLE;
    if (Short_Find(s.seg_id & SEG_TYPE_MASK) != nullptr) Fail("the module already has that segment");
    bool rel = (s.seg_id & SEG_RELOCATABLE) != 0;
    s.align_or_base = static_cast<uint32_t>(rel ? Num(f, "align", 0, 0, 255) : Num(f, "base", 0, 0, 0xFFFFFFFFLL));
    s.size = Num(f, "size", -1, 0, 0xFFFFFFFFLL);
    const Token* first = Find(f, "bytes");
    if (first != nullptr) s.data.push_back(Hex_Byte(first->value));
    for (int k = 1;; ++k) {
        const Token* t = Positional(f, k);
        if (t == nullptr) break;
        if (first == nullptr) Fail("unexpected '" + t->value + "'");
        s.data.push_back(Hex_Byte(t->value));
    }
    as.mod.segs.push_back(s);
}

void Short_Data(Fields& f) {
    if (as.mod.segs.empty()) Fail("'data' before any 'segment'");
    Hex_Bytes(f, &as.mod.segs.back().data);
}

void Short_Public(Fields& f) {
    std::string name = Need_Positional(f, 0, "public name")->value, seg;
    int64_t     offset = 0;
    Split_Place(Need_Positional(f, 1, "segment+offset")->value, &seg, &offset);
    uint8_t id = Short_Seg_Id(seg);
    as.mod.publics.push_back(UTL_Sprintf("  pub %s offset=0x%04X type=%d", ASM_Name_Text(name),
                                         static_cast<uint32_t>(offset), static_cast<int>(Type_Index(f))));
    as.mod.public_segs.push_back(id);
    as.mod.public_lines.push_back(as.line);
}

void Short_Extern(Fields& f) {
    std::string name = Need_Positional(f, 0, "external name")->value;
    uint8_t     seg = Has(f, "seg") ? Need_Seg(f, "seg") : static_cast<uint8_t>(SEG_NULL);
    as.mod.externs.push_back(UTL_Sprintf("  ext %s type=%d", ASM_Name_Text(name), static_cast<int>(Type_Index(f))));
    as.mod.extern_segs.push_back(seg);
    as.mod.extern_names.push_back(name);
}

struct Kind_Name {
    const char* name;
    int         kind;
};
const Kind_Name kind_names[] = {
    {"byte", 0}, {"sbyte", 5}, {"rel8", 6}, {"sjmp", 7}, {"scall", 8}, {"rel16", 9},
    {"word", 10}, {"rel24", 12}, {"triple", 13}, {"dword", 15},
};

int Fixup_Kind(const std::string& word) {
    for (const Kind_Name& k : kind_names)
        if (Lower_Equal(word, k.name)) return k.kind;
    return static_cast<int>(Number(word, 0, 15, "fixup kind"));
}

std::string Fixup_Target(const std::string& target) {
    for (size_t k = 0; k < as.mod.extern_names.size(); ++k)
        if (as.mod.extern_names[k] == target) return UTL_Sprintf("ext=%d", static_cast<int>(k));
    return "seg=" + ASM_Seg_Text(Short_Seg_Id(target));
}

void Short_Fixup(Fields& f) {
    std::string seg;
    int64_t     loc = 0;
    Split_Place(Need_Positional(f, 0, "segment+location")->value, &seg, &loc);
    Short_Seg* s = Short_Find(Parse_Seg(seg) & SEG_TYPE_MASK);
    if (s == nullptr) Fail("the module has no segment " + seg);
    int  kind = Fixup_Kind(Need_Positional(f, 1, "fixup kind")->value);
    std::string line = UTL_Sprintf("  fix kind=%d loc=0x%04X %s", kind, static_cast<uint32_t>(loc),
                                   Fixup_Target(Need_Positional(f, 2, "fixup target")->value));
    if (Flag_Word(f, "inplace")) line += " inplace";
    else line += UTL_Sprintf(" addend=%d", static_cast<int>(Num(f, "addend", 0, -0x8000, 0xFFFF)));
    line += UTL_Sprintf(" align=%d", static_cast<int>(Num(f, "align", 0, 0, 3)));
    s->fixups.push_back(line);
    s->fixup_lines.push_back(as.line);
}

// The records a statement expands into carry the statement's line (source: the lines of the
// statements, or none when one line stands for all).
void Feed_From(int line, const std::string& text) {
    if (line > 0) as.line = line;
    Feed(text);
}

void Feed_Grouped(const char* record, const std::vector<std::string>& lines, const std::vector<uint8_t>& segs,
                  const std::vector<int>& source) {
    for (size_t k = 0; k < lines.size(); ++k) {
        int line = k < source.size() ? source[k] : 0;
        if (k == 0 || segs[k] != segs[k - 1]) Feed_From(line, UTL_Sprintf("%s seg=%s", record, ASM_Seg_Text(segs[k])));
        Feed_From(line, lines[k]);
    }
}

void Feed_Contents(const Short_Seg& s) {
    uint32_t base = (s.seg_id & SEG_RELOCATABLE) != 0 ? 0 : s.align_or_base;
    if (s.data.empty() && s.fixups.empty()) return;
    if (s.data.size() > O96_CONTENT_MAX) Fail("the short form takes at most 1028 data bytes per segment");
    Feed_From(s.line, UTL_Sprintf("Content seg=%s offset=0x%04X", ASM_Seg_Text(s.seg_id), base));
    std::string data = "  data";
    for (uint8_t b : s.data) data += UTL_Sprintf(" %02X", b);
    Feed(data);
    if (s.fixups.empty()) return;
    Feed("Fixup");
    for (size_t k = 0; k < s.fixups.size(); ++k) Feed_From(s.fixup_lines[k], s.fixups[k]);
}

void Short_End() {
    if (!as.mod.open) Fail("'end' without 'module'");
    Short_Module m = as.mod;
    as.mod.open = false;
    int end_line = as.line;
    Feed_From(m.line, m.header);
    if (!m.segs.empty()) Feed("Seg_Def");
    for (const Short_Seg& s : m.segs) {
        int64_t size = s.size >= 0 ? s.size : static_cast<int64_t>(s.data.size());
        bool    rel = (s.seg_id & SEG_RELOCATABLE) != 0;
        Feed_From(s.line, UTL_Sprintf("  seg %s %s=0x%04X size=0x%04X", ASM_Seg_Text(s.seg_id), rel ? "align" : "base",
                                      s.align_or_base, static_cast<uint32_t>(size)));
    }
    Feed_Grouped("Ext_Def", m.externs, m.extern_segs, {});
    Feed_Grouped("Pub_Def", m.publics, m.public_segs, m.public_lines);
    for (const Short_Seg& s : m.segs) Feed_Contents(s);
    Feed_From(end_line, UTL_Sprintf("Mod_End main=%d", m.main ? 1 : 0));
    Close_Block();
}

using Short_Fn = void (*)(Fields& f);
struct Short_Form {
    const char* keyword;
    Short_Fn    fn;
    bool        in_module;  // only between 'module' and 'end'
};
const Short_Form short_forms[] = {
    {"segment", Short_Segment, true}, {"data", Short_Data, true},     {"public", Short_Public, true},
    {"extern", Short_Extern, true},   {"fixup", Short_Fixup, true},
};

bool Short_Line(const std::string& keyword, Fields& f) {
    if (Lower_Equal(keyword, "module")) Short_Module_Line(f);
    else if (Lower_Equal(keyword, "end") && as.mod.open) Short_End();
    else {
        if (!as.mod.open) return false;
        const Short_Form* form = nullptr;
        for (const Short_Form& s : short_forms)
            if (Lower_Equal(keyword, s.keyword)) form = &s;
        if (form == nullptr) Fail("'" + keyword + "' is not a statement of the module form");
        form->fn(f);
    }
    Done(f);
    return true;
}

void Process_Line(const std::string& text) {
    std::vector<Token> tokens = Tokenize(text);
    if (tokens.empty()) return;
    if (!tokens[0].key.empty() || tokens[0].quoted) Fail("a line starts with a keyword");
    std::string keyword = tokens[0].value;
    Fields      f = Make_Fields(tokens, 1);
    if (Short_Line(keyword, f)) return;
    if (const Syntax* s = Find_Syntax(keyword)) return Open_Block(s, f);
    if (Lower_Equal(keyword, "library")) {
        Close_Block();
        Done(f);
        return Feed("Lib_Hdr auto");
    }
    if (Lower_Equal(keyword, "no_eof")) {
        as.no_eof = true;
        return Done(f);
    }
    Entry_Line(keyword, f);
}

void Finish() {
    if (as.mod.open) Fail("'module' without its 'end'");
    Close_Block();
    if (as.records_only) return;
    if (as.library && !as.names_given) Emit_Library_Lists();
    if (!as.eof_written && !as.no_eof) {
        Feed("Eof");
        Close_Block();
    }
    Patch_Library_Header();
}

bool Run(const std::string& text, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    as.out = out;
    int    line = 0;
    size_t start = 0;
    try {
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            as.line = ++line;
            Process_Line(text.substr(start, end - start));
            start = end + 1;
        }
        line = 0;
        Finish();
    } catch (const Asm_Failure& failure) {
        *error = line > 0 ? UTL_Sprintf("line %d: %s", line, failure.message) : failure.message;
        return false;
    }
    return true;
}
}  // namespace

bool ASM_Assemble(const std::string& text, std::vector<uint8_t>* out, std::string* error, std::vector<ASM_Fact>* facts) {
    as = ASM_State{};
    as.facts = facts;
    if (facts != nullptr) facts->clear();
    return Run(text, out, error);
}

bool ASM_Assemble_Records(const std::string& text, uint8_t version, std::vector<uint8_t>* out, std::string* error) {
    as = ASM_State{};
    as.version = version;
    as.records_only = true;
    return Run(text, out, error);
}

std::string ASM_Seg_Text(uint8_t seg_id) {
    if ((seg_id & 0x60) != 0) return UTL_Sprintf("0x%02X", seg_id);
    int         type = seg_id & SEG_TYPE_MASK;
    std::string text = (seg_id & SEG_RELOCATABLE) != 0 ? "rel:" : "";
    text += O96_Seg_Type_Name(static_cast<uint8_t>(type));
    if (Type_By_Name(O96_Seg_Type_Name(static_cast<uint8_t>(type))) != type) text += UTL_Sprintf("@%d", type);
    return text;
}

std::string ASM_Name_Text(const std::string& name) {
    bool bare = !name.empty();
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  strchr("_?@$.:", c) != nullptr;
        if (!ok || c == '\0') bare = false;
    }
    if (bare) return name;
    std::string text = "\"";
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') text += std::string("\\") + c;
        else if (u < 0x20 || u >= 0x7F) text += UTL_Sprintf("\\x%02X", u);
        else text += c;
    }
    return text + "\"";
}

const char* ASM_Item_Name(uint8_t code) {
    for (const Item_Form& form : item_forms)
        if (form.data >= 0 && form.code == code) return form.name;
    if (code >= 144 && code <= 191) return "op";
    if (code >= 209 && code <= 212) return "loc";
    if (code >= 128) return "raw";
    return nullptr;
}
