// hexin.h: reads a located module for its device image: its name, its absolute segments and its
// contents. A module that still needs a link (relocatable segments or contents, fixups) is
// refused, since an image of it would hold unpatched bytes at addresses nobody chose yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "locate/usg.h"
#include "tools/common/hex.h"

using HXI_Segment = USG_Segment;  // of a Seg_Def entry: absolute, bits 0-4 the segment type
struct HXI_Module {
    std::string              name;
    std::vector<HXI_Segment> segments;  // in the order of the Seg_Def entries
    HEX_Image                image;     // normalized
    bool                     erroneous = false;  // the module end's error flag is 1
};

// False with the reason in *error when the file is no located module or its contents overlap;
// a malformed file ends the run with the reader's fatal message.
bool HXI_Read_Module(const char* file_name, HXI_Module* module, std::string* error);
