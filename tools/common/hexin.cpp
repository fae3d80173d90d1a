// hexin.cpp: one pass over the records with the linker's own item readers; whatever the image
// does not need (symbols, types, debugging records) is passed over. A Content record's offset is
// an absolute address exactly when its segment id is absolute, which is what a located module holds.
#include "tools/common/hexin.h"

#include "omf96/o96in.h"
#include "omf96/o96util.h"
#include "support/utl.h"
#include "tools/common/located.h"

namespace {
struct HXI_State {
    HXI_Module*  module = nullptr;
    uint8_t      content_seg_id = 0;  // of the last Content record, for the fixup message
    uint32_t     content_offset = 0;
};
HXI_State hxi;

const char* const link_first = "; only a linked and located module can become an image";

bool Take_Seg_Def() {
    for (bool ended = false; !ended;) {
        const O96_Seg_Def_Rec* s = O96_Get_Seg_Def();
        if ((s->seg_id & SEG_RELOCATABLE) != 0)
            return LOC_Refuse(UTL_Sprintf("segment %s is relocatable%s", O96_Seg_Type_Name(s->seg_id), link_first));
        hxi.module->segments.push_back(HXI_Segment{s->seg_id, s->align_or_base, s->size});
        ended = s->ended;
    }
    return true;
}

bool Take_Content() {
    const O96_Content_Rec* c = O96_Get_Content();
    if ((c->seg_id & SEG_RELOCATABLE) != 0)
        return LOC_Refuse(UTL_Sprintf("the contents at offset %s of a relocatable %s segment have no address yet%s",
                                      HEX_Address_Text(c->offset), O96_Seg_Type_Name(c->seg_id), link_first));
    uint64_t end = static_cast<uint64_t>(c->offset) + c->length;
    if (end > static_cast<uint64_t>(HEX_ADDRESS_MAX) + 1)
        return LOC_Refuse(UTL_Sprintf("the contents at %s run past the 24-bit address space",
                                      HEX_Range_Text(c->offset, static_cast<uint32_t>(end - 1))));
    HEX_Add(&hxi.module->image, c->offset, c->data, c->length);
    hxi.content_seg_id = c->seg_id;
    hxi.content_offset = c->offset;
    if (!c->ended) O96_Skip_Record();
    return true;
}

bool Take_Fixup() {
    return LOC_Refuse(UTL_Sprintf("the contents of %s at %s still wait for a fixup%s",
                                  O96_Seg_Type_Name(hxi.content_seg_id), HEX_Address_Text(hxi.content_offset),
                                  link_first));
}

bool Take_Mod_End() {
    const O96_Mod_End_Rec* e = O96_Get_Mod_End();
    hxi.module->erroneous = e->error_flag == 1;
    if (!e->ended) O96_Skip_Record();
    return true;
}

const LOC_Taker takers[] = {
    {REC_SEG_DEF, Take_Seg_Def}, {REC_CONTENT, Take_Content}, {REC_FIXUP, Take_Fixup},
    {REC_FIXUP2, Take_Fixup},    {REC_MOD_END, Take_Mod_End},
};
}  // namespace

bool HXI_Read_Module(const char* file_name, HXI_Module* module, std::string* error) {
    hxi = HXI_State{};
    *module = HXI_Module{};
    hxi.module = module;
    bool ok = LOC_Walk(file_name, takers, sizeof takers / sizeof takers[0], &module->name, error) &&
              HEX_Normalize(&module->image, error);
    hxi = HXI_State{};
    return ok;
}
