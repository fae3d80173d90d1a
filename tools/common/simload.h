// simload.h: the programs the simulator runs: a located OMF-96 module (its contents and its
// symbols), or a device image that kelor-hex made from one (Intel HEX, S-records or raw binary;
// an image has no symbols). The kind is told by the file's first byte, a binary by its extension.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/dis.h"
#include "tools/common/hex.h"

struct SLD_Program {
    HEX_Image               image;     // normalized
    DIS_Module              module;    // of a located module
};

// False with the reason in *error. base: the address of a binary image's first byte.
bool SLD_Load(const std::string& file_name, uint32_t base, SLD_Program* program, std::string* error);
bool SLD_Parse_Ihex(const std::string& text, HEX_Image* image, std::string* error);
bool SLD_Parse_Srec(const std::string& text, HEX_Image* image, std::string* error);

// The address of a public (first) or local symbol of the program, by name (case ignored).
bool SLD_Symbol(const SLD_Program& program, const std::string& name, uint32_t* address);
