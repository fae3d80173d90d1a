// asm.h: the object assembler: the text form of OMF-96 turned into the bytes of an object file.
// One block per record (a record keyword line, then its entry lines), plus a short module form
// that expands into records, a library form whose directory records are computed, and raw
// overrides for making malformed files on purpose. The text form is described in README.md.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the records of a text say about the modules' segments, as the assembler encoded them, with
// the source line of each (for a module form statement, the line of the statement): what the
// checks of asmcheck.h read. Records given with overrides (length=, checksum=, body lines) are
// marked: they are malformed on purpose. Raw and Record blocks leave no facts.
struct ASM_Fact {
    enum Kind { MODULE, SEGMENT, CONTENT, FIXUP, PUBLIC };
    Kind        kind;
    int         line;
    uint8_t     seg_id;      // SEGMENT, CONTENT, PUBLIC
    uint32_t    offset;      // SEGMENT: base (0 when relocatable); CONTENT, PUBLIC: offset; FIXUP: location
    uint32_t    size;        // SEGMENT: size; CONTENT: data bytes; FIXUP: bytes patched
    std::string name;        // MODULE, PUBLIC
    bool        overridden;  // its record was given with an override
};

// Assembles a whole text. False with "line N: ..." in *error on the first mistake.
bool ASM_Assemble(const std::string& text, std::vector<uint8_t>* out, std::string* error,
                  std::vector<ASM_Fact>* facts = nullptr);
// Assembles the text of records that stand inside a module of the given version, with no Eof
// added: how the dumper proves that its text reproduces a record.
bool ASM_Assemble_Records(const std::string& text, uint8_t version, std::vector<uint8_t>* out, std::string* error);

// Text helpers shared with the dumper, so that both sides spell things alike.
std::string ASM_Seg_Text(uint8_t seg_id);        // "CODE", "rel:DATA", "CONST@21", "0x60"
std::string ASM_Name_Text(const std::string& name);  // bare when it can be, else quoted
const char* ASM_Item_Name(uint8_t code);         // expression item keyword, null for 0-127
