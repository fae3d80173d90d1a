// usg.cpp: the ranges of the link are copied from the memory map before allocation carves it (and
// before register windows split it), so the summary at the end shows the ranges the user gave.
#include "locate/usg.h"

#include <algorithm>

#include "invocation/inv.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "omf96/o96seg.h"

namespace {
// Measures how full the memory ranges of a link are, by interval arithmetic on inclusive
// addresses. USG_Keep_Link_Ranges has to run before allocation, while the memory map still holds
// whole ranges; USG_Link_Usage runs after it and sets the placed segments against the ranges kept
// in the static state. Segments become disjoint intervals through Merged, and Covered then adds up
// intersections, so shared bytes count once. USG_Count and USG_Outside take segments and ranges as
// arguments and do not touch the kept state.
struct Interval {
    uint64_t first, last;  // inclusive
};
using Intervals = std::vector<Interval>;

const int kind_order[] = {M96_ROM, M96_ROM_C, M96_ROM_D, M96_RAM, M96_REGISTER};

struct USG_State {
    std::vector<USG_Range> ranges;  // of the link, kept at the end of the invocation
    bool                   separate = false;
};
USG_State usg;

bool Code_Side_Range(int kind) { return kind == M96_ROM || kind == M96_ROM_C; }

// Sorting by start makes one pass enough, since an interval can then only meet the last one
// written. Touching intervals join too: 0-9 and 10-19 become 0-19. The 64-bit ends keep last + 1
// from wrapping at 0xFFFFFFFF.
Intervals Merged(Intervals list) {
    std::sort(list.begin(), list.end(), [](const Interval& a, const Interval& b) { return a.first < b.first; });
    Intervals out;
    for (const Interval& i : list) {
        if (!out.empty() && i.first <= out.back().last + 1) out.back().last = std::max(out.back().last, i.last);
        else out.push_back(i);
    }
    return out;
}

// The occupied intervals of one side (every segment when the spaces are not separate).
Intervals Occupied(const std::vector<USG_Segment>& segments, bool separate, bool code_side) {
    Intervals list;
    for (const USG_Segment& s : segments) {
        // Size 0 must be dropped before the end is computed, because base + size - 1 would lie
        // below the base.
        if (s.size == 0 || O96_Seg_Type(s.seg_id)->kind == M96_NO_KIND) continue;
        if (separate && O96_On_Code_Side(s.seg_id) != code_side) continue;
        list.push_back(Interval{s.base, static_cast<uint64_t>(s.base) + s.size - 1});
    }
    return Merged(list);
}

// The list must be disjoint, or bytes would count twice. For 0-9 and 20-29 against the window 5-24
// the sum is 5 + 5 = 10.
uint64_t Covered(const Intervals& merged, const Interval& window) {
    uint64_t n = 0;
    for (const Interval& i : merged) {
        uint64_t first = std::max(i.first, window.first), last = std::min(i.last, window.last);
        if (first <= last) n += last - first + 1;
    }
    return n;
}
}  // namespace

std::vector<USG_Range> USG_Map_Ranges() {
    std::vector<USG_Range> ranges;
    for (int kind : kind_order)
        for (M96_First_Free(kind); !M96_Free_At_End(); M96_Set_Next_Free())
            ranges.push_back(USG_Range{kind, M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr()});
    return ranges;
}

const char* USG_Control_Name(int kind) {
    switch (kind) {
        case M96_ROM: return "ROM";
        case M96_ROM_C: return "ROMCODE";
        case M96_ROM_D: return "ROMDATA";
        case M96_RAM: return "RAM";
        default: return "REGISTERS";
    }
}

std::vector<USG_Usage> USG_Count(const std::vector<USG_Segment>& segments, const std::vector<USG_Range>& ranges,
                                 bool separate) {
    Intervals              code = Occupied(segments, separate, true), data = Occupied(segments, separate, false);
    std::vector<USG_Usage> out;
    for (const USG_Range& r : ranges) {
        const Intervals& side = separate && !Code_Side_Range(r.kind) ? data : code;
        uint64_t         size = static_cast<uint64_t>(r.end) - r.start + 1;
        out.push_back(USG_Usage{r, size, Covered(side, Interval{r.start, r.end})});
    }
    return out;
}

uint64_t USG_Outside(const std::vector<USG_Segment>& segments, const std::vector<USG_Range>& ranges, bool separate) {
    uint64_t outside = 0;
    for (bool code_side : {true, false}) {
        if (!separate && !code_side) break;  // one space: the code side holds every segment
        Intervals windows;
        for (const USG_Range& r : ranges)
            if (!separate || Code_Side_Range(r.kind) == code_side) windows.push_back(Interval{r.start, r.end});
        // Ranges may overlap; merging them first keeps Covered from subtracting the same bytes
        // twice, which could take the unsigned difference below zero.
        windows = Merged(windows);
        for (const Interval& i : Occupied(segments, separate, code_side))
            outside += (i.last - i.first + 1) - Covered(windows, i);
    }
    return outside;
}

// Half the divisor is added before dividing: 2 bytes of 3 give (20000 + 1) / 3 = 6667, that is
// 66.67 percent.
uint64_t USG_Hundredths(uint64_t used, uint64_t size) { return size == 0 ? 0 : (used * 10000 + size / 2) / size; }

void USG_Initialize() { usg = USG_State{}; }

void USG_Keep_Link_Ranges() {
    if (!INV_Settings().print_memory_usage) return;
    usg.ranges = USG_Map_Ranges();
    usg.separate = INV_Settings().INST;
}

std::vector<USG_Usage> USG_Link_Usage() {
    std::vector<USG_Segment> placed;
    for (int k = 0; k < ALC_Seg_Count(); ++k) {
        const MOD_Seg_Rec* s = ALC_Seg(k);
        if (s->state == 1) placed.push_back(USG_Segment{s->seg_id, s->base, s->size});
    }
    return USG_Count(placed, usg.ranges, usg.separate);
}
