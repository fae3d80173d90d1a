// asmcheck.cpp: a module's facts are walked once; fixups belong to the Content record before
// them, as in the format. A relocatable segment id names one segment of the module; an absolute
// one names the absolute segment of its type that holds the address, and absolute contents of a
// type the module defines no absolute segment for are left alone (register and port definitions).
#include "tools/common/asmcheck.h"

#include <algorithm>

#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// Checks each module's contents, fixups and publics against the segments it defines and returns
// the problems as findings sorted by source line. ASC_Check sorts the facts into the file-wide
// state asc until the next module starts, and then Check_Module runs the checks and empties the
// lists for the next one. The state holds pointers into the caller's fact vector, so it is valid
// only while ASC_Check runs. Findings gather across modules and are copied out at the end.
struct ASC_Content {
    const ASM_Fact*              fact;
    std::vector<const ASM_Fact*> fixups;
};
struct ASC_State {
    std::vector<const ASM_Fact*> segments;  // of the module being checked
    std::vector<ASC_Content>     contents;
    std::vector<const ASM_Fact*> publics;
    // Unlike the lists above, this one outlives Check_Module, which clears the others after each
    // module.
    std::vector<ASC_Finding>     findings;
};
ASC_State asc;

bool Relocatable(uint8_t seg_id) { return (seg_id & SEG_RELOCATABLE) != 0; }

// Writes a relocatable place as segment+offset and an absolute one as segment and address, so a
// finding shows which kind it means.
std::string Place(uint8_t seg_id, uint64_t offset) {
    uint32_t at = static_cast<uint32_t>(offset);
    return Relocatable(seg_id) ? UTL_Sprintf("%s+0x%X", ASM_Seg_Text(seg_id), at) : UTL_Sprintf("%s 0x%X", ASM_Seg_Text(seg_id), at);
}

// Widened before the addition, so that a segment reaching the top of the 32-bit range does not
// wrap round to a small end.
uint64_t End_Of(const ASM_Fact* segment) { return static_cast<uint64_t>(segment->offset) + segment->size; }

// The segment an id and offset belong to; null when there is none (*defined: whether the module
// defines any segment that could hold them).
const ASM_Fact* Segment_Of(uint8_t seg_id, uint32_t offset, bool* defined) {
    *defined = false;
    const ASM_Fact* found = nullptr;
    for (const ASM_Fact* s : asc.segments) {
        if (s->seg_id != seg_id) continue;
        *defined = true;
        // For a relocatable id the offset is not tested, so callers compare it with the size
        // themselves. An absolute segment holds its base up to but not including its end: base
        // 0x2080 with size 0x100 holds 0x2080 to 0x217F. The first match is kept.
        if (Relocatable(seg_id) || (offset >= s->offset && offset < End_Of(s))) found = found != nullptr ? found : s;
    }
    return found;
}

void Find(int line, const std::string& text) { asc.findings.push_back(ASC_Finding{line, text}); }

void Check_Fixups(const ASC_Content& c, const ASM_Fact* segment) {
    const ASM_Fact* f = c.fact;
    for (const ASM_Fact* x : c.fixups) {
        if (x->overridden) continue;
        // A fixup's offset counts from the start of its content record, not from the segment. A
        // 2-byte fixup at offset 3 ends at 5 and so runs past a 4-byte record.
        uint64_t end = static_cast<uint64_t>(x->offset) + x->size;
        if (end > f->size)
            Find(x->line, UTL_Sprintf("missing bytes: the fixup at %s patches %d byte(s), past the end of its "
                                      "content record (%d byte(s) from %s); give the operand's bytes in the contents",
                                      Place(f->seg_id, f->offset + x->offset), static_cast<int>(x->size),
                                      static_cast<int>(f->size), Place(f->seg_id, f->offset)));
        // Adding the record's own offset gives a place in the segment. This test is separate from
        // the one above, so one fixup can give both findings; with no known segment it is left
        // out.
        if (segment != nullptr && f->offset + end > End_Of(segment))
            Find(x->line, UTL_Sprintf("the fixup at %s patches bytes beyond its segment (size 0x%X)",
                                      Place(f->seg_id, f->offset + x->offset), segment->size));
    }
}

void Check_Content(const ASC_Content& c) {
    const ASM_Fact* f = c.fact;
    // The type test does not end the check: the same contents are still measured against their
    // segment below.
    if (!O96_Seg_Type(f->seg_id)->content)  // in any output version
        Find(f->line, UTL_Sprintf("contents in a %s segment, which holds none: a link ends with fatal OMF96 11 "
                                  "(Invalid segment type); initial values belong in a CONST segment that the "
                                  "initialisation table copies (Init_Def), or in code",
                                  O96_Seg_Type_Name(f->seg_id)));
    bool            defined = false;
    const ASM_Fact* segment = Segment_Of(f->seg_id, f->offset, &defined);
    // Absolute contents are reported only when the module has a segment with that id but none at
    // that address. With no such segment at all they pass silently.
    if (segment == nullptr && (Relocatable(f->seg_id) || defined)) {
        Find(f->line, UTL_Sprintf("contents at %s lie in no segment of the module; define the segment in Seg_Def",
                                  Place(f->seg_id, f->offset)));
    } else if (segment != nullptr && f->offset + static_cast<uint64_t>(f->size) > End_Of(segment)) {
        // In a segment of size 0x10, 8 bytes at offset 0x0C end at 0x14 and are reported. The 1
        // taken off makes the printed end the last byte written.
        Find(f->line, UTL_Sprintf("contents %s to 0x%X run beyond their segment (size 0x%X); make the segment "
                                  "larger or the contents shorter",
                                  Place(f->seg_id, f->offset), static_cast<uint32_t>(f->offset + f->size - 1),
                                  segment->size));
    }
    Check_Fixups(c, segment);
}

// Within one segment of code or constants, bytes between two contents that none gives.
void Check_Gaps() {
    std::vector<const ASM_Fact*> held;
    for (const ASC_Content& c : asc.contents)
        if (O96_Seg_Type(c.fact->seg_id)->content && c.fact->size > 0 && !c.fact->overridden) held.push_back(c.fact);
    // Sorting by id and then offset puts neighbours in memory side by side, whatever their order
    // in the source, so comparing adjacent pairs is enough to find gaps.
    std::stable_sort(held.begin(), held.end(), [](const ASM_Fact* a, const ASM_Fact* b) {
        return a->seg_id != b->seg_id ? a->seg_id < b->seg_id : a->offset < b->offset;
    });
    for (size_t k = 1; k < held.size(); ++k) {
        const ASM_Fact *a = held[k - 1], *b = held[k];
        bool            defined = false;
        uint64_t        end = static_cast<uint64_t>(a->offset) + a->size;
        // Contents that touch or overlap leave no gap. Contents at 0 and 8 of 4 bytes each do: 4
        // to 7 is missing, reported at the line of the second.
        if (a->seg_id != b->seg_id || end >= b->offset) continue;
        // Two absolute segments can share an id, and the space between them belongs to neither, so
        // it is not missing.
        if (Segment_Of(a->seg_id, a->offset, &defined) != Segment_Of(b->seg_id, b->offset, &defined)) continue;
        Find(b->line, UTL_Sprintf("missing bytes: %s to 0x%X have no contents, between contents before and after "
                                  "them; a link leaves whatever the memory holds there (give them, 0FFH say)",
                                  Place(a->seg_id, end), b->offset - 1));
    }
}

void Check_Publics() {
    for (const ASM_Fact* p : asc.publics) {
        int type = p->seg_id & SEG_TYPE_MASK;
        // Publics marked overridden are passed over, as the contents and fixups with that mark
        // are.
        if (p->overridden) continue;
        // NULL publics are plain numbers, STACK ones count from the stack's top
        if (!Relocatable(p->seg_id) || type == SEG_NULL || type == SEG_NULL_FAR || type == SEG_STACK ||
            type == SEG_STACK_OWN)
            continue;
        bool            defined = false;
        // Only relocatable ids get this far, so null means that no segment of the module has this
        // id; the offset is tested below.
        const ASM_Fact* segment = Segment_Of(p->seg_id, p->offset, &defined);
        if (segment == nullptr)
            Find(p->line, UTL_Sprintf("the public %s is in %s, which the module does not define; define the "
                                      "segment in Seg_Def",
                                      p->name, ASM_Seg_Text(p->seg_id)));
        else if (p->offset > segment->size)  // its end is still its own: a label after the last byte
            Find(p->line, UTL_Sprintf("the public %s at %s lies outside its segment (size 0x%X): a link gives "
                                      "warning 16 (Symbol defined out of segment)",
                                      p->name, Place(p->seg_id, p->offset), segment->size));
    }
}

void Check_Module() {
    // Skipping an overridden content record also skips its fixups, since they are checked from
    // Check_Content.
    for (const ASC_Content& c : asc.contents)
        if (!c.fact->overridden) Check_Content(c);
    Check_Gaps();
    Check_Publics();
    // The lists must be empty before the next module's facts arrive, or its contents would be
    // checked against these segments too.
    asc.segments.clear();
    asc.contents.clear();
    asc.publics.clear();
}
}  // namespace

std::vector<ASC_Finding> ASC_Check(const std::vector<ASM_Fact>& facts) {
    asc = ASC_State{};
    bool in_module = false;
    for (const ASM_Fact& f : facts) {
        if (f.kind == ASM_Fact::MODULE) {
            // A module has no closing fact here, so the next MODULE fact closes it, and the call
            // after the loop closes the last one.
            if (in_module) Check_Module();
            in_module = true;
        } else if (f.kind == ASM_Fact::SEGMENT) {
            asc.segments.push_back(&f);
        } else if (f.kind == ASM_Fact::CONTENT) {
            // Starts with no fixups; the FIXUP facts that follow are added to the latest content,
            // and one with no content before it in its module is dropped.
            asc.contents.push_back(ASC_Content{&f, {}});
        } else if (f.kind == ASM_Fact::FIXUP && !asc.contents.empty()) {
            asc.contents.back().fixups.push_back(&f);
        } else if (f.kind == ASM_Fact::PUBLIC) {
            asc.publics.push_back(&f);
        }
    }
    if (in_module) Check_Module();
    std::vector<ASC_Finding> findings = asc.findings;
    // A stable sort keeps findings on the same line in the order they were made: contents and
    // their fixups, then gaps, then publics.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const ASC_Finding& a, const ASC_Finding& b) { return a.line < b.line; });
    // Drops the pointers into the caller's facts before returning.
    asc = ASC_State{};
    return findings;
}
