// maplay.cpp: a bar is cut at every edge of its ranges and of the boxes on it; each stretch
// between two cuts is one piece, free or used. The widths come from one scale per bar, chosen so
// that the pieces, each at least its minimum width, fill the bar's width; when the minimum widths
// alone exceed it, the bar grows instead (it is never squeezed below them).
#include "tools/common/maplay.h"

#include <algorithm>
#include <cmath>

#include "locate/alc.h"
#include "locate/m96.h"
#include "omf96/o96util.h"

namespace {
using Span = HXU_Range;

// The bars a segment's memory prefers, best first; every other bar of its space comes after them.
const int prefer_code[] = {MPL_ROMCODE, MPL_ROM};
const int prefer_const[] = {MPL_ROMDATA, MPL_ROM};
const int prefer_data[] = {MPL_RAM, MPL_REGISTERS, MPL_WINDOWS};
const int prefer_registers[] = {MPL_REGISTERS, MPL_WINDOWS, MPL_RAM};

struct Preference {
    const int* bars;
    int        count;
};

Preference Preference_Of(int mem_kind) {
    switch (mem_kind) {
        case M96_ROM_C: return {prefer_code, 2};
        case M96_ROM_D: return {prefer_const, 2};
        case M96_REGISTER: return {prefer_registers, 3};
        default: return {prefer_data, 3};
    }
}

bool Code_Bar(int kind) { return kind == MPL_ROM || kind == MPL_ROMCODE; }

// Under INST the code segments live in the code space (ROM and ROMCODE) and all others in the data space.
bool In_Space(const MPI_Segment& s, int bar_kind, bool separate) {
    if (!separate || bar_kind == MPL_OUTSIDE) return true;
    return (O96_Seg_Type(s.seg_id)->kind == M96_ROM_C) == Code_Bar(bar_kind);
}

bool Meets(const MPI_Segment& s, const Span& r) {
    if (s.size == 0) return s.base >= r.start && s.base <= r.end;
    return s.base <= r.end && MPI_Last(s) >= r.start;
}

bool Meets_Bar(const MPI_Segment& s, const std::vector<Span>& ranges) {
    for (const Span& r : ranges)
        if (Meets(s, r)) return true;
    return false;
}

void Add_Span(std::vector<Span>* list, int kind, uint64_t start, uint64_t end) {
    if (start <= end) list->push_back(Span{kind, static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
}

// The lower register file and the windows above it are two bars when the link has upper registers.
std::vector<std::vector<Span>> Bar_Ranges(const std::vector<Span>& ranges) {
    std::vector<std::vector<Span>> bars(MPL_BAR_KINDS);
    bool upper = false;
    for (const Span& r : ranges)
        if (r.kind == M96_REGISTER && r.end >= MPL_UPPER_REGISTERS) upper = true;
    for (const Span& r : ranges) {
        switch (r.kind) {
            case M96_ROM: bars[MPL_ROM].push_back(r); break;
            case M96_ROM_C: bars[MPL_ROMCODE].push_back(r); break;
            case M96_ROM_D: bars[MPL_ROMDATA].push_back(r); break;
            case M96_RAM: bars[MPL_RAM].push_back(r); break;
            default:
                if (!upper) {
                    bars[MPL_REGISTERS].push_back(r);
                    break;
                }
                Add_Span(&bars[MPL_REGISTERS], r.kind, r.start, std::min<uint64_t>(r.end, MPL_UPPER_REGISTERS - 1));
                Add_Span(&bars[MPL_WINDOWS], r.kind, std::max<uint64_t>(r.start, MPL_UPPER_REGISTERS), r.end);
        }
    }
    for (std::vector<Span>& list : bars)
        std::sort(list.begin(), list.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return bars;
}

// The part of a segment inside the bar's ranges, from the first range it meets to the last.
MPL_Box Box_In(const MPI_Segment& s, int index, const std::vector<Span>& ranges, bool primary) {
    if (s.size == 0) return MPL_Box{index, primary, s.base, s.base, 0, 0, 0, true};
    uint64_t first = UINT64_MAX, last = 0;
    for (const Span& r : ranges)
        if (Meets(s, r)) {
            first = std::min<uint64_t>(first, std::max<uint64_t>(s.base, r.start));
            last = std::max<uint64_t>(last, std::min<uint64_t>(MPI_Last(s), r.end));
        }
    return MPL_Box{index, primary, first, last, 0, 0, 0, false};
}

// Where the segments that lie in no bar of their space are: each one's own stretch, joined when they touch.
std::vector<Span> Outside_Ranges(const std::vector<MPL_Box>& boxes, const std::vector<MPI_Segment>& segments) {
    std::vector<Span> spans;
    for (const MPL_Box& b : boxes) {
        const MPI_Segment& s = segments[b.seg];
        Add_Span(&spans, -1, s.base, MPI_Last(s));
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> joined;
    for (const Span& r : spans) {
        if (!joined.empty() && static_cast<uint64_t>(r.start) <= static_cast<uint64_t>(joined.back().end) + 1)
            joined.back().end = std::max(joined.back().end, r.end);
        else joined.push_back(r);
    }
    return joined;
}

void Assign_Boxes(const MPL_Input& in, const std::vector<std::vector<Span>>& ranges, std::vector<MPL_Bar>* bars) {
    const std::vector<MPI_Segment>& segs = *in.segments;
    for (int k = 0; k < static_cast<int>(segs.size()); ++k) {
        const MPI_Segment& s = segs[k];
        int mem = O96_Seg_Type(s.seg_id)->kind;
        if (mem == M96_NO_KIND) continue;
        int        primary = MPL_OUTSIDE;
        Preference p = Preference_Of(mem);
        for (int j = 0; j < p.count && primary == MPL_OUTSIDE; ++j)
            if (In_Space(s, p.bars[j], in.separate) && Meets_Bar(s, ranges[p.bars[j]])) primary = p.bars[j];
        for (int bar = 0; bar < MPL_OUTSIDE && primary == MPL_OUTSIDE; ++bar)
            if (In_Space(s, bar, in.separate) && Meets_Bar(s, ranges[bar])) primary = bar;
        for (int bar = 0; bar < MPL_OUTSIDE; ++bar)
            if (In_Space(s, bar, in.separate) && Meets_Bar(s, ranges[bar]))
                (*bars)[bar].boxes.push_back(Box_In(s, k, ranges[bar], bar == primary));
        if (primary == MPL_OUTSIDE)
            (*bars)[MPL_OUTSIDE].boxes.push_back(MPL_Box{k, true, s.base, MPI_Last(s), 0, 0, 0, s.size == 0});
    }
}

// Stretches of a range between the cuts, each free or used.
void Cut_Range(const Span& r, const std::vector<MPL_Box>& boxes, std::vector<MPL_Piece>* pieces) {
    std::vector<uint64_t> cuts = {r.start, static_cast<uint64_t>(r.end) + 1};
    for (const MPL_Box& b : boxes) {
        for (uint64_t c : {b.first, b.empty ? b.first : b.last + 1})
            if (c > r.start && c <= r.end) cuts.push_back(c);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        uint64_t first = cuts[k], last = cuts[k + 1] - 1;
        bool     used = false;
        for (const MPL_Box& b : boxes)
            if (!b.empty && b.first <= first && b.last >= last) used = true;
        pieces->push_back(MPL_Piece{used ? MPL_USED : MPL_FREE, first, last, 0, 0, false});
    }
}

// A free stretch that holds whole 64 KB pages keeps its partial pages and stands for the whole ones
// with a break.
void Break_Pages(const MPL_Piece& p, std::vector<MPL_Piece>* out) {
    uint64_t from = (p.first + MPL_PAGE - 1) / MPL_PAGE * MPL_PAGE, to = (p.last + 1) / MPL_PAGE * MPL_PAGE;
    if (p.kind != MPL_FREE || to < from + MPL_PAGE) {
        out->push_back(p);
        return;
    }
    if (p.first < from) out->push_back(MPL_Piece{MPL_FREE, p.first, from - 1, 0, 0, false});
    out->push_back(MPL_Piece{MPL_PAGE_BREAK, from, to - 1, 0, 0, false});
    if (to <= p.last) out->push_back(MPL_Piece{MPL_FREE, to, p.last, 0, 0, false});
}

std::vector<MPL_Piece> Pieces_Of(const MPL_Bar& bar, bool wide) {
    std::vector<MPL_Piece> cut, out;
    for (size_t k = 0; k < bar.ranges.size(); ++k) {
        if (k > 0) {
            uint64_t from = static_cast<uint64_t>(bar.ranges[k - 1].end) + 1, to = bar.ranges[k].start;
            cut.push_back(MPL_Piece{MPL_RANGE_BREAK, from, to - 1, 0, 0, false});
        }
        Cut_Range(bar.ranges[k], bar.boxes, &cut);
    }
    for (const MPL_Piece& p : cut) {
        if (wide) Break_Pages(p, &out);
        else out.push_back(p);
    }
    return out;
}

int Fixed_Width(const MPL_Piece& p) {
    if (p.squeezed) return MPL_SQUEEZED_WIDTH;
    return p.kind == MPL_RANGE_BREAK ? MPL_RANGE_BREAK_WIDTH : p.kind == MPL_PAGE_BREAK ? MPL_PAGE_BREAK_WIDTH : 0;
}

uint64_t Bytes_Of(const MPL_Piece& p) { return p.last - p.first + 1; }

double Width_At(const MPL_Piece& p, double scale) {
    if (Fixed_Width(p) != 0) return Fixed_Width(p);
    return std::max<double>(p.kind == MPL_USED ? MPL_MIN_USED : MPL_MIN_FREE, static_cast<double>(Bytes_Of(p)) * scale);
}

double Total_Width(const std::vector<MPL_Piece>& pieces, double scale) {
    double total = 0;
    for (const MPL_Piece& p : pieces) total += Width_At(p, scale);
    return total;
}

// The total width grows with the scale, so the scale that fills the bar is found by halving.
double Scale_Of(const std::vector<MPL_Piece>& pieces) {
    double bytes = 0;
    for (const MPL_Piece& p : pieces)
        if (Fixed_Width(p) == 0) bytes += static_cast<double>(Bytes_Of(p));
    double low = 0, high = bytes > 0 ? MPL_BAR_WIDTH / bytes : 0;
    for (int k = 0; k < 60 && Total_Width(pieces, low) < MPL_BAR_WIDTH; ++k) {
        double mid = (low + high) / 2;
        (Total_Width(pieces, mid) <= MPL_BAR_WIDTH ? low : high) = mid;
    }
    return low;
}

// Squeezing a stretch gives the others more room, which may make a further one too wide: repeat
// until none is.
void Place_Pieces(std::vector<MPL_Piece>* pieces, int* width) {
    double scale = Scale_Of(*pieces);
    for (bool again = true; again;) {
        again = false;
        for (MPL_Piece& p : *pieces)
            if (p.kind == MPL_FREE && !p.squeezed && Bytes_Of(p) >= MPL_SQUEEZE_BYTES && Width_At(p, scale) > MPL_SQUEEZED_WIDTH)
                again = p.squeezed = true;
        if (again) scale = Scale_Of(*pieces);
    }
    int x = 0;
    for (MPL_Piece& p : *pieces) {
        p.x = x;
        p.width = Fixed_Width(p) != 0 ? Fixed_Width(p) : std::max(static_cast<int>(std::lround(Width_At(p, scale))), 1);
        x += p.width;
    }
    *width = x;
}

// Boxes in address order; each goes to the lowest lane whose boxes all end before it starts.
void Assign_Lanes(MPL_Bar* bar) {
    std::vector<MPL_Box*> order;
    for (MPL_Box& b : bar->boxes) order.push_back(&b);
    std::stable_sort(order.begin(), order.end(), [](const MPL_Box* a, const MPL_Box* b) { return a->first < b->first; });
    std::vector<uint64_t> lane_end;  // one past the last address of each lane
    for (MPL_Box* b : order) {
        if (b->empty) continue;
        size_t lane = 0;
        while (lane < lane_end.size() && lane_end[lane] > b->first) ++lane;
        if (lane == lane_end.size()) lane_end.push_back(0);
        lane_end[lane] = b->last + 1;
        b->lane = static_cast<int>(lane);
    }
    bar->lanes = std::max<int>(1, static_cast<int>(lane_end.size()));
}

void Mark_Overlaps(MPL_Bar* bar, const std::vector<MPI_Segment>& segments) {
    for (const MPL_Piece& p : bar->pieces) {
        if (p.kind != MPL_USED) continue;
        int  covering = 0;
        bool overlays = true;
        for (const MPL_Box& b : bar->boxes)
            if (!b.empty && b.first <= p.first && b.last >= p.last) {
                ++covering;
                overlays = overlays && (segments[b.seg].seg_id & SEG_TYPE_MASK) == SEG_OVRLY;
            }
        if (covering < 2) continue;
        if (!bar->overlaps.empty() && bar->overlaps.back().last + 1 == p.first && bar->overlaps.back().shared_registers == overlays)
            bar->overlaps.back().last = p.last;
        else bar->overlaps.push_back(MPL_Overlap{p.first, p.last, overlays, 0, 0});
    }
}

void Place_Bar(MPL_Bar* bar, const MPL_Input& in) {
    bar->pieces = Pieces_Of(*bar, in.wide);
    Place_Pieces(&bar->pieces, &bar->width);
    Assign_Lanes(bar);
    Mark_Overlaps(bar, *in.segments);
    for (MPL_Box& b : bar->boxes) {
        b.x = MPL_X_Of(*bar, b.first);
        b.width = b.empty ? 0 : MPL_X_Of(*bar, b.last + 1) - b.x;
    }
    for (MPL_Overlap& o : bar->overlaps) {
        o.x = MPL_X_Of(*bar, o.first);
        o.width = MPL_X_Of(*bar, o.last + 1) - o.x;
    }
}
}  // namespace

const char* MPL_Bar_Name(int kind) {
    static const char* const names[] = {"ROM", "ROMCODE", "ROMDATA", "RAM", "REGISTERS", "REGISTER WINDOWS", "OUTSIDE THE RANGES"};
    return kind >= 0 && kind < MPL_BAR_KINDS ? names[kind] : "";
}

std::vector<MPL_Bar> MPL_Layout(const MPL_Input& input) {
    std::vector<std::vector<Span>> ranges = Bar_Ranges(input.ranges);
    std::vector<MPL_Bar>           all(MPL_BAR_KINDS);
    Assign_Boxes(input, ranges, &all);
    ranges[MPL_OUTSIDE] = Outside_Ranges(all[MPL_OUTSIDE].boxes, *input.segments);
    std::vector<MPL_Bar> out;
    for (int kind = 0; kind < MPL_BAR_KINDS; ++kind) {
        if (ranges[kind].empty()) continue;
        MPL_Bar& bar = all[kind];
        bar.kind = kind;
        bar.ranges = ranges[kind];
        Place_Bar(&bar, input);
        out.push_back(bar);
    }
    return out;
}

int MPL_Window_Size(const std::vector<MPI_Segment>& segments, bool upper_registers, int window_given, bool absstack) {
    if (!upper_registers) return 0;
    uint16_t m = 0;  // the end of the global registers, as 16 bits, as the linker keeps it
    for (const MPI_Segment& s : segments)
        if ((s.seg_id & SEG_TYPE_MASK) == SEG_REG) m = std::max(m, static_cast<uint16_t>(s.base + s.size - 1));
    return ALC_Window_Size_Rule(m, window_given, absstack);
}

int MPL_X_Of(const MPL_Bar& bar, uint64_t address) {
    for (const MPL_Piece& p : bar.pieces) {
        if (address < p.first) return p.x;
        if (address <= p.last) {
            double share = static_cast<double>(address - p.first) / static_cast<double>(p.last - p.first + 1);
            return p.x + static_cast<int>(std::lround(share * p.width));
        }
    }
    return bar.width;
}
