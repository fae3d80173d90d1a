// mapdiff.cpp: a module and type present in one link only has appeared or vanished even when its
// segments are empty, so presence is kept apart from the byte count.
#include "tools/common/mapdiff.h"

#include <algorithm>
#include <map>

#include "locate/m96.h"
#include "locate/usg.h"
#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
using Key = std::pair<std::string, std::string>;  // module, type

// Both counts become signed before the subtraction, so going from 10 bytes to 4 gives -6 instead
// of wrapping round as an unsigned value would.
int64_t Delta(const MPD_Change& c) { return static_cast<int64_t>(c.new_bytes) - static_cast<int64_t>(c.old_bytes); }
uint64_t Magnitude(int64_t n) { return n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n); }

// Presence is tested before size: an entry found only in the new link with 0 bytes is
// MPD_APPEARED, though comparing 0 with 0 alone would call it unchanged.
int Kind_Of(bool in_old, bool in_new, uint64_t old_bytes, uint64_t new_bytes) {
    if (!in_old) return MPD_APPEARED;
    if (!in_new) return MPD_VANISHED;
    return new_bytes > old_bytes ? MPD_GREW : new_bytes < old_bytes ? MPD_SHRANK : MPD_UNCHANGED;
}

// Ranks by the size of the change whatever its sign, so -12 comes before +7. A module that
// appeared with 0 bytes has a delta of 0 but still precedes the unchanged ones, because the kind
// is compared first.
bool Before(const MPD_Change& a, const MPD_Change& b) {
    bool ca = a.kind != MPD_UNCHANGED, cb = b.kind != MPD_UNCHANGED;
    if (ca != cb) return ca;
    if (Magnitude(Delta(a)) != Magnitude(Delta(b))) return Magnitude(Delta(a)) > Magnitude(Delta(b));
    return std::tie(a.module, a.type) < std::tie(b.module, b.type);
}

// With right set the text ends at the column's right edge. Text that fills or exceeds the width is
// never cut; it gets one blank on the padding side, so "ABCD" in width 4 becomes "ABCD " and
// neighbouring columns stay apart.
std::string Padded(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) return right ? " " + text : text + " ";
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// A dash tells a side that lacks the entry from one that has it with 0 bytes.
std::string Count(uint64_t n, bool present) { return present ? std::to_string(n) : "-"; }

std::string Change_Lines(const std::vector<MPD_Change>& changes, uint64_t old_total, uint64_t new_total) {
    size_t width = 16;
    // Two more than the longest label keeps at least two blanks after it: a label of 20 characters
    // gives a width of 22. Unchanged entries widen the column too, although they get no row.
    for (const MPD_Change& c : changes) width = std::max(width, MPD_Module_Label(c.module, c.type).size() + 2);
    std::string text = Padded("MODULE", width, false) + Padded("TYPE", 10, false) + Padded("OLD", 10, true) +
                       Padded("NEW", 12, true) + Padded("DELTA", 12, true) + "\n";
    int changed = 0;
    for (const MPD_Change& c : changes) {
        if (c.kind == MPD_UNCHANGED) continue;
        ++changed;
        text += Padded(MPD_Module_Label(c.module, c.type), width, false) + Padded(c.type, 10, false) +
                Padded(Count(c.old_bytes, c.kind != MPD_APPEARED), 10, true) + Padded(Count(c.new_bytes, c.kind != MPD_VANISHED), 12, true) +
                Padded(MPD_Signed(Delta(c)), 12, true) + "  " + MPD_Change_Name(c.kind) + "\n";
    }
    // The assignment discards the heading built above, so no empty table is printed. Otherwise the
    // TOTAL label spans the module and type columns, width + 10, to put its numbers under theirs.
    if (changed == 0) text = "No module or segment type changed in size.\n";
    else
        text += "\n" + Padded("TOTAL", width + 10, false) + Padded(std::to_string(old_total), 10, true) +
                Padded(std::to_string(new_total), 12, true) +
                Padded(MPD_Signed(static_cast<int64_t>(new_total) - static_cast<int64_t>(old_total)), 12, true) + "\n";
    size_t same = changes.size() - static_cast<size_t>(changed);
    return text + UTL_Sprintf("%d changed, %d unchanged (modules and segment types).\n", changed, static_cast<int>(same));
}

std::string Usage_Lines(const MPD_Side& old_side, const MPD_Side& new_side) {
    std::string text = Padded("MEMORY", 12, false) + Padded("RANGE", 20, false) + Padded("OLD USED", 12, true) +
                       Padded("NEW USED", 12, true) + Padded("DELTA", 12, true) + Padded("FREE", 12, true) + "  " +
                       Padded("USED %", 8, true) + "\n";
    // Rows are paired by position, so both sides must have been counted over the same ranges in
    // the same order. Where the old side has no entry at that index, its use is taken as 0.
    for (size_t k = 0; k < new_side.usage.size(); ++k) {
        const HXU_Usage& n = new_side.usage[k];
        uint64_t old_used = k < old_side.usage.size() ? old_side.usage[k].used : 0;
        text += Padded(USG_Control_Name(n.range.kind), 12, false) +
                Padded(HEX_Range_Text(n.range.start, n.range.end), 20, false) +
                Padded(std::to_string(old_used), 12, true) + Padded(std::to_string(n.used), 12, true) +
                Padded(MPD_Signed(static_cast<int64_t>(n.used) - static_cast<int64_t>(old_used)), 12, true) +
                Padded(std::to_string(n.size - n.used), 12, true) + "  " +
                Padded(HXU_Percent(n.used, n.size), 8, true) + "\n";
    }
    return text;
}
}  // namespace

const char* MPD_Type_Name(uint8_t seg_id) { return O96_Seg_Type_Name(seg_id); }

std::string MPD_Module_Label(const std::string& module, const std::string& type) {
    if (!module.empty()) return module;
    return type == "STACK" ? "(stack)" : "(unknown)";
}

std::string MPD_Module_Label(const MPI_Segment& s) { return MPD_Module_Label(s.module, MPD_Type_Name(s.seg_id)); }

const char* MPD_Change_Name(int kind) {
    // Indexed by MPD_Change_Kind, so the order must match the enum, and the check below relies on
    // MPD_VANISHED being its last value.
    static const char* const names[] = {"unchanged", "grew", "shrank", "appeared", "vanished"};
    return kind >= 0 && kind <= MPD_VANISHED ? names[kind] : "";
}

std::vector<MPD_Total> MPD_Totals(const std::vector<MPI_Segment>& segments) {
    std::map<Key, MPD_Total> totals;
    for (const MPI_Segment& s : segments) {
        if (O96_Seg_Type(s.seg_id)->kind == M96_NO_KIND) continue;
        // The first segment of a key creates a zeroed total and later ones add to it. An ownerless
        // segment keeps its empty module name here; the label that stands for it is chosen only
        // for display.
        MPD_Total& t = totals[Key{s.module, MPD_Type_Name(s.seg_id)}];
        t.module = s.module;
        t.type = MPD_Type_Name(s.seg_id);
        t.bytes += s.size;
        t.segments += 1;
    }
    std::vector<MPD_Total> out;
    for (const auto& [key, total] : totals) out.push_back(total);
    return out;
}

std::vector<MPD_Change> MPD_Changes(const std::vector<MPD_Total>& old_totals, const std::vector<MPD_Total>& new_totals) {
    std::map<Key, MPD_Change> changes;
    std::map<Key, bool>       in_old, in_new;
    for (const MPD_Total& t : old_totals) {
        // Assigned, not added, which relies on each key occurring once per list, as MPD_Totals
        // delivers it. A side without the key keeps 0 bytes, so in_old and in_new record presence
        // separately.
        changes[Key{t.module, t.type}].old_bytes = t.bytes;
        in_old[Key{t.module, t.type}] = true;
    }
    for (const MPD_Total& t : new_totals) {
        changes[Key{t.module, t.type}].new_bytes = t.bytes;
        in_new[Key{t.module, t.type}] = true;
    }
    std::vector<MPD_Change> out;
    for (auto& [key, c] : changes) {
        c.module = key.first;
        c.type = key.second;
        c.kind = Kind_Of(in_old.count(key) > 0, in_new.count(key) > 0, c.old_bytes, c.new_bytes);
        out.push_back(c);
    }
    // Keys are unique here, so the final comparison by module and type leaves no ties and the
    // order is the same on every run.
    std::sort(out.begin(), out.end(), Before);
    return out;
}

std::vector<int> MPD_Largest(const std::vector<MPI_Segment>& segments, int count) {
    std::vector<int> order;
    // Positions in the caller's list are collected, not copies, so they stay valid for segments
    // even though NULL types are skipped.
    for (int k = 0; k < static_cast<int>(segments.size()); ++k)
        if (O96_Seg_Type(segments[k].seg_id)->kind != M96_NO_KIND) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return segments[a].size > segments[b].size; });
    if (static_cast<int>(order.size()) > count) order.resize(static_cast<size_t>(count));
    return order;
}

std::string MPD_Summary_Text(const MPD_Side& old_side, const MPD_Side& new_side, const std::vector<MPD_Change>& changes) {
    // Unchanged entries count towards the totals but get no row, so the OLD and NEW columns may
    // add up to less than TOTAL, while the DELTA column still adds up.
    uint64_t old_total = 0, new_total = 0;
    for (const MPD_Change& c : changes) {
        old_total += c.old_bytes;
        new_total += c.new_bytes;
    }
    std::string text = UTL_Sprintf("MEMORY MAP CHANGES FROM %s(%s) TO %s(%s):\n\n", old_side.file, old_side.module, new_side.file,
                                   new_side.module);
    return text + Change_Lines(changes, old_total, new_total) + "\n" + Usage_Lines(old_side, new_side);
}

std::vector<HXU_Usage> MPD_Usage(const std::vector<MPI_Segment>& segments, const std::vector<HXU_Range>& ranges, bool separate,
                                 uint64_t* outside) {
    std::vector<HXI_Segment> plain;
    // Counting needs only type, base and size, so the owner is dropped. Both calls below get the
    // same list, ranges and separate flag, which keeps the two results consistent.
    for (const MPI_Segment& s : segments) plain.push_back(HXI_Segment{s.seg_id, s.base, s.size});
    *outside = USG_Outside(plain, ranges, separate);
    return USG_Count(plain, ranges, separate);
}

// std::to_string already writes a minus sign, so only positive numbers need one added.
std::string MPD_Signed(int64_t n) { return n > 0 ? "+" + std::to_string(n) : std::to_string(n); }
