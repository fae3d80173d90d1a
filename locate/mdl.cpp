// mdl.cpp: the model tables (read-only) and the current model. Lookup takes the first row whose
// name matches and selection the first row whose id matches, so the order of the rows is part of
// the behaviour: the SA, 296 and 296SA families share their ids and the first of them wins.
#include "locate/mdl.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "driver/msg.h"
#include "invocation/inv.h"
#include "omf96/o96seg.h"
#include "support/sys.h"

namespace {
// Turns a model name into the settings the rest of the link asks for. MDL_Lookup only notes the id
// of a matching row; MDL_Select makes a row current, copies its near/far settings into the
// invocation settings and derives file name and library directories. MDL_Conclude then checks the
// controls against the model and, for a 24-bit one, fixes the far flags from the settings as they
// stand by then. The query functions read the shared state, so their answers are final only after
// that step.
constexpr uint16_t KB_ID = 30;

// Each descriptor names its parent, or null at the root, and must be defined after it. The chain
// gives the library directories from the most specific to the most general: ca leads to kr, kb and
// bh.
const MDL_Descriptor d_61{"61", nullptr, false};
const MDL_Descriptor d_bh{"bh", nullptr, false};
const MDL_Descriptor d_kb{"kb", &d_bh, false};
const MDL_Descriptor d_kc{"kc", &d_kb, false};
const MDL_Descriptor d_kd{"kd", &d_kc, false};
const MDL_Descriptor d_kr{"kr", &d_kb, false};
const MDL_Descriptor d_ca{"ca", &d_kr, false};
const MDL_Descriptor d_lb{"lb", &d_kr, false};
const MDL_Descriptor d_mc{"mc", &d_kb, false};
const MDL_Descriptor d_md{"md", &d_kb, false};
const MDL_Descriptor d_mh{"mh", &d_mc, false};
const MDL_Descriptor d_nt{"nt", nullptr, true};
const MDL_Descriptor d_np{"np", &d_nt, true};
const MDL_Descriptor d_nu{"nu", &d_np, true};
const MDL_Descriptor d_cb{"cb", &d_nt, true};
const MDL_Descriptor d_ea{"ea", &d_nt, true};
const MDL_Descriptor d_ec{"ec", &d_ea, true};
const MDL_Descriptor d_sa{"sa", &d_np, true};

// A 16-bit derivative: everything near.
#define MDL_SINGLE(NAME, ID, DESC) {NAME, ID, &DESC, 1, 1, 1}
// A 24-bit derivative: the open row and the six near/far variants, ids base to base + 6.
#define MDL_FAMILY(NAME, BASE, DESC)                                                            \
    {NAME, BASE, &DESC, 0, 0, 0}, {NAME "-C", BASE + 1, &DESC, 1, 1, 1},                        \
        {NAME "-E", BASE + 2, &DESC, 2, 1, 1}, {NAME "-CF", BASE + 3, &DESC, 1, 2, 2},          \
        {NAME "-EF", BASE + 4, &DESC, 2, 2, 2}, {NAME "-CNF", BASE + 5, &DESC, 1, 1, 2},        \
        {NAME "-ENF", BASE + 6, &DESC, 2, 1, 2}

// The last three values of a row are the code, data and const settings: 0 leaves the choice open,
// 1 is near, 2 is far. NT-ENF, for instance, has id 66 with far code, near data and far const.
const MDL_Model_Row model_rows[] = {
    MDL_SINGLE("61", 1, d_61),   MDL_SINGLE("90", 2, d_bh),   MDL_SINGLE("BH", 3, d_bh),
    MDL_SINGLE("196", 4, d_kb),  MDL_SINGLE("CA", 10, d_ca),  MDL_FAMILY("CB", 11, d_cb),
    MDL_FAMILY("EA", 80, d_ea),  MDL_FAMILY("EC", 100, d_ec), MDL_SINGLE("JQ", 20, d_kr),
    MDL_SINGLE("JR", 21, d_kr),  MDL_SINGLE("JT", 22, d_kr),  MDL_SINGLE("JV", 23, d_kr),
    MDL_SINGLE("JS", 24, d_kr),  MDL_SINGLE("KB", 30, d_kb),  MDL_SINGLE("KC", 31, d_kc),
    MDL_SINGLE("KD", 32, d_kd),  MDL_SINGLE("KL", 33, d_kr),  MDL_SINGLE("KQ", 34, d_kr),
    MDL_SINGLE("KR", 35, d_kr),  MDL_SINGLE("KS", 36, d_kr),  MDL_SINGLE("KT", 37, d_kr),
    MDL_SINGLE("LB", 25, d_lb),  MDL_SINGLE("MC", 40, d_mc),  MDL_SINGLE("MD", 41, d_md),
    MDL_SINGLE("MH", 42, d_mh),  MDL_FAMILY("NP", 50, d_np),  MDL_FAMILY("NT", 60, d_nt),
    MDL_FAMILY("NU", 70, d_nu),  MDL_FAMILY("SA", 90, d_sa),  MDL_FAMILY("296", 90, d_sa),
    MDL_FAMILY("296SA", 90, d_sa),
};
#undef MDL_SINGLE
#undef MDL_FAMILY
constexpr int ROW_COUNT = static_cast<int>(sizeof(model_rows) / sizeof(model_rows[0]));
// 22 single rows and 9 families of 7 rows make 85. Adding a model means changing this number too.
static_assert(ROW_COUNT == 85, "the model table has 85 rows");

constexpr size_t MAX_FILE_NAME = 20;

// pending_id is what a lookup found, model_id what a selection made current; they can differ until
// MDL_Select runs.
struct MDL_State {
    uint16_t             pending_id = KB_ID;
    const MDL_Model_Row* row = nullptr;
    uint16_t             model_id = 0;
    bool                 is_24_bit = false;
    bool                 far_code = false, far_data = false, far_const = false;
    int                  code_seg_type = 0;
    bool                 np_family = false, nu_family = false;
    std::string          file_name;  // empty: none
    std::string          lib_suffix;
    std::vector<std::string> lib_subdirs;
};
MDL_State mdl;

// Ignores case, and both names must end together: nt-c matches NT-C, but nt does not. The casts
// keep tolower defined for characters that are negative as char.
bool Same_Name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// A setting of 0 leaves the flag as the previous selection set it.
void Apply_Setting(uint8_t setting, bool* far_flag) {
    if (setting == 2) *far_flag = true;
    else if (setting == 1) *far_flag = false;
}

// Model kb gives kb_sfrs.obj. A name longer than MAX_FILE_NAME is dropped whole, not cut, and
// MDL_File_Name then returns null.
void Make_File_Name(const MDL_Descriptor* descriptor) {
    mdl.file_name = std::string(descriptor->base_name) + "_sfrs.obj";
    if (mdl.file_name.size() > MAX_FILE_NAME) mdl.file_name.clear();
}

// Both forms of one near/far pair cannot be honoured together.
void Check_Pair(int near_id, int far_id, const char* text, bool forbid_either) {
    // With forbid_either a single control of the pair is already fatal; without it, only both
    // together are.
    bool near_given = INV_Given(near_id), far_given = INV_Given(far_id);
    if (forbid_either ? (near_given || far_given) : (near_given && far_given)) SYS_Fatal(MSG_F261, text);
}

void Check_Pairs(bool forbid_either) {
    Check_Pair(INV_ID_NEARCODE, INV_ID_FARCODE, "nearcode/farcode", forbid_either);
    Check_Pair(INV_ID_NEARDATA, INV_ID_FARDATA, "neardata/fardata", forbid_either);
    Check_Pair(INV_ID_NEARCONST, INV_ID_FARCONST, "nearconst/farconst", forbid_either);
}

// A setting still at 0 counts as near, except that const first follows data. With near code, data
// setting 2 and const setting 0, both data and const become far and the library suffix is _cf.
// CODE2HIGH is switched on by default for near code, but not when the control was given.
void Conclude_24_Bit() {
    INV_Settings_Rec& s = INV_Settings_Edit();
    Check_Pairs(false);
    mdl.far_code = s.code_setting == 2;
    mdl.code_seg_type = mdl.far_code ? SEG_FARCODE : SEG_CODE_FAR;
    mdl.far_data = s.data_setting == 2;
    if (s.const_setting == 0) s.const_setting = s.data_setting;
    mdl.far_const = s.const_setting == 2;
    if (!INV_Given(INV_ID_CODE2HIGH) && !mdl.far_code) s.CODE2HIGH = true;
}

// Near/far controls are fatal in a 16-bit model, while CODE2HIGH only draws a warning and is
// turned off.
void Conclude_16_Bit() {
    Check_Pairs(true);
    if (INV_Given(INV_ID_CODE2HIGH)) SYS_Warning(MSG_W28);
    INV_Settings_Edit().CODE2HIGH = false;
    mdl.code_seg_type = SEG_CODE;
}
}  // namespace

void MDL_Initialize() { mdl = MDL_State{}; }

// Does not select anything. An unknown name returns false and leaves the pending id as it was.
bool MDL_Lookup(const char* name) {
    for (const MDL_Model_Row& row : model_rows) {
        if (!Same_Name(row.name, name)) continue;
        mdl.pending_id = row.id;
        return true;
    }
    return false;
}

uint16_t MDL_Pending_Id() { return mdl.pending_id; }

// Id 0 stands for the default, KB. An id without a row is an internal error, raised before any
// state changes.
void MDL_Select(uint16_t id) {
    if (id == 0) id = KB_ID;
    const MDL_Model_Row* row = nullptr;
    for (const MDL_Model_Row& r : model_rows) {
        if (r.id != id) continue;
        row = &r;
        break;
    }
    if (row == nullptr) SYS_Fatal(MSG_INTERNAL_ERROR, "mdl", __LINE__, "MDL_Select");
    mdl.row = row;
    mdl.is_24_bit = row->descriptor->is_24_bit;
    // The ranges cover a family's base id to base + 6, that is, the open row and its six variants.
    mdl.np_family = id >= 50 && id <= 56;
    mdl.nu_family = id >= 70 && id <= 76;
    INV_Settings_Rec& s = INV_Settings_Edit();
    s.code_setting = row->code_setting;
    s.data_setting = row->data_setting;
    s.const_setting = row->const_setting;
    Apply_Setting(s.code_setting, &mdl.far_code);
    Apply_Setting(s.data_setting, &mdl.far_data);
    Apply_Setting(s.const_setting, &mdl.far_const);
    Make_File_Name(row->descriptor);
    // Needs the row, the 24-bit flag and the far flags set above, since the directory names carry
    // a suffix built from them.
    MDL_Build_Lib_Subdirs();
    // The row named 196 is reported under KB's id, 30, although it was selected as 4.
    mdl.model_id = id == 4 ? KB_ID : id;
}

// The library subdirectories are rebuilt by the invocation's conclusion right after this.
void MDL_Conclude() {
    if (mdl.is_24_bit) Conclude_24_Bit();
    else Conclude_16_Bit();
}

bool MDL_Segment_Type_Allowed(int seg_type) {
    auto t = static_cast<uint8_t>(seg_type & SEG_TYPE_MASK);
    // Of the two 24-bit code types only the one matching the near or far code choice is allowed,
    // so this depends on MDL_Conclude having settled far_code.
    if (mdl.is_24_bit) return t != SEG_CODE && t != (mdl.far_code ? SEG_CODE_FAR : SEG_FARCODE);
    // a 16-bit model has no far segments (allocation places them in 24-bit models only: here they
    // would vanish unplaced); a far NULL is a plain number
    return !O96_Is_Far(t) || t == SEG_NULL_FAR;
}

bool     MDL_Is_24_Bit() { return mdl.is_24_bit; }
bool     MDL_Far_Code() { return mdl.far_code; }
bool     MDL_Far_Data() { return mdl.far_data; }
bool     MDL_Far_Const() { return mdl.far_const; }
int      MDL_Code_Seg_Type() { return mdl.code_seg_type; }
bool     MDL_NP_Family() { return mdl.np_family; }
bool     MDL_NU_Family() { return mdl.nu_family; }
uint16_t MDL_Model_Id() { return mdl.model_id; }

const char* MDL_File_Name() { return mdl.file_name.empty() ? nullptr : mdl.file_name.c_str(); }

// Far code, near data and far const give _enf; near code with far data and near const gives _cfn;
// a 16-bit model gives an empty string. The text is rebuilt in a shared buffer, so a returned
// pointer holds only until the next call.
const char* MDL_Lib_Suffix() {
    mdl.lib_suffix.clear();
    if (!mdl.is_24_bit) return mdl.lib_suffix.c_str();
    mdl.lib_suffix = mdl.far_code ? "_e" : "_c";
    if (mdl.far_data && mdl.far_const) mdl.lib_suffix += "f";
    else if (!mdl.far_data && mdl.far_const) mdl.lib_suffix += "nf";
    else if (mdl.far_data && !mdl.far_const) mdl.lib_suffix += "fn";
    return mdl.lib_suffix.c_str();
}

// Walks from the model's descriptor up to the root. SA with far code and near data and const
// yields sa_e, np_e and nt_e; 16-bit names get no suffix. Before any selection the list stays
// empty.
void MDL_Build_Lib_Subdirs() {
    mdl.lib_subdirs.clear();
    if (mdl.row == nullptr) return;
    std::string suffix = MDL_Lib_Suffix();
    for (const MDL_Descriptor* d = mdl.row->descriptor; d != nullptr; d = d->parent)
        mdl.lib_subdirs.push_back(std::string(d->base_name) + (d->is_24_bit ? suffix : ""));
}

int MDL_Lib_Subdir_Count() { return static_cast<int>(mdl.lib_subdirs.size()); }

// An index outside the list gives null. The pointer is good only until the list is rebuilt.
const char* MDL_Lib_Subdir(int index) {
    if (index < 0 || index >= MDL_Lib_Subdir_Count()) return nullptr;
    return mdl.lib_subdirs[static_cast<size_t>(index)].c_str();
}

int MDL_Row_Count() { return ROW_COUNT; }

const MDL_Model_Row* MDL_Row(int index) {
    return index >= 0 && index < ROW_COUNT ? &model_rows[index] : nullptr;
}
