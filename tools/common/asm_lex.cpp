// asm_lex.cpp: the assembler's lexer: a line cut into tokens (bare words, key=value pairs, quoted
// strings with escapes, '#' comments), the numbers and segment ids of its fields, and the access
// to the fields by key or position that marks each as used, so that a field nobody asked for is
// a mistake.
#include "tools/common/asm_parts.h"

#include <strings.h>

#include <cstring>

#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// A line of text becomes tokens in ASM_Tokenize, and ASM_Make_Fields pairs those tokens with a
// parallel vector of used marks. ASM_Find and ASM_Positional set the mark of the token they
// return, and the typed readers are built on these two. Order matters: a flag word has to be taken
// out before a positional index that would count it, and ASM_Done comes last, because it rejects
// the first token still without a mark. No state is kept between calls, and a mistake leaves
// through ASM_Fail as an exception.
int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On entry i stands on the opening quote; the result is the index just past the closing one. Text
// is appended to *value, so the caller passes an empty string. For "a\x41" the value becomes aA.
size_t Read_Quoted(const std::string& s, size_t i, std::string* value) {
    ++i;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            *value += c;
            continue;
        }
        if (i >= s.size()) ASM_Fail("unfinished escape in a quoted text");
        // The \x escape needs two hex digits, and the i + 1 test keeps both reads inside the
        // string. With one digit, or none, it falls through to the unknown escape error.
        char e = s[i++];
        if (e == '"' || e == '\\') *value += e;
        else if (e == 'x' && i + 1 < s.size() && Hex_Digit(s[i]) >= 0 && Hex_Digit(s[i + 1]) >= 0) {
            *value += static_cast<char>(Hex_Digit(s[i]) * 16 + Hex_Digit(s[i + 1]));
            i += 2;
        } else ASM_Fail("unknown escape \\" + std::string(1, e));
    }
    if (i >= s.size()) ASM_Fail("quoted text without its closing quote");
    return i + 1;
}

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

// Does not return, which the callers rely on: ASM_Need_Seg, for one, dereferences its token right
// after the null check.
void ASM_Fail(const std::string& message) { throw ASM_Failure{message}; }

bool ASM_Lower_Equal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<ASM_Token> ASM_Tokenize(const std::string& s) {
    std::vector<ASM_Token> tokens;
    size_t                 i = 0;
    while (i < s.size()) {
        if (Is_Space(s[i])) { ++i; continue; }
        if (s[i] == '#') break;
        ASM_Token t;
        if (s[i] == '"') {
            i = Read_Quoted(s, i, &t.value);
            t.quoted = true;
        } else {
            // A bare word ends at '=', but the value after a key does not, so a=b=c is read as key
            // a with value b=c. A key followed by a space or the end of the line gets an empty
            // value.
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
        // Catches tokens that touch, such as "a"b or a"b". A '#' may follow a token directly,
        // since it starts a comment.
        if (i < s.size() && !Is_Space(s[i]) && s[i] != '#') ASM_Fail("a token runs into the next one");
        tokens.push_back(t);
    }
    return tokens;
}

// Numbers: 0x1A, 1AH (hex with a leading digit), 26, and a leading '-'.
bool ASM_Parse_Number(const std::string& text, int64_t* value) {
    // *value is written on success only. -1AH is traced as: sign removed, H removed, 1 * 16 + 10 =
    // 26, result -26.
    std::string s = text;
    bool        negative = !s.empty() && s[0] == '-';
    if (negative) s = s.substr(1);
    int base = 10;
    // A lone 0x is too short for this branch and fails later, because x is not a digit.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
        base = 16;
    } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H') && s[0] >= '0' && s[0] <= '9') {
        s.pop_back();
        base = 16;
    }
    // The limit of 16 counts digits alone, after sign, prefix and suffix are gone; any 16-digit
    // decimal fits in int64_t.
    if (s.empty() || s.size() > 16) return false;
    int64_t v = 0;
    for (char c : s) {
        int d = Hex_Digit(c);
        // The comparison with base refuses hex letters in a decimal number, so 1A without prefix
        // or suffix is no number.
        if (d < 0 || d >= base) return false;
        v = v * base + d;
    }
    *value = negative ? -v : v;
    return true;
}

// Both limits are inclusive; what names the field in the error text.
int64_t ASM_Number(const std::string& text, int64_t minimum, int64_t maximum, const char* what) {
    int64_t v = 0;
    if (!ASM_Parse_Number(text, &v)) ASM_Fail(UTL_Sprintf("'%s' is not a number (%s)", text, what));
    if (v < minimum || v > maximum) ASM_Fail(UTL_Sprintf("%s out of range: %s", what, text));
    return v;
}

// The digits are hex even without a prefix: 10 gives 16 here, while ASM_Number reads it as 10. The
// H suffix is not accepted.
uint8_t ASM_Hex_Byte(const std::string& text) {
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 2 || Hex_Digit(s[0]) < 0 || (s.size() == 2 && Hex_Digit(s[1]) < 0))
        ASM_Fail("'" + text + "' is not a hex byte");
    return static_cast<uint8_t>(s.size() == 1 ? Hex_Digit(s[0]) : Hex_Digit(s[0]) * 16 + Hex_Digit(s[1]));
}

// Segment ids: [rel:]NAME[@TYPE], @TYPE, or a number for the whole byte.
int ASM_Type_By_Name(const std::string& name) {
    // Types run from 0 to 31, and the lowest one wins if a name occurs twice; NAME@TYPE picks a
    // particular one.
    for (int t = 0; t < 32; ++t)
        if (ASM_Lower_Equal(name, O96_Seg_Type_Name(static_cast<uint8_t>(t)))) return t;
    return -1;
}

uint8_t ASM_Parse_Seg(const std::string& text) {
    int64_t v = 0;
    // A leading digit means the number is the complete id byte, with the relocatable bit already
    // in it if wanted.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return static_cast<uint8_t>(ASM_Number(text, 0, 255, "segment id"));
    std::string s = text;
    uint8_t     rel = 0;
    if (s.size() > 4 && strncasecmp(s.c_str(), "rel:", 4) == 0) {
        rel = SEG_RELOCATABLE;
        s = s.substr(4);
    }
    size_t at = s.find('@');
    int    type = -1;
    if (at != std::string::npos) {
        // The number after '@' decides the type, and a name before it is merely checked against
        // that type. With nothing before it, as in rel:@3, the check is skipped and the result is
        // SEG_RELOCATABLE | 3.
        if (!ASM_Parse_Number(s.substr(at + 1), &v) || v < 0 || v > 31) ASM_Fail("bad segment type in '" + text + "'");
        type = static_cast<int>(v);
        if (at > 0 && !ASM_Lower_Equal(s.substr(0, at), O96_Seg_Type_Name(static_cast<uint8_t>(type))))
            ASM_Fail("segment type " + std::to_string(type) + " is not named " + s.substr(0, at));
    } else {
        type = ASM_Type_By_Name(s);
    }
    if (type < 0) ASM_Fail("unknown segment '" + text + "'");
    return static_cast<uint8_t>(rel | type);
}

// first is the number of leading tokens to leave out and must not exceed tokens.size(). Both
// vectors have to stay the same length, as index k in one belongs to index k in the other.
ASM_Fields ASM_Make_Fields(const std::vector<ASM_Token>& tokens, size_t first) {
    ASM_Fields f;
    f.tokens.assign(tokens.begin() + static_cast<long>(first), tokens.end());
    f.used.assign(f.tokens.size(), false);
    return f;
}

// The first match is returned, so a repeated key stays unmarked and ASM_Done reports it. The
// pointer goes into f.tokens and may dangle once ASM_Flag_Word erases a token.
const ASM_Token* ASM_Find(ASM_Fields& f, const char* key) {
    for (size_t k = 0; k < f.tokens.size(); ++k) {
        if (!f.tokens[k].key.empty() && ASM_Lower_Equal(f.tokens[k].key, key)) {
            f.used[k] = true;
            return &f.tokens[k];
        }
    }
    return nullptr;
}

// Leaves the used mark alone: testing for a field does not count as reading it.
bool ASM_Has(ASM_Fields& f, const char* key) {
    for (const ASM_Token& t : f.tokens)
        if (!t.key.empty() && ASM_Lower_Equal(t.key, key)) return true;
    return false;
}

// The fallback is returned as it is, without the range check.
int64_t ASM_Num(ASM_Fields& f, const char* key, int64_t fallback, int64_t minimum, int64_t maximum) {
    const ASM_Token* t = ASM_Find(f, key);
    return t == nullptr ? fallback : ASM_Number(t->value, minimum, maximum, key);
}

int64_t ASM_Need_Num(ASM_Fields& f, const char* key, int64_t minimum, int64_t maximum) {
    if (!ASM_Has(f, key)) ASM_Fail(UTL_Sprintf("missing field %s=", key));
    // The fallback 0 cannot be returned here, since the key is known to be present.
    return ASM_Num(f, key, 0, minimum, maximum);
}

std::string ASM_Str(ASM_Fields& f, const char* key, const char* fallback) {
    const ASM_Token* t = ASM_Find(f, key);
    return t == nullptr ? std::string(fallback) : t->value;
}

uint8_t ASM_Need_Seg(ASM_Fields& f, const char* key) {
    const ASM_Token* t = ASM_Find(f, key);
    if (t == nullptr) ASM_Fail(UTL_Sprintf("missing field %s=", key));
    return ASM_Parse_Seg(t->value);
}

// The k-th bare token (0 = the first after the keyword), marked as used.
const ASM_Token* ASM_Positional(ASM_Fields& f, int k) {
    // Used and quoted bare tokens are counted too, so an index keeps its meaning however often it
    // is read.
    for (size_t i = 0; i < f.tokens.size(); ++i) {
        if (!f.tokens[i].key.empty()) continue;
        if (k-- == 0) {
            f.used[i] = true;
            return &f.tokens[i];
        }
    }
    return nullptr;
}

const ASM_Token* ASM_Need_Positional(ASM_Fields& f, int k, const char* what) {
    const ASM_Token* t = ASM_Positional(f, k);
    if (t == nullptr) ASM_Fail(UTL_Sprintf("missing %s", what));
    return t;
}

// A flag word is taken out of the line, so that it does not count among the positional tokens.
bool ASM_Flag_Word(ASM_Fields& f, const char* word) {
    // Used tokens are skipped so that a positional value already read is not mistaken for the
    // flag, and quoted ones because they are text. The search runs from the end, so the last match
    // is the one removed.
    for (size_t i = f.tokens.size(); i-- > 0;) {
        if (f.used[i] || !f.tokens[i].key.empty() || f.tokens[i].quoted || !ASM_Lower_Equal(f.tokens[i].value, word))
            continue;
        f.tokens.erase(f.tokens.begin() + static_cast<long>(i));
        // Erased at the same index as the token, or the marks would shift against the tokens.
        f.used.erase(f.used.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

void ASM_Done(ASM_Fields& f) {
    for (size_t k = 0; k < f.tokens.size(); ++k) {
        if (f.used[k]) continue;
        const ASM_Token& t = f.tokens[k];
        ASM_Fail(t.key.empty() ? "unexpected '" + t.value + "'" : "unknown field " + t.key + "=");
    }
}

int64_t ASM_Type_Index(ASM_Fields& f) { return ASM_Num(f, "type", 0, 0, 0x7FFF); }

// With both keys given, version= is never read and ASM_Done rejects it.
int64_t ASM_Translator(ASM_Fields& f) {
    return ASM_Has(f, "translator") ? ASM_Num(f, "translator", 0, 0, 255) : ASM_Num(f, "version", 8, 0, 30);
}

void ASM_Hex_Bytes(ASM_Fields& f, std::vector<uint8_t>* to) {
    // The count stops at the first missing position, so an empty line appends nothing.
    for (int k = 0;; ++k) {
        const ASM_Token* t = ASM_Positional(f, k);
        if (t == nullptr) break;
        to->push_back(ASM_Hex_Byte(t->value));
    }
}
