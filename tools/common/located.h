// located.h: one pass over the records of a located module with the linker's own item readers, for
// the tools that read such a module (images, memory maps). The walk takes the module header and
// refuses what no located module is (a library, more than one module, none); every other record
// goes to the taker its type is listed with, or is passed over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct LOC_Taker {
    uint8_t type;       // a record type
    bool (*take)();     // reads the record (it stands at the reader); false after LOC_Refuse
};

// True when the whole file was walked; false with the reason in *error. The module's name goes
// to *name. A malformed file ends the run with the reader's fatal message.
bool LOC_Walk(const char* file_name, const LOC_Taker* takers, size_t count, std::string* name, std::string* error);
bool LOC_Refuse(const std::string& reason);  // a taker's refusal: the reason, and false
