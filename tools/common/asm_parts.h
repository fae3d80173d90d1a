// asm_parts.h: the assembler's parts, as its files see one another (nothing outside the assembler
// includes this): the lexer (asm_lex.cpp), the record encoders and their blocks (asm_rec.cpp), the
// library form (asm_lib.cpp), the module short form (asm_short.cpp) and the line reader that
// drives them (asm.cpp). A mistake anywhere throws ASM_Failure, which the line reader turns into
// "line N: ...".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/asm.h"

struct ASM_Failure {
    std::string message;
};
[[noreturn]] void ASM_Fail(const std::string& message);

// The lexer: tokens, numbers, segment ids, and fields read by key or position.
struct ASM_Token {
    std::string key;    // empty for a bare word
    std::string value;
    bool        quoted = false;
};
struct ASM_Fields {
    std::vector<ASM_Token> tokens;
    std::vector<bool>      used;  // asked for: ASM_Done finds a field nobody asked for
};
bool                   ASM_Lower_Equal(const std::string& a, const char* b);  // ignoring case
std::vector<ASM_Token> ASM_Tokenize(const std::string& line);
bool    ASM_Parse_Number(const std::string& text, int64_t* value);  // 0x1A, 1AH, 26, a leading '-'
int64_t ASM_Number(const std::string& text, int64_t minimum, int64_t maximum, const char* what);
uint8_t ASM_Hex_Byte(const std::string& text);
int     ASM_Type_By_Name(const std::string& name);  // the segment type of that name, -1 for none
uint8_t ASM_Parse_Seg(const std::string& text);     // [rel:]NAME[@TYPE], @TYPE, or the whole byte
ASM_Fields       ASM_Make_Fields(const std::vector<ASM_Token>& tokens, size_t first);
const ASM_Token* ASM_Find(ASM_Fields& f, const char* key);  // marked as used
bool             ASM_Has(ASM_Fields& f, const char* key);
int64_t          ASM_Num(ASM_Fields& f, const char* key, int64_t fallback, int64_t minimum, int64_t maximum);
int64_t          ASM_Need_Num(ASM_Fields& f, const char* key, int64_t minimum, int64_t maximum);
std::string      ASM_Str(ASM_Fields& f, const char* key, const char* fallback);
uint8_t          ASM_Need_Seg(ASM_Fields& f, const char* key);
const ASM_Token* ASM_Positional(ASM_Fields& f, int k);  // the k-th bare token (0 = the first), marked as used
const ASM_Token* ASM_Need_Positional(ASM_Fields& f, int k, const char* what);
bool             ASM_Flag_Word(ASM_Fields& f, const char* word);  // taken out of the line when there
void             ASM_Done(ASM_Fields& f);                         // every field was asked for
int64_t          ASM_Type_Index(ASM_Fields& f);                   // type=, 0 when not given
int64_t          ASM_Translator(ASM_Fields& f);  // a module header's translator byte: translator=, else version= (8)
void             ASM_Hex_Bytes(ASM_Fields& f, std::vector<uint8_t>* to);  // the bare tokens, as hex bytes

// The record encoders: one block (record) open at a time, framed when the next one opens.
struct ASM_Syntax;
void ASM_Start_Records(std::vector<uint8_t>* out, uint8_t version, std::vector<ASM_Fact>* facts);
std::vector<uint8_t>& ASM_Output();             // the bytes of the records closed so far
int               ASM_Line();                   // the source line the current record comes from
void              ASM_Set_Line(int line);
const ASM_Syntax* ASM_Find_Syntax(const std::string& keyword);  // a record keyword, or null
void              ASM_Open_Block(const ASM_Syntax* syntax, ASM_Fields& f);  // closes the open one first
void              ASM_Entry_Line(const std::string& keyword, ASM_Fields& f);
void              ASM_Close_Block();            // framed (length, checksum) into the output
bool              ASM_Eof_Written();
uint8_t           ASM_Block_Type();             // of the open block
void              ASM_Set_Auto_List(uint8_t type);  // the open block's body is computed when it closes
void              ASM_Put_Name(const std::string& name);  // into the open block's body
void              ASM_Put_Word(int64_t value);
void              ASM_Put_Dword(int64_t value);

// The library form: the modules and publics of the text, and the directory records computed from
// them ("library", "Lib_Hdr auto", "Lib_Nam auto", ...).
void ASM_Start_Library();
void ASM_Note_Module(const std::string& name, uint32_t position);  // a module header at that output position
void ASM_Note_Public(const std::string& name);                     // of the last module
void ASM_Hdr_Lib_Hdr(ASM_Fields& f);
void ASM_Hdr_Lib_List(ASM_Fields& f);            // Lib_Nam, Lib_Loc, Lib_Dic
void ASM_Fill_Auto_List(uint8_t type);           // the body of a computed directory record
bool ASM_Library_Lists_Due();                    // a library whose directory records are not given
void ASM_Emit_Library_Lists();
void ASM_Patch_Library_Header();                 // a computed Lib_Hdr gets its counts

// The module short form ("module ... end"), expanded into record lines.
void ASM_Start_Short();
bool ASM_Short_Line(const std::string& keyword, ASM_Fields& f);  // false: not a statement of the form
bool ASM_Short_Open();                                            // 'module' without its 'end' yet

void ASM_Feed(const std::string& line);  // a line through the line reader, as if it stood in the text
