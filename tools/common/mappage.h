// mappage.h: the memory map of a link as one self-contained HTML page (inline SVG, CSS and a little
// plain JavaScript; nothing is fetched): a bar per memory with a box per segment, a legend, the
// totals per range as kelor-hex --usage counts them, the bytes per module and segment type, the
// largest segments; and the page of a comparison of two links. Every box carries its segment's
// facts as attributes (data-seg, data-module, data-type, data-base, data-last, data-size), so
// that a reader of the page, a script or a test, needs no drawing to know what it shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hexuse.h"
#include "tools/common/mapdiff.h"
#include "tools/common/mapin.h"
#include "tools/common/maplay.h"

struct MPP_Map {
    std::string                         file;    // as the user named it
    MPI_Module                          module;
    std::string                         model;   // the MODEL name ("KR")
    bool                                wide = false;
    bool                                separate = false;
    int                                 window_size = 0;
    std::vector<MPL_Bar>                bars;
    std::vector<std::vector<HXU_Usage>> bar_usage;  // per bar, of its ranges (none for the outside bar)
    std::vector<HXU_Usage>              usage;      // per range of the link
    uint64_t                            outside = 0;
};

// Lays the module out on the link's ranges and counts their use.
MPP_Map MPP_Make_Map(const std::string& file, const MPI_Module& module, const std::vector<HXU_Range>& ranges,
                     bool separate, bool wide, const std::string& model, int window_size);

std::string MPP_Map_Page(const MPP_Map& map);
std::string MPP_Diff_Page(const MPP_Map& old_map, const MPP_Map& new_map, const std::vector<MPD_Change>& changes);

std::string MPP_Address_Text(uint32_t value, bool wide);  // as the segment map prints it: "2000H", "FF2000H"
