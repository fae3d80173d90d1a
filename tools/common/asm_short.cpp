// asm_short.cpp: the module short form. Its statements ("module", "segment", "data", "public",
// "extern", "fixup", "end") are gathered until the module's end and then expanded into record
// lines that go through the same line reader, so there is one encoder per record kind; the records
// carry the lines of the statements they come from.
#include "tools/common/asm_parts.h"

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// Gathers the statements of one module in the file-wide state mod and, at 'end', turns them into
// record lines that are fed back to the assembler one at a time. Control enters through
// ASM_Short_Line, which picks a handler by keyword; each handler checks its fields at once and
// stores a finished entry line or the segment's values. Segment and external names are resolved as
// the statement is read, so a 'segment' or 'extern' has to stand before the statements that name
// it. Short_End then feeds header, segments, externals, publics, contents and module end, in that
// order.
struct Short_Seg {
    int                  line = 0;  // of its segment statement
    uint8_t              seg_id = 0;
    uint32_t             align_or_base = 0;
    int64_t              size = -1;
    std::vector<uint8_t> data;
    std::vector<std::string> fixups;  // entry lines of its Fixup record
    std::vector<int>         fixup_lines;
};
// The vectors of externals run in parallel, one element per 'extern' statement, and so do those of
// publics. An entry must be pushed to every vector of its group, or text, segment and line no
// longer match.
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

// Replaced as a whole at each 'module', so nothing gathered for one module reaches the next.
Short_Module mod;

// Compares the type bits alone, which is enough because Short_Segment refuses a second segment of
// the same type. The pointer goes into mod.segs and is good only until the next segment is added.
Short_Seg* Short_Find(uint8_t type) {
    for (Short_Seg& s : mod.segs)
        if ((s.seg_id & SEG_TYPE_MASK) == type) return &s;
    return nullptr;
}

// A segment named in the short form is the module's own segment of that type when it has one.
uint8_t Short_Seg_Id(const std::string& text) {
    uint8_t    id = ASM_Parse_Seg(text);
    Short_Seg* s = Short_Find(id & SEG_TYPE_MASK);
    // Taking the module's own id brings in its relocatable flag, which the bare name in the
    // statement lacks. An id with a bit of 0x60 set is kept as parsed.
    return s != nullptr && (id & 0x60) == 0 ? s->seg_id : id;
}

// Splits at the last '+', so "code+16" gives "code" and 16. Without a '+' the whole text is the
// segment and the offset is 0.
void Split_Place(const std::string& text, std::string* seg, int64_t* offset) {
    size_t plus = text.rfind('+');
    *seg = plus == std::string::npos ? text : text.substr(0, plus);
    *offset = plus == std::string::npos ? 0 : ASM_Number(text.substr(plus + 1), 0, 0xFFFFFFFFLL, "offset");
}

void Short_Module_Line(ASM_Fields& f) {
    if (mod.open) ASM_Fail("'module' before the 'end' of the previous module");
    // The block still open from earlier lines is closed before the new module starts gathering.
    ASM_Close_Block();
    mod = Short_Module{};
    mod.open = true;
    mod.line = ASM_Line();
    std::string name = ASM_Need_Positional(f, 0, "module name")->value;
    int64_t     translator = ASM_Translator(f);
    mod.main = ASM_Flag_Word(f, "main");
    // Kept as text and fed only at 'end', under the line number saved in mod.line.
    mod.header = UTL_Sprintf("Mod_Hdr name=%s translator=0x%02X date=%s", ASM_Name_Text(name),
                                static_cast<int>(translator), ASM_Name_Text(ASM_Str(f, "date", "")));
}

void Short_Segment(ASM_Fields& f) {
    Short_Seg s;
    s.line = ASM_Line();
    s.seg_id = ASM_Parse_Seg(ASM_Need_Positional(f, 0, "segment")->value);
    if (ASM_Flag_Word(f, "rel") || ASM_Flag_Word(f, "relocatable")) s.seg_id |= SEG_RELOCATABLE;
    // One segment per type is the rule that lets Short_Find, and so every later statement, name a
    // segment by its type.
    if (Short_Find(s.seg_id & SEG_TYPE_MASK) != nullptr) ASM_Fail("the module already has that segment");
    bool rel = (s.seg_id & SEG_RELOCATABLE) != 0;
    // One field serves both forms: an alignment of 0 to 255 for a relocatable segment, a 32-bit
    // base address for an absolute one. Readers must test SEG_RELOCATABLE before using it.
    s.align_or_base = static_cast<uint32_t>(rel ? ASM_Num(f, "align", 0, 0, 255) : ASM_Num(f, "base", 0, 0, 0xFFFFFFFFLL));
    // The default of -1 marks a size that was not given; Short_End then uses the number of data
    // bytes. An explicit size=0 stays 0.
    s.size = ASM_Num(f, "size", -1, 0, 0xFFFFFFFFLL);
    const ASM_Token* first = ASM_Find(f, "bytes");
    if (first != nullptr) s.data.push_back(ASM_Hex_Byte(first->value));
    // The first byte is the value of "bytes" itself and the rest follow as positional fields, so
    // bytes=01 02 03 stores three bytes. Position 0 is the segment name, hence the start at 1.
    for (int k = 1;; ++k) {
        const ASM_Token* t = ASM_Positional(f, k);
        if (t == nullptr) break;
        if (first == nullptr) ASM_Fail("unexpected '" + t->value + "'");
        s.data.push_back(ASM_Hex_Byte(t->value));
    }
    mod.segs.push_back(s);
}

void Short_Data(ASM_Fields& f) {
    if (mod.segs.empty()) ASM_Fail("'data' before any 'segment'");
    // Bytes go to the latest segment, so 'data' lines have to follow their own 'segment' statement
    // before another one begins.
    ASM_Hex_Bytes(f, &mod.segs.back().data);
}

void Short_Public(ASM_Fields& f) {
    std::string name = ASM_Need_Positional(f, 0, "public name")->value, seg;
    int64_t     offset = 0;
    Split_Place(ASM_Need_Positional(f, 1, "segment+offset")->value, &seg, &offset);
    // Resolved now, not at 'end': a public that stands before its 'segment' statement keeps the id
    // as parsed.
    uint8_t id = Short_Seg_Id(seg);
    mod.publics.push_back(UTL_Sprintf("  pub %s offset=0x%04X type=%d", ASM_Name_Text(name),
                                         static_cast<uint32_t>(offset), static_cast<int>(ASM_Type_Index(f))));
    mod.public_segs.push_back(id);
    mod.public_lines.push_back(ASM_Line());
}

void Short_Extern(ASM_Fields& f) {
    std::string name = ASM_Need_Positional(f, 0, "external name")->value;
    // An external without seg= is filed under SEG_NULL.
    uint8_t     seg = ASM_Has(f, "seg") ? ASM_Need_Seg(f, "seg") : static_cast<uint8_t>(SEG_NULL);
    mod.externs.push_back(UTL_Sprintf("  ext %s type=%d", ASM_Name_Text(name), static_cast<int>(ASM_Type_Index(f))));
    mod.extern_segs.push_back(seg);
    // The raw name is kept beside the entry line because Fixup_Target compares against it.
    mod.extern_names.push_back(name);
}

struct Kind_Name {
    const char* name;
    int         kind;
};
const Kind_Name kind_names[] = {
    {"byte", 0}, {"sbyte", 5}, {"rel8", 6}, {"sjmp", 7}, {"scall", 8}, {"rel16", 9},
    {"word", 10}, {"rel24", 12}, {"triple", 13}, {"dword", 15},
};

// A word from the table matches in either case; other text has to be a number from 0 to 15. Both
// "word" and "10" give 10.
int Fixup_Kind(const std::string& word) {
    for (const Kind_Name& k : kind_names)
        if (ASM_Lower_Equal(word, k.name)) return k.kind;
    return static_cast<int>(ASM_Number(word, 0, 15, "fixup kind"));
}

std::string Fixup_Target(const std::string& target) {
    // Externals are searched first, so an external named like a segment wins. The index is the
    // position among the 'extern' statements, counted from 0, and holds because Short_End feeds
    // them in that same order.
    for (size_t k = 0; k < mod.extern_names.size(); ++k)
        if (mod.extern_names[k] == target) return UTL_Sprintf("ext=%d", static_cast<int>(k));
    return "seg=" + ASM_Seg_Text(Short_Seg_Id(target));
}

void Short_Fixup(ASM_Fields& f) {
    std::string seg;
    int64_t     loc = 0;
    Split_Place(ASM_Need_Positional(f, 0, "segment+location")->value, &seg, &loc);
    // Only the type is compared, so the location may name the segment without its relocatable
    // flag.
    Short_Seg* s = Short_Find(ASM_Parse_Seg(seg) & SEG_TYPE_MASK);
    if (s == nullptr) ASM_Fail("the module has no segment " + seg);
    int  kind = Fixup_Kind(ASM_Need_Positional(f, 1, "fixup kind")->value);
    std::string line = UTL_Sprintf("  fix kind=%d loc=0x%04X %s", kind, static_cast<uint32_t>(loc),
                                   Fixup_Target(ASM_Need_Positional(f, 2, "fixup target")->value));
    // An in-place fixup carries no addend in its line; the other form always writes one, 0 by
    // default.
    if (ASM_Flag_Word(f, "inplace")) line += " inplace";
    else line += UTL_Sprintf(" addend=%d", static_cast<int>(ASM_Num(f, "addend", 0, -0x8000, 0xFFFF)));
    line += UTL_Sprintf(" align=%d", static_cast<int>(ASM_Num(f, "align", 0, 0, 3)));
    s->fixups.push_back(line);
    s->fixup_lines.push_back(ASM_Line());
}

// The records a statement expands into carry the statement's line (source: the lines of the
// statements, or none when one line stands for all).
void Feed_From(int line, const std::string& text) {
    if (line > 0) ASM_Set_Line(line);
    ASM_Feed(text);
}

void Feed_Grouped(const char* record, const std::vector<std::string>& lines, const std::vector<uint8_t>& segs,
                  const std::vector<int>& source) {
    for (size_t k = 0; k < lines.size(); ++k) {
        int line = k < source.size() ? source[k] : 0;
        // A new record starts only when the segment differs from the entry before. Segments A, A,
        // B, A give three records; merging the two A groups would reorder the entries and shift
        // the external indexes that fixups use.
        if (k == 0 || segs[k] != segs[k - 1]) Feed_From(line, UTL_Sprintf("%s seg=%s", record, ASM_Seg_Text(segs[k])));
        Feed_From(line, lines[k]);
    }
}

void Feed_Contents(const Short_Seg& s) {
    // Contents of a relocatable segment start at offset 0, as align_or_base holds its alignment
    // there; absolute contents start at the base address.
    uint32_t base = (s.seg_id & SEG_RELOCATABLE) != 0 ? 0 : s.align_or_base;
    // A segment with fixups but no bytes still gets a Content record, because the Fixup record
    // belongs to the Content before it.
    if (s.data.empty() && s.fixups.empty()) return;
    if (s.data.size() > O96_CONTENT_MAX) ASM_Fail("the short form takes at most 1028 data bytes per segment");
    Feed_From(s.line, UTL_Sprintf("Content seg=%s offset=0x%04X", ASM_Seg_Text(s.seg_id), base));
    std::string data = "  data";
    for (uint8_t b : s.data) data += UTL_Sprintf(" %02X", b);
    ASM_Feed(data);
    if (s.fixups.empty()) return;
    ASM_Feed("Fixup");
    for (size_t k = 0; k < s.fixups.size(); ++k) Feed_From(s.fixup_lines[k], s.fixups[k]);
}

void Short_End() {
    if (!mod.open) ASM_Fail("'end' without 'module'");
    const Short_Module& m = mod;  // the records below are fed with the module closed
    // Must come before the first feed: with the module still open, ASM_Short_Line would refuse
    // record keywords such as Seg_Def as unknown statements.
    mod.open = false;
    // Saved because Feed_From moves the current line back to those of the gathered statements.
    int end_line = ASM_Line();
    Feed_From(m.line, m.header);
    if (!m.segs.empty()) ASM_Feed("Seg_Def");
    for (const Short_Seg& s : m.segs) {
        int64_t size = s.size >= 0 ? s.size : static_cast<int64_t>(s.data.size());
        bool    rel = (s.seg_id & SEG_RELOCATABLE) != 0;
        Feed_From(s.line, UTL_Sprintf("  seg %s %s=0x%04X size=0x%04X", ASM_Seg_Text(s.seg_id), rel ? "align" : "base",
                                      s.align_or_base, static_cast<uint32_t>(size)));
    }
    // Externals go out before the contents, whose fixups refer to them by index.
    Feed_Grouped("Ext_Def", m.externs, m.extern_segs, {});
    Feed_Grouped("Pub_Def", m.publics, m.public_segs, m.public_lines);
    for (const Short_Seg& s : m.segs) Feed_Contents(s);
    Feed_From(end_line, UTL_Sprintf("Mod_End main=%d", m.main ? 1 : 0));
    ASM_Close_Block();
}

using Short_Fn = void (*)(ASM_Fields& f);
struct Short_Form {  // a statement between 'module' and 'end'
    const char* keyword;
    Short_Fn    fn;
};
// 'module' and 'end' are not in the table since ASM_Short_Line handles them itself.
const Short_Form short_forms[] = {
    {"segment", Short_Segment}, {"data", Short_Data},   {"public", Short_Public},
    {"extern", Short_Extern},   {"fixup", Short_Fixup},
};
}  // namespace

void ASM_Start_Short() { mod = Short_Module{}; }
// Already false while Short_End feeds the records.
bool ASM_Short_Open() { return mod.open; }

bool ASM_Short_Line(const std::string& keyword, ASM_Fields& f) {
    if (ASM_Lower_Equal(keyword, "module")) Short_Module_Line(f);
    else if (ASM_Lower_Equal(keyword, "end") && mod.open) Short_End();
    else {
        // False hands the line back to the caller as no statement of the short form. Inside a
        // module an unknown keyword is an error instead.
        if (!mod.open) return false;
        const Short_Form* form = nullptr;
        for (const Short_Form& s : short_forms)
            if (ASM_Lower_Equal(keyword, s.keyword)) form = &s;
        if (form == nullptr) ASM_Fail("'" + keyword + "' is not a statement of the module form");
        form->fn(f);
    }
    ASM_Done(f);
    return true;
}

