// mapin.cpp: one pass over the records with the linker's own item readers collects the segments and
// the clues to their owners; the owners are settled after the pass, strongest clue first, and a
// segment once owned is never taken by a weaker clue. Pass 2 of a link writes each module as its
// ancestor record followed by its contents, so contents between two ancestor records are that
// module's, and so are its local symbols; contents before the first one are the linker's (the
// initialisation table).
#include "tools/common/mapin.h"

#include <cstring>

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"
#include "tools/common/located.h"

namespace {
struct Claim {  // an ancestor entry or a content record of a module: a type and an address range
    uint8_t     type;
    uint32_t    start;
    uint32_t    size;
    std::string module;
};
struct Linker_Public {
    const char* name;
    bool        seen;
    uint32_t    value;
};
struct MPI_State {
    MPI_Module*        module = nullptr;
    std::string        section;  // the module whose ancestor record came last
    bool               in_section = false;
    std::vector<Claim> ancestors;
    std::vector<Claim> contents;
    std::vector<Claim> locals;  // local symbols at absolute addresses
    Linker_Public      heap_start{"_HEAP_START_", false, 0}, heap_end{"_HEAP_END_", false, 0};
    Linker_Public      init_table{"_INIT_TABLE_START_", false, 0};
};
MPI_State mpi;

const char* const link_first = "; only a linked and located module has a memory map";

bool Refuse(const std::string& reason) { return LOC_Refuse(reason); }

uint8_t Type_Of(uint8_t seg_id) { return seg_id & SEG_TYPE_MASK; }

// A stack that the link left relocatable (no ABSSTACK) has no address: it is noted, not drawn.
bool Take_Seg_Def() {
    for (bool ended = false; !ended;) {
        const O96_Seg_Def_Rec* s = O96_Get_Seg_Def();
        ended = s->ended;
        if ((s->seg_id & SEG_RELOCATABLE) == 0) mpi.module->segments.push_back(MPI_Segment{s->seg_id, s->align_or_base, s->size, ""});
        else if (Type_Of(s->seg_id) == SEG_STACK) mpi.module->unplaced_stack = s->size;
        else return Refuse(UTL_Sprintf("segment %s is relocatable%s", O96_Seg_Type_Name(s->seg_id), link_first));
    }
    return true;
}

bool Take_ModAnc() {
    const O96_ModAnc_Rec* m = O96_Get_ModAnc();
    mpi.section = m->name;
    mpi.in_section = true;
    for (int k = 0; k < m->count; ++k) {
        const O96_Ancestor_Entry& e = m->entries[k];
        mpi.ancestors.push_back(Claim{Type_Of(O96_Out_Seg_Id(e.seg_id)), e.start, e.size, mpi.section});
    }
    if (!m->ended) O96_Skip_Record();
    return true;
}

bool Take_Content() {
    const O96_Content_Rec* c = O96_Get_Content();
    if (mpi.in_section && (c->seg_id & SEG_RELOCATABLE) == 0 && c->length > 0)
        mpi.contents.push_back(Claim{Type_Of(c->seg_id), c->offset, c->length, mpi.section});
    if (!c->ended) O96_Skip_Record();
    return true;
}

// A module's absolute segment without contents (I/O ports, say) is often found by its local symbols.
bool Take_Loc_Def() {
    for (bool ended = false; !ended;) {
        const O96_Symbol_Rec* s = O96_Get_Symbol();
        ended = s->ended;
        if (mpi.in_section && (s->seg_id & SEG_RELOCATABLE) == 0) mpi.locals.push_back(Claim{Type_Of(s->seg_id), s->offset, 1, mpi.section});
    }
    return true;
}

// Publics of the near NULL type are 16-bit values that the reader sign-extends.
bool Take_Pub_Def() {
    for (bool ended = false; !ended;) {
        const O96_Symbol_Rec* s = O96_Get_Symbol();
        ended = s->ended;
        uint32_t value = O96_Is_Far(s->seg_id) ? s->offset : s->offset & 0xFFFF;
        for (Linker_Public* p : {&mpi.heap_start, &mpi.heap_end, &mpi.init_table})
            if (strcmp(s->name, p->name) == 0 && (s->seg_id & SEG_RELOCATABLE) == 0) *p = Linker_Public{p->name, true, value};
    }
    return true;
}

const LOC_Taker takers[] = {
    {REC_SEG_DEF, Take_Seg_Def}, {REC_MODANC, Take_ModAnc},   {REC_CONTENT, Take_Content},
    {REC_PUB_DEF, Take_Pub_Def}, {REC_LOC_DEF, Take_Loc_Def},
};

using Match_Fn = bool (*)(const MPI_Segment& s, const Claim& c);

bool Same_Segment(const MPI_Segment& s, const Claim& c) { return Type_Of(s.seg_id) == c.type && s.base == c.start && s.size == c.size; }
// Below version 8 an ancestor entry of constants is written as code: the place alone decides.
bool Same_Place(const MPI_Segment& s, const Claim& c) { return s.base == c.start && s.size == c.size; }
bool Holds_Contents(const MPI_Segment& s, const Claim& c) {
    return Type_Of(s.seg_id) == c.type && s.size > 0 && c.start >= s.base && c.start <= MPI_Last(s);
}

// Each claim owns the first segment without an owner that it matches.
void Settle(const std::vector<Claim>& claims, Match_Fn match) {
    for (const Claim& c : claims)
        for (MPI_Segment& s : mpi.module->segments)
            if (s.module.empty() && match(s, c)) {
                s.module = c.module;
                break;
            }
}

void Settle_Linker_Segment(bool (*fits)(const MPI_Segment& s), const char* module) {
    for (MPI_Segment& s : mpi.module->segments)
        if (s.module.empty() && fits(s)) {
            s.module = module;
            return;
        }
}

bool Is_Heap(const MPI_Segment& s) {
    uint8_t t = Type_Of(s.seg_id);
    return mpi.heap_start.seen && mpi.heap_end.seen && (t == SEG_DATA || t == SEG_FARDATA) &&
           s.base == mpi.heap_start.value && s.size > 0 && MPI_Last(s) == mpi.heap_end.value;
}

bool Is_Init_Table(const MPI_Segment& s) {
    uint8_t t = Type_Of(s.seg_id);
    return mpi.init_table.seen && (t == SEG_CONST || t == SEG_FARCONST) && s.size > 0 && s.base == mpi.init_table.value;
}

void Settle_Owners() {
    Settle(mpi.ancestors, Same_Segment);
    Settle(mpi.ancestors, Same_Place);
    Settle(mpi.contents, Holds_Contents);
    Settle(mpi.locals, Holds_Contents);
    Settle_Linker_Segment(Is_Heap, MPI_HEAP_MODULE);
    Settle_Linker_Segment(Is_Init_Table, MPI_INIT_TABLE_MODULE);
}
}  // namespace

uint64_t MPI_Last(const MPI_Segment& s) { return static_cast<uint64_t>(s.base) + (s.size == 0 ? 0 : s.size - 1); }

bool MPI_Read_Module(const char* file_name, MPI_Module* module, std::string* error) {
    mpi = MPI_State{};
    *module = MPI_Module{};
    mpi.module = module;
    bool ok = LOC_Walk(file_name, takers, sizeof takers / sizeof takers[0], &module->name, error);
    if (ok) Settle_Owners();
    mpi = MPI_State{};
    return ok;
}
