// asm.cpp: the line reader of the assembler: every line is cut into tokens and handed to the
// module short form (asm_short.cpp), to a record keyword that opens a block (asm_rec.cpp), or as
// an entry line to the open block; at the end the library's computed records (asm_lib.cpp) and
// the end-of-file record are added. A mistake ends the text with "line N: ...".
#include "tools/common/asm.h"

#include <cstring>

#include "omf96/o96util.h"
#include "support/utl.h"
#include "tools/common/asm_parts.h"

namespace {
struct ASM_Line_State {
    bool no_eof = false;
    bool records_only = false;  // records inside a module: no end-of-file record, no library lists
};
ASM_Line_State line_reader;

void Finish() {
    if (ASM_Short_Open()) ASM_Fail("'module' without its 'end'");
    ASM_Close_Block();
    if (line_reader.records_only) return;
    if (ASM_Library_Lists_Due()) ASM_Emit_Library_Lists();
    if (!ASM_Eof_Written() && !line_reader.no_eof) {
        ASM_Feed("Eof");
        ASM_Close_Block();
    }
    ASM_Patch_Library_Header();
}

// Every part starts afresh for each text.
bool Run(const std::string& text, uint8_t version, std::vector<uint8_t>* out, std::string* error,
         std::vector<ASM_Fact>* facts) {
    out->clear();
    ASM_Start_Records(out, version, facts);
    ASM_Start_Library();
    ASM_Start_Short();
    int    line = 0;
    size_t start = 0;
    try {
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            ASM_Set_Line(++line);
            ASM_Feed(text.substr(start, end - start));
            start = end + 1;
        }
        line = 0;
        Finish();
    } catch (const ASM_Failure& failure) {
        *error = line > 0 ? UTL_Sprintf("line %d: %s", line, failure.message) : failure.message;
        return false;
    }
    return true;
}
}  // namespace

void ASM_Feed(const std::string& text) {
    std::vector<ASM_Token> tokens = ASM_Tokenize(text);
    if (tokens.empty()) return;
    if (!tokens[0].key.empty() || tokens[0].quoted) ASM_Fail("a line starts with a keyword");
    std::string            keyword = tokens[0].value;
    ASM_Fields             f = ASM_Make_Fields(tokens, 1);
    if (ASM_Short_Line(keyword, f)) return;
    if (const ASM_Syntax* s = ASM_Find_Syntax(keyword)) return ASM_Open_Block(s, f);
    if (ASM_Lower_Equal(keyword, "library")) {
        ASM_Close_Block();
        ASM_Done(f);
        return ASM_Feed("Lib_Hdr auto");
    }
    if (ASM_Lower_Equal(keyword, "no_eof")) {
        line_reader.no_eof = true;
        return ASM_Done(f);
    }
    ASM_Entry_Line(keyword, f);
}

bool ASM_Assemble(const std::string& text, std::vector<uint8_t>* out, std::string* error, std::vector<ASM_Fact>* facts) {
    line_reader = ASM_Line_State{};
    if (facts != nullptr) facts->clear();
    return Run(text, 8, out, error, facts);
}

bool ASM_Assemble_Records(const std::string& text, uint8_t version, std::vector<uint8_t>* out, std::string* error) {
    line_reader = ASM_Line_State{};
    line_reader.records_only = true;
    return Run(text, version, out, error, nullptr);
}

std::string ASM_Seg_Text(uint8_t seg_id) {
    if ((seg_id & 0x60) != 0) return UTL_Sprintf("0x%02X", seg_id);
    int         type = seg_id & SEG_TYPE_MASK;
    std::string text = (seg_id & SEG_RELOCATABLE) != 0 ? "rel:" : "";
    text += O96_Seg_Type_Name(static_cast<uint8_t>(type));
    if (ASM_Type_By_Name(O96_Seg_Type_Name(static_cast<uint8_t>(type))) != type) text += UTL_Sprintf("@%d", type);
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

