// mapdiff.h: the bytes of a located module per module and segment type, and what changed between
// two links: per module and type the bytes before and after, and whether that grew, shrank,
// appeared or vanished. Bytes are sums of segment sizes (overlay segments that share registers
// each count their own), so a module's total is what it asks of the link.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hexuse.h"
#include "tools/common/mapin.h"

struct MPD_Total {
    std::string module;    // empty: no module tells (the stack)
    std::string type;      // the segment type's name in the segment map
    uint64_t    bytes = 0;
    int         segments = 0;
};
enum MPD_Change_Kind : int { MPD_UNCHANGED, MPD_GREW, MPD_SHRANK, MPD_APPEARED, MPD_VANISHED };
struct MPD_Change {
    std::string module, type;
    uint64_t    old_bytes = 0, new_bytes = 0;
    int         kind = MPD_UNCHANGED;
};

const char* MPD_Type_Name(uint8_t seg_id);          // "CODE", "FARDATA", ...
std::string MPD_Module_Label(const MPI_Segment& s);  // the module, or what stands for a missing one
std::string MPD_Module_Label(const std::string& module, const std::string& type);
const char* MPD_Change_Name(int kind);               // "unchanged", "grew", "shrank", "appeared", "vanished"

// Sorted by module, then type; segments of the NULL types occupy no memory and are left out.
std::vector<MPD_Total> MPD_Totals(const std::vector<MPI_Segment>& segments);
// Every module and type of either link: the changed ones first, largest change first, then the
// unchanged; ties in module and type order.
std::vector<MPD_Change> MPD_Changes(const std::vector<MPD_Total>& old_totals, const std::vector<MPD_Total>& new_totals);
// The indexes of the largest segments, largest first (the earlier one first among equals).
std::vector<int> MPD_Largest(const std::vector<MPI_Segment>& segments, int count);

struct MPD_Side {  // one link of a comparison, for the summary
    std::string            file, module;
    std::vector<HXU_Usage> usage;
};
// The plain-text summary of a comparison: the changed modules and types, the totals of both, and
// the use of every range before and after.
std::string MPD_Summary_Text(const MPD_Side& old_side, const MPD_Side& new_side, const std::vector<MPD_Change>& changes);

// The one place that counts the bytes used per range and outside them, as kelor-hex --usage does.
std::vector<HXU_Usage> MPD_Usage(const std::vector<MPI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate,
                                 uint64_t* outside);

std::string MPD_Signed(int64_t n);  // "+7", "-12", "0"
