// inv_mem.cpp: the memory range controls (ROM, ROMCODE, ROMDATA, RAM, REGISTERS), which feed the
// memory map with free ranges and per-module demands, and the overlay controls (REGOVERLAY,
// DATAOVERLAY), which become small trees of module nodes for the overlay analysis. Every module
// these controls name is entered in the dummy file's module list until an input file brings it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/getargs.h"
#include "invocation/inv.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
struct INV_Mem_State {
    bool                      range_given = false;
    OVL_Tree_Nd*              tree[2] = {nullptr, nullptr};
    int                       count[2] = {0, 0};
    // every node made, so that a new link frees them; a plain array, so that the nodes stay
    // reachable until the process has ended
    OVL_Tree_Nd**             nodes = nullptr;
    int                       node_count = 0;
    int                       node_room = 0;
};
INV_Mem_State mem;

struct Class_Word {
    const char* name;
    const char* abbrev;
    int         seg_type;
};
const Class_Word rom_words[] = {{"CODE", "CO", 0}, {"FARCODE", "FC", 8}, {"CONST", "KO", 7}, {"FARCONST", "FK", 15}, {nullptr, nullptr, 0}};
const Class_Word romcode_words[] = {{"CODE", "CO", 0}, {"FARCODE", "FC", 8}, {nullptr, nullptr, 0}};
const Class_Word romdata_words[] = {{"CONST", "KO", 7}, {"FARCONST", "FK", 15}, {nullptr, nullptr, 0}};
const Class_Word ram_words[] = {{"DATA", "DT", 1},  {"FARDATA", "FD", 9}, {"STACK", "ST", 5},     {"USTACK", "US", 11},
                                {"HEAP", "HP", 1},  {"FARHEAP", "FH", 9}, {"ODATA", "OD", 30},    {"OFARDATA", "FO", 31},
                                {nullptr, nullptr, 0}};

// The segment types whose class bits make the mask of a module named without a class list; the
// conditional ones only count when the model has them.
struct Default_Types {
    int types[4];
    int conditional[3];
};
const Default_Types rom_default = {{0, 10, 8, 7}, {15, -1, -1}};
const Default_Types romcode_default = {{0, 10, 8, -1}, {-1, -1, -1}};
const Default_Types romdata_default = {{7, -1, -1, -1}, {15, -1, -1}};
const Default_Types ram_default = {{1, 30, 12, -1}, {9, 31, 13}};

struct Range_Control {
    int                  id;
    int                  kind;
    const Class_Word*    words;
    const Default_Types* defaults;
};
const Range_Control range_controls[] = {
    {INV_ID_ROM, M96_ROM, rom_words, &rom_default},
    {INV_ID_ROMCODE, M96_ROM_C, romcode_words, &romcode_default},
    {INV_ID_ROMDATA, M96_ROM_D, romdata_words, &romdata_default},
    {INV_ID_RAM, M96_RAM, ram_words, &ram_default},
    {INV_ID_REGISTERS, M96_REGISTER, ram_words, &ram_default},
};

const Range_Control& Control_Of(int id) {
    for (const Range_Control& c : range_controls)
        if (c.id == id) return c;
    SYS_Fatal(MSG_INTERNAL_ERROR, "inv", __LINE__, "INV_Range_Handler");
}

bool Rom_Side(int kind) { return kind == M96_ROM || kind == M96_ROM_C || kind == M96_ROM_D; }

std::string Without_Blanks(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p)
        if (!isspace(static_cast<unsigned char>(*p))) out += *p;
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Is_One_Of(const std::string& name, const char* a, const char* b) {
    return strcasecmp(name.c_str(), a) == 0 || strcasecmp(name.c_str(), b) == 0;
}

bool Meets_Bounds(int seg_type, uint32_t start, uint32_t end) {
    return start <= O96_Seg_Type(seg_type)->upper && O96_Seg_Type(seg_type)->lower <= end;
}

// CODE means the model's code types: type 0 on a 16-bit model, 8 and 10 on a 24-bit one.
uint16_t Class_Bits(int seg_type) {
    if (seg_type == 0 && MDL_Is_24_Bit())
        return static_cast<uint16_t>(O96_Seg_Type(8)->class_bit | O96_Seg_Type(10)->class_bit);
    return O96_Seg_Type(seg_type)->class_bit;
}

uint16_t Listed_Mask(const Range_Control& control, const std::string& list) {
    uint16_t mask = 0;
    GA_Push_Buffer(list.c_str());
    std::string word;
    while (GA_Next_Token(word) != 0) {
        if (word.empty()) continue;
        const Class_Word* w = control.words;
        while (w->name != nullptr && !Is_One_Of(word, w->name, w->abbrev)) ++w;
        if (w->name == nullptr) SYS_Fatal(MSG_F201, "Invalid segment type in range control");
        mask = static_cast<uint16_t>(mask | Class_Bits(w->seg_type));
    }
    GA_Pop_Buffer();
    return mask;
}

uint16_t Default_Mask(const Range_Control& control, uint32_t start, uint32_t end) {
    uint16_t mask = 0;
    for (int t : control.defaults->types)
        if (t >= 0 && Meets_Bounds(t, start, end)) mask = static_cast<uint16_t>(mask | O96_Seg_Type(t)->class_bit);
    for (int t : control.defaults->conditional)
        if (t >= 0 && Meets_Bounds(t, start, end) && MDL_Segment_Type_Allowed(t))
            mask = static_cast<uint16_t>(mask | O96_Seg_Type(t)->class_bit);
    return mask;
}

// A module that no list names yet is new; one already known (STACK, or a module of another
// range) is used as it is.
IDN_Nd* Control_Module(const std::string& name) {
    if (!MOD_Add(name.c_str(), MOD_TYPE_MODULE)) MOD_Set_Status(MOD_STATUS_CONTROL);
    return MOD_Get_Current();
}

void One_Module(const Range_Control& control, uint32_t start, uint32_t end, const std::string& item) {
    std::string text = Upper(item);
    // std::find, not find: optimised across modules, find's memchr draws a false warning here
    auto        paren = std::find(text.begin(), text.end(), '(');
    size_t      open = paren != text.end() ? static_cast<size_t>(paren - text.begin()) : std::string::npos;
    std::string name = text.substr(0, open);
    if (Rom_Side(control.kind)) {
        if (Is_One_Of(name, "STACK", "ST")) SYS_Fatal(MSG_F224);
        if (Is_One_Of(name, "HEAP", "HE")) SYS_Fatal(MSG_F266);
    } else if (Is_One_Of(name, "STACK", "ST") && !Meets_Bounds(5, start, end)) {
        SYS_Fatal(MSG_F260, start, end);
    }
    IDN_Nd*  module = Control_Module(name);
    uint16_t mask;
    if (open != std::string::npos) {
        std::string list = text.substr(open + 1);
        if (!list.empty() && list.back() == ')') list.pop_back();
        mask = Listed_Mask(control, list);
    } else {
        mask = Default_Mask(control, start, end);
    }
    MOD_Set_Current(module);
    MOD_Set_Rom_or_Ram_Spec(control.kind, mask);
    M96_Add_Demand(control.kind, module, mask);
}

uint32_t Number_Or_Fatal(const std::string& text) {
    bool     error = false;
    uint32_t value = INV_Parse_Number(text.c_str(), &error);
    if (error) SYS_Fatal(MSG_F206, text);
    return value;
}

// "start-end" or "start-end(module,...)".
void One_Range(const Range_Control& control, const std::string& item) {
    size_t dash = item.find('-');
    if (dash == std::string::npos) SYS_Fatal(MSG_F201, "Missing '-' in range");
    uint32_t start = Number_Or_Fatal(item.substr(0, dash));
    size_t   open = item.find('(', dash);
    uint32_t end = Number_Or_Fatal(item.substr(dash + 1, open == std::string::npos ? std::string::npos : open - dash - 1));
    M96_Add_Free_Mem_Block(control.kind, start, end);
    if (open == std::string::npos) return;
    std::string list = item.substr(open + 1);
    if (!list.empty() && list.back() == ')') list.pop_back();
    GA_Push_Buffer(list.c_str());
    std::string module;
    while (GA_Next_Item(module, nullptr, nullptr) != GA_END) One_Module(control, start, end, module);
    GA_Pop_Buffer();
}

// The overlay grammar, on the argument without blanks; both operators group to the right and a
// sequence binds more tightly than an alternative.
struct Overlay_Parse {
    std::string text;
    size_t      pos;
    int         kind;
    int         count;
    int         depth;  // of the parse, which is also the depth of the tree the analysis walks
};

// Each level of parentheses and each link of a chain is one level of recursion here and in the
// overlay analysis; far more than any real description needs, far less than the stack holds.
constexpr int OVERLAY_MAX_DEPTH = 1000;

struct Overlay_Level {
    Overlay_Parse& p;
    explicit Overlay_Level(Overlay_Parse& parse) : p(parse) {
        if (++p.depth > OVERLAY_MAX_DEPTH) SYS_Fatal(MSG_F237);
    }
    ~Overlay_Level() { --p.depth; }
    Overlay_Level(const Overlay_Level&) = delete;
    Overlay_Level& operator=(const Overlay_Level&) = delete;
};

OVL_Tree_Nd* New_Node(uint8_t node_kind, OVL_Tree_Nd* left, OVL_Tree_Nd* right, IDN_Nd* module) {
    OVL_Tree_Nd* n = MEM_New<OVL_Tree_Nd>();
    n->kind = node_kind;
    n->left = left;
    n->right = right;
    n->module = module;
    n->index = -1;
    if (mem.node_count == mem.node_room) {
        mem.node_room += 64;
        mem.nodes = static_cast<OVL_Tree_Nd**>(
            MEM_Realloc(mem.nodes, static_cast<int32_t>(sizeof(OVL_Tree_Nd*)) * mem.node_room));
    }
    mem.nodes[mem.node_count++] = n;
    return n;
}

char Peek(const Overlay_Parse& p, size_t ahead = 0) { return p.pos + ahead < p.text.size() ? p.text[p.pos + ahead] : 0; }

bool Name_Char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

OVL_Tree_Nd* Overlay_Module(Overlay_Parse& p) {
    std::string name;
    if (isalpha(static_cast<unsigned char>(Peek(p))) || Peek(p) == '_')
        while (Name_Char(Peek(p))) name += p.text[p.pos++];
    if (!INV_Valid_Module_Name(name.c_str())) SYS_Fatal(MSG_F207, name);
    if (Is_One_Of(name, "STACK", "ST") || Is_One_Of(name, "HEAP", "HE")) SYS_Fatal(MSG_F227, "", name);
    int overlay = p.kind == INV_OVERLAY_REG ? MOD_OVERLAY_REG : MOD_OVERLAY_DATA;
    if (!MOD_Add(name.c_str(), MOD_TYPE_MODULE)) {
        MOD_Set_Status(MOD_STATUS_CONTROL);
        MOD_Set_Overlay_Spec(overlay);
        ++p.count;
    } else if (!MOD_Is_Overlay_Spec(overlay)) {
        MOD_Set_Overlay_Spec(overlay);
        ++p.count;
    }
    return New_Node(OVL_MODULE, nullptr, nullptr, MOD_Get_Current());
}

OVL_Tree_Nd* Overlay_List(Overlay_Parse& p);

OVL_Tree_Nd* Overlay_Primary(Overlay_Parse& p) {
    if (Peek(p) != '(') return Overlay_Module(p);
    ++p.pos;
    OVL_Tree_Nd* inner = Overlay_List(p);
    if (Peek(p) != ')') SYS_Fatal(MSG_F201, "Expecting )");
    ++p.pos;
    return inner;
}

OVL_Tree_Nd* Overlay_Sequence(Overlay_Parse& p) {
    Overlay_Level level(p);
    OVL_Tree_Nd*  left = Overlay_Primary(p);
    char         c = Peek(p);
    if (c != '-' && c != '=') return left;
    if (Peek(p, 1) != '>' && Peek(p, 1) != ']') SYS_Fatal(MSG_F201, "Expecting -> or -]");
    p.pos += 2;
    return New_Node(OVL_SEQUENCE, left, Overlay_Sequence(p), nullptr);
}

OVL_Tree_Nd* Overlay_List(Overlay_Parse& p) {
    Overlay_Level level(p);
    OVL_Tree_Nd*  left = Overlay_Sequence(p);
    if (Peek(p) != ',') return left;
    ++p.pos;
    return New_Node(OVL_ALTERNATIVE, left, Overlay_List(p), nullptr);
}
}  // namespace

void INV_Mem_Initialize() {
    for (int k = 0; k < mem.node_count; ++k) MEM_Free(mem.nodes[k]);
    MEM_Free(mem.nodes);
    mem = INV_Mem_State{};
}
bool INV_Range_Given() { return mem.range_given; }
void INV_Clear_Range_Given() { mem.range_given = false; }

uint16_t INV_Range_Handler(uint16_t item, const char* argument) {
    int                  id = item & GA_ID_MASK;
    const Range_Control& control = Control_Of(id);
    if (argument[0] == '\0') SYS_Fatal(MSG_F201, "Missing argument");
    INV_Set_Given(id);
    MOD_Initialize_Control_L(FIL_Dummy_File());
    GA_Push_Buffer(Without_Blanks(argument).c_str());
    std::string range;
    while (GA_Next_Item(range, nullptr, nullptr) != GA_END) One_Range(control, range);
    GA_Pop_Buffer();
    mem.range_given = true;
    return static_cast<uint16_t>(id);
}

uint16_t INV_Overlay_Handler(uint16_t item, const char* argument) {
    int  id = item & GA_ID_MASK;
    bool negated = (item & GA_NEGATED) != 0;
    int  kind = id == INV_ID_REGOVERLAY ? INV_OVERLAY_REG : INV_OVERLAY_DATA;
    std::string text = INV_Settings().CASE ? argument : Upper(argument);
    INV_Set_Given(id);
    if (kind == INV_OVERLAY_REG) INV_Settings_Edit().REGOVERLAY = !negated;
    else INV_Settings_Edit().DATAOVERLAY = !negated;
    if (negated && text.empty()) return static_cast<uint16_t>(id);
    MOD_Initialize_Control_L(FIL_Dummy_File());
    Overlay_Parse p{Without_Blanks(text.c_str()), 0, kind, 0, 0};
    OVL_Tree_Nd*  tree = Overlay_List(p);
    mem.tree[kind] = tree;
    mem.count[kind] = p.count;
    return static_cast<uint16_t>(id);
}

OVL_Tree_Nd* INV_Overlay_Tree(int overlay_kind) {
    return overlay_kind == INV_OVERLAY_REG || overlay_kind == INV_OVERLAY_DATA ? mem.tree[overlay_kind] : nullptr;
}

int INV_Overlay_Count(int overlay_kind) {
    return overlay_kind == INV_OVERLAY_REG || overlay_kind == INV_OVERLAY_DATA ? mem.count[overlay_kind] : 0;
}
