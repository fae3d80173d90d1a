// Unit tests of the linker's pseudo-modules: the pseudo file and its modules and publics, the
// heap, the initialisation table (resolving, sorting, merging, sizing, writing) and the stack
// symbols.
#include <cstdio>
#include <vector>

#include "omf96/o96out.h"
#include "support/iom.h"
#include "test_alc_fixture.h"

namespace {
class LinkerTest : public Alc_Test {
  protected:
    void SetUp() override {
        Alc_Test::SetUp();
        a_obj = File("A.OBJ");
        main_mod = Module(a_obj, "MAIN");
    }
    void Make_All() {
        ALC_Make_Dummy_Module();
        ALC_Make_Startup_Module();
        ALC_Make_Heap_Module();
        ALC_Make_Stack_Publics();
    }
    // A symbol of MAIN: public with a value, or external.
    IDN_Nd* Main_Symbol(const char* name, bool is_public, uint8_t seg_id, uint32_t value) {
        if (!lists_set) {
            MOD_Set_Current(main_mod);
            SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
            lists_set = true;
        }
        SYM_Add(name, is_public ? SYM_LIST_PUB : SYM_LIST_EXT);
        if (is_public) SYM_Set_Pub_Info(seg_id, 0, value);
        else {
            SYM_Set_Ext_Info(seg_id, 0);
            PS1_Add_Unresolved(1);
        }
        return SYM_Get_Current();
    }
    static IDN_Nd* Symbol(const char* name) {
        return IDN_Lookup(name, IDN_SYMBOL) ? IDN_Current() : nullptr;
    }
    static std::vector<std::string> Publics(IDN_Nd* module) {
        std::vector<std::string> names;
        for (IDN_Nd* p = MOD_Record(module)->pub_list; p->kind == IDN_SYMBOL; p = SYM_Record(p)->next)
            names.push_back(p->name);
        return names;
    }
    static IDN_Nd* Pseudo_Module(int k) {
        IDN_Nd* m = FIL_Record(ALC_Pseudo_File())->mod_list;
        while (k-- > 0) m = MOD_Record(m)->next;
        return m;
    }
    static void Entry(uint8_t kind, uint32_t dst, uint32_t src, uint32_t length, MOD_Seg_Rec* dst_seg = nullptr) {
        ALC_Init_Entry e{};
        e.kind = kind;
        e.dst_seg_byte = dst_seg != nullptr ? static_cast<uint8_t>(0x80 | (dst_seg->seg_id & 0x1F)) : 0;
        e.dst_seg = dst_seg;
        e.dst_addr = dst;
        e.src_addr = src;
        e.length = length;
        PS1_Add_Init_Entry(e);
    }
    static void Stack_Size(uint32_t size) {
        PS1_Stack_Rec stack = PS1_Stack();
        stack.size = size;
        PS1_Set_Stack(stack);
    }
    IDN_Nd* a_obj = nullptr;
    IDN_Nd* main_mod = nullptr;
    bool    lists_set = false;
};

using Strings = std::vector<std::string>;

TEST_F(LinkerTest, PseudoFileAndModules) {
    IDN_Nd* current = FIL_Get_Current();
    EXPECT_EQ(Alc_Messages([&] { Make_All(); }), "");
    EXPECT_EQ(FIL_Get_Current(), current);
    IDN_Nd* pseudo = ALC_Pseudo_File();
    ASSERT_NE(pseudo, nullptr);
    EXPECT_STREQ(pseudo->name, "<Dummy>");
    EXPECT_EQ(FIL_Record(a_obj)->next, pseudo);  // appended to the input list
    EXPECT_NE(pseudo, FIL_Dummy_File());
    EXPECT_STREQ(Pseudo_Module(0)->name, "<Dummy>");
    EXPECT_STREQ(Pseudo_Module(1)->name, "_STARTUP_DATA_");
    EXPECT_STREQ(Pseudo_Module(2)->name, "_HEAP_");
    EXPECT_EQ(Pseudo_Module(3), pseudo);
    MOD_Set_Current(Pseudo_Module(1));
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_CONTROL);
    EXPECT_EQ(Publics(Pseudo_Module(0)), (Strings{"MEMORY", "?MEMORY_SIZE", "_TOP_OF_STACK_", "_BOTTOM_OF_STACK_"}));
    EXPECT_EQ(Publics(Pseudo_Module(1)), (Strings{"_INIT_TABLE_START_"}));
    EXPECT_EQ(Publics(Pseudo_Module(2)), (Strings{"_HEAP_START_", "_HEAP_END_"}));
    EXPECT_EQ(PS1_Seg_Count(), 2);  // the table and the heap
}

// An input module of a pseudo-module's name keeps its own segments.
TEST_F(LinkerTest, PseudoModulesAreModulesOfTheirOwn) {
    IDN_Nd*      user = Module(a_obj, "_STARTUP_DATA_");
    MOD_Seg_Rec* konst = Rel(user, 7, 0x40, 0);
    Make_All();
    EXPECT_NE(Pseudo_Module(1), user);
    EXPECT_EQ(konst->size, 0x40u);
    EXPECT_EQ(konst->seg_id, 0x87);
    EXPECT_EQ(ALC_Init_Table_Segment()->owner, Pseudo_Module(1));
}

// The pseudo-modules' segment types follow the model; a public is far NULL exactly when the
// segment it addresses is far (the table with far constants, the heap and MEMORY with far data).
TEST_F(LinkerTest, TypesFollowTheModel) {
    struct Case {
        const char* model;
        uint8_t     table_id, heap_id, memory_public, table_public, heap_public;
    };
    const Case cases[] = {{"KB", 0x87, 0x81, 6, 6, 6},
                          {"NT-CF", 0x8F, 0x89, 14, 14, 14},
                          {"NT-CNF", 0x8F, 0x81, 6, 14, 6},
                          {"NT-ENF", 0x8F, 0x81, 6, 14, 6},
                          {"NT-E", 0x87, 0x81, 6, 6, 6}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        Make_All();
        MOD_Seg_Rec* table = ALC_Init_Table_Segment();
        MOD_Seg_Rec* heap = ALC_Heap_Segment();
        ASSERT_NE(table, nullptr);
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(table->seg_id, c.table_id) << c.model;
        EXPECT_EQ(table->align, 1) << c.model;
        EXPECT_EQ(table->size, 0u) << c.model;
        EXPECT_EQ(table->owner, Pseudo_Module(1)) << c.model;
        EXPECT_EQ(heap->seg_id, c.heap_id) << c.model;
        const std::pair<const char*, uint8_t> publics[] = {{"MEMORY", c.memory_public},
                                                            {"?MEMORY_SIZE", c.memory_public},
                                                            {"_INIT_TABLE_START_", c.table_public},
                                                            {"_HEAP_START_", c.heap_public},
                                                            {"_HEAP_END_", c.heap_public}};
        for (const auto& [name, seg_id] : publics) {
            SYM_Set_Current(Symbol(name));
            EXPECT_TRUE(SYM_Is_Public(SYM_Get_Current())) << name;
            EXPECT_EQ(SYM_Get_Seg_Id(), seg_id) << c.model << " " << name;
            EXPECT_EQ(SYM_Get_Symbol_Type(), 0) << name;
        }
        SYM_Set_Current(Symbol("_TOP_OF_STACK_"));
        EXPECT_EQ(SYM_Get_Seg_Id(), 5) << c.model;
    }
}

// A linker public that a module defines stays the module's: warning 3, and no value from here.
TEST_F(LinkerTest, PublicDefinedByAModuleStaysTheModules) {
    IDN_Nd* memory = Main_Symbol("MEMORY", true, 0x01, 0x1234);
    IDN_Nd* top = Main_Symbol("_TOP_OF_STACK_", true, 0x01, 0x5678);
    std::string text = Alc_Messages([&] { Make_All(); });
    EXPECT_EQ(text, "WARNING 3: Multiple public definition: MEMORY, in A.OBJ(MAIN) and in <Dummy>(<Dummy>)\n"
                    "WARNING 3: Multiple public definition: _TOP_OF_STACK_, in A.OBJ(MAIN) and in <Dummy>(<Dummy>)\n");
    EXPECT_EQ(Publics(main_mod), (Strings{"MEMORY", "_TOP_OF_STACK_"}));
    EXPECT_EQ(Publics(Pseudo_Module(0)), (Strings{"?MEMORY_SIZE", "_BOTTOM_OF_STACK_"}));
    M96_Add_Free_Mem_Block(M96_RAM, 0x100, 0x1FF);
    ALC_Set_Linker_Publics();
    ALC_Stack_Symbols();
    EXPECT_EQ(SYM_Record(memory)->value, 0x1234u);
    EXPECT_EQ(SYM_Record(top)->value, 0x5678u);
}

// An external of a linker public's name is resolved by it, merged as an untyped definition.
TEST_F(LinkerTest, ExternalIsResolvedByTheLinkerPublic) {
    IDN_Nd* ext = Main_Symbol("_HEAP_START_", false, 0x81, 0);
    ASSERT_EQ(PS1_Unresolved_Count(), 1);
    EXPECT_EQ(Alc_Messages([&] { Make_All(); }), "");
    EXPECT_EQ(PS1_Unresolved_Count(), 0);
    EXPECT_EQ(MOD_Record(main_mod)->ext_list, main_mod);  // MAIN's external list is empty
    EXPECT_EQ(Publics(Pseudo_Module(2)), (Strings{"_HEAP_START_", "_HEAP_END_"}));
    SYM_Set_Current(ext);
    EXPECT_TRUE(SYM_Is_Public(SYM_Get_Current()));
    EXPECT_EQ(SYM_Get_Seg_Id(), 0x01);  // the external's type, made absolute
    EXPECT_EQ(SYM_Get_Base(), 0u);
}

// A module's external declaration of a linker public keeps its segment type, unless it is near
// and the public addresses a far segment: then the public stays far NULL, with its whole address.
TEST_F(LinkerTest, ExternalDeclarationNeverNarrowsAFarPublic) {
    struct Case {
        const char* model;
        const char* name;
        uint8_t     external_id, merged_id;
    };
    const Case cases[] = {
        {"NT-CNF", "_INIT_TABLE_START_", 0x06, 0x0E}, {"NT-CNF", "_INIT_TABLE_START_", 0x87, 0x0E},
        {"NT-CNF", "_HEAP_START_", 0x06, 0x06},       {"NT-CF", "_HEAP_END_", 0x06, 0x0E},
        {"NT-CF", "_HEAP_END_", 0x81, 0x0E},          {"NT-CF", "_HEAP_END_", 0x89, 0x09},
        {"NT-CF", "MEMORY", 0x06, 0x0E},              {"NT-CF", "_TOP_OF_STACK_", 0x06, 0x06},
        {"KB", "_INIT_TABLE_START_", 0x87, 0x07},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        lists_set = false;
        Model(c.model);
        IDN_Nd* ext = Main_Symbol(c.name, false, c.external_id, 0);
        EXPECT_EQ(Alc_Messages([&] { Make_All(); }), "") << c.model << " " << c.name;
        SYM_Set_Current(ext);
        EXPECT_TRUE(SYM_Is_Public(SYM_Get_Current())) << c.name;
        EXPECT_EQ(SYM_Get_Seg_Id(), c.merged_id) << c.model << " " << c.name << " " << int(c.external_id);
    }
}

// The heap takes the largest free RAM its type can address: a near heap never what lies above
// 64 KB. A single free byte at an odd address leaves a heap of size 0 above it, placed there.
TEST_F(LinkerTest, HeapTakesTheLargestBlockItsTypeCanAddress) {
    struct Case {
        const char* model;
        Blocks      ram;
        uint32_t    base, size, heap_end, memory, memory_size;
    };
    const Case cases[] = {
        {"NT", {{0x200, 0x2FF}, {0x10000, 0x1FFFF}}, 0x200, 0x100, 0x2FF, 0, 0},
        {"NT", {{0x200, 0x2FF}, {0x8001, 0x17FFF}}, 0x8002, 0x7FFE, 0xFFFF, 0x200, 0x100},
        {"NT-CF", {{0x200, 0x2FF}, {0x10000, 0x1FFFF}}, 0x10000, 0x10000, 0x1FFFF, 0x200, 0x100},
        {"KB", {{0xFF, 0xFF}}, 0x100, 0, 0xFF, 0xFF, 1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        INV_Settings_Edit().HEAP = true;
        for (const auto& [start, end] : c.ram) M96_Add_Free_Mem_Block(M96_RAM, start, end);
        Make_All();
        EXPECT_EQ(Allocate(), "") << c.model;
        MOD_Seg_Rec* heap = ALC_Heap_Segment();
        EXPECT_EQ(Where(heap), (Placed{c.base, 1})) << c.model;
        EXPECT_EQ(heap->size, c.size) << c.model;
        EXPECT_EQ(Times_Listed(heap), c.size != 0 ? 1 : 0) << c.model;  // an empty heap is no segment
        EXPECT_EQ(SYM_Record(Symbol("_HEAP_START_"))->value, c.base) << c.model;
        EXPECT_EQ(SYM_Record(Symbol("_HEAP_END_"))->value, c.heap_end) << c.model;
        // MEMORY, near with near data too, names the largest free RAM left that data can address
        EXPECT_EQ(SYM_Record(Symbol("MEMORY"))->value, c.memory) << c.model;
        EXPECT_EQ(SYM_Record(Symbol("?MEMORY_SIZE"))->value, c.memory_size) << c.model;
    }
}

// Without an absolute stack only the stack is left for a later link: the table and the heap
// were placed, and their publics name them.
TEST_F(LinkerTest, PlacedPublicsGetValuesWithoutAbsoluteStack) {
    INV_Settings_Edit().HEAP = true;
    INV_Settings_Edit().ABSSTACK = false;
    M96_Install_Default_Map(false, false, false, FIL_Stack_Module());
    Entry(2, 0x100, 0, 0x10);
    ALC_Make_Dummy_Module();
    ALC_Make_Startup_Module();
    ALC_Make_Heap_Module();
    EXPECT_EQ(Allocate(), "");
    MOD_Seg_Rec* table = ALC_Init_Table_Segment();
    MOD_Seg_Rec* heap = ALC_Heap_Segment();
    ASSERT_EQ(table->state, 1);
    ASSERT_EQ(heap->state, 1);
    EXPECT_NE(table->base, 0u);
    EXPECT_NE(heap->base, 0u);
    EXPECT_EQ(SYM_Record(Symbol("_INIT_TABLE_START_"))->value, table->base);
    EXPECT_EQ(SYM_Record(Symbol("_HEAP_START_"))->value, heap->base);
    EXPECT_EQ(SYM_Record(Symbol("_HEAP_END_"))->value, heap->base + heap->size - 1);
}

// The heap takes the largest free RAM block, even-aligned; MEMORY then names the largest rest.
TEST_F(LinkerTest, HeapTakesTheLargestRamBlock) {
    INV_Settings_Edit().HEAP = true;
    M96_Add_Free_Mem_Block(M96_RAM, 0x200, 0x2FF);
    M96_Add_Free_Mem_Block(M96_RAM, 0x1001, 0x1FFF);
    Make_All();
    EXPECT_EQ(Allocate(), "");
    MOD_Seg_Rec* heap = ALC_Heap_Segment();
    EXPECT_EQ(Where(heap), (Placed{0x1002, 1}));
    EXPECT_EQ(heap->size, 0xFFEu);
    EXPECT_EQ(heap->seg_id, 0x81);
    EXPECT_EQ(Times_Listed(heap), 1);
    EXPECT_EQ(Free(M96_RAM), (Blocks{{0x200, 0x2FF}, {0x1001, 0x1001}}));
    EXPECT_EQ(SYM_Record(Symbol("MEMORY"))->value, 0x200u);
    EXPECT_EQ(SYM_Record(Symbol("?MEMORY_SIZE"))->value, 0x100u);
    EXPECT_EQ(SYM_Record(Symbol("_HEAP_START_"))->value, 0x1002u);
    EXPECT_EQ(SYM_Record(Symbol("_HEAP_END_"))->value, 0x1FFFu);
    EXPECT_EQ(SYM_Record(Symbol("_INIT_TABLE_START_"))->value, 0u);  // no entries: no table
}

// A heap range demanded with a nonzero start is served before the data segments.
TEST_F(LinkerTest, HeapInItsDemandedRange) {
    INV_Settings_Edit().HEAP = true;
    MOD_Initialize_Control_L(FIL_Dummy_File());
    MOD_Add("HEAP", MOD_TYPE_MODULE);
    IDN_Nd* heap_mod = MOD_Get_Current();
    M96_Add_Free_Mem_Block(M96_RAM, 0x400, 0x4FF);
    M96_Add_Demand(M96_RAM, heap_mod, 0x0002);
    M96_Add_Free_Mem_Block(M96_RAM, 0x1000, 0x1FFF);
    MOD_Seg_Rec* data = Rel(main_mod, 1, 0x100);
    Make_All();
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(Where(ALC_Heap_Segment()), (Placed{0x400, 1}));
    EXPECT_EQ(ALC_Heap_Segment()->size, 0x100u);
    EXPECT_EQ(Where(data), (Placed{0x1000, 1}));
}

TEST_F(LinkerTest, TableSizeFollowsTheWidths) {
    struct Case {
        const char* model;
        int         copies, clears;
        uint32_t    size;
    };
    const Case cases[] = {
        {"KB", 3, 2, 3 * 7 + 2 * 5 + 1},
        {"NT-CF", 3, 2, 3 * 10 + 2 * 7 + 1},
        {"NT-CNF", 1, 0, 8 + 1},
        {"NT-CNF", 0, 1, 5 + 1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        M96_Install_Default_Map(false, false, false, FIL_Stack_Module());
        for (int k = 0; k < c.copies; ++k) Entry(1, 0x100u + 0x20u * k, 0x8000u + 0x40u * k, 0x10);
        for (int k = 0; k < c.clears; ++k) Entry(2, 0x800u + 0x20u * k, 0, 0x10);
        Make_All();
        EXPECT_EQ(Allocate(), "") << c.model;
        MOD_Seg_Rec* table = ALC_Init_Table_Segment();
        EXPECT_EQ(table->size, c.size) << c.model;
        EXPECT_EQ(table->state, 1) << c.model;
        EXPECT_EQ(Times_Listed(table), 1) << c.model;
        EXPECT_EQ(SYM_Record(Symbol("_INIT_TABLE_START_"))->value, table->base) << c.model;
    }
}

TEST_F(LinkerTest, EmptyTableIsNoSegment) {
    M96_Install_Default_Map(false, false, false, FIL_Stack_Module());
    Make_All();
    int32_t before = PS1_Seg_Count();
    EXPECT_EQ(Allocate(), "");
    EXPECT_EQ(ALC_Init_Table_Segment()->size, 0u);
    EXPECT_EQ(ALC_Init_Table_Segment()->state, 0);
    EXPECT_EQ(Times_Listed(ALC_Init_Table_Segment()), 0);
    EXPECT_EQ(ALC_Seg_Total(), before - 1);
    EXPECT_EQ(PS1_Seg_Count(), before);  // what pass 1 handed on stays as it was
}

// Entries that continue one another merge: copies only when their sources continue too.
TEST_F(LinkerTest, EntriesMergeWhenTheyContinueOneAnother) {
    struct Case {
        uint8_t  kind;
        uint32_t second_dst, second_src;
        uint32_t first_length;
        int      remaining;
    };
    const Case cases[] = {
        {1, 0x110, 0x8010, 0x20, 1},
        {1, 0x110, 0x8020, 0x10, 2},
        {1, 0x111, 0x8010, 0x10, 2},
        {2, 0x110, 0, 0x20, 1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Entry(c.kind, c.second_dst, c.second_src, 0x10);  // out of order: the sort comes first
        Entry(c.kind, 0x100, c.kind == 1 ? 0x8000 : 0, 0x10);
        EXPECT_EQ(Alc_Messages([] { ALC_Resolve_Init_Entries(); }), "");
        EXPECT_EQ(ALC_Table_Entry(0).dst_addr, 0x100u);
        EXPECT_EQ(ALC_Table_Entry(0).length, c.first_length);
        EXPECT_EQ(ALC_Table_Entry(1).kind, c.remaining == 1 ? 0 : c.kind);
        EXPECT_EQ(ALC_Table_Copies() + ALC_Table_Clears(), c.remaining);
        // pass 1's entries stay as they were read
        EXPECT_EQ(PS1_Init_Entry(0).dst_addr, c.second_dst);
        EXPECT_EQ(PS1_Init_Entry(1).length, 0x10u);
        EXPECT_EQ(PS1_Init_Copy_Count() + PS1_Init_Clear_Count(), 2);
    }
}

// An entry in a segment that was not placed stays relative: every comparison with it reports
// error 126, it sorts last, merges with nothing and is left out of the table.
TEST_F(LinkerTest, UnlocatedEntries) {
    IDN_Nd*      other = Module(a_obj, "OTHER");
    MOD_Seg_Rec* placed = Rel(main_mod, 1, 0x40);
    placed->base = 0x300;
    placed->state = 1;
    MOD_Seg_Rec* unplaced = Rel(other, 12, 0x40);
    Entry(2, 0x328, 0, 0x10, unplaced);  // its offset would continue the last located entry
    Entry(2, 0x0, 0, 0x10);
    Entry(2, 0x20, 0, 0x8, placed);
    std::string text = Alc_Messages([] { ALC_Resolve_Init_Entries(); });
    int errors = 0;
    for (size_t at = text.find("ERROR 126: Initialized data was not located\n"); at != std::string::npos;
         at = text.find("ERROR 126", at + 1))
        ++errors;
    EXPECT_EQ(errors, 2);  // the comparisons the heap sort makes with the unlocated entry
    EXPECT_EQ(ALC_Table_Entry(0).dst_addr, 0x0u);
    EXPECT_EQ(ALC_Table_Entry(0).length, 0x10u);
    EXPECT_EQ(ALC_Table_Entry(1).dst_addr, 0x320u);
    EXPECT_EQ(ALC_Table_Entry(1).dst_seg_byte, 0x01);
    EXPECT_EQ(ALC_Table_Entry(1).length, 0x8u);
    EXPECT_EQ(ALC_Table_Entry(2).dst_seg, unplaced);
    EXPECT_EQ(ALC_Table_Entry(2).dst_addr, 0x328u);
    EXPECT_EQ(ALC_Table_Clears(), 3);
    EXPECT_EQ(PS1_Init_Entry(2).dst_seg_byte, 0x81);  // pass 1's entry stays relative
}

// Reads the output back: the Content record after the header.
std::vector<uint8_t> Content_Body(const char* name) {
    std::vector<uint8_t> bytes;
    FILE*                in = fopen(name, "rb");
    for (int c = getc(in); c != EOF; c = getc(in)) bytes.push_back(static_cast<uint8_t>(c));
    fclose(in);
    size_t header = 3 + bytes[1] + 256u * bytes[2];
    if (bytes.size() < header + 3 || bytes[header] != 6) return {};
    size_t length = bytes[header + 1] + 256u * bytes[header + 2];
    return std::vector<uint8_t>(bytes.begin() + header + 3, bytes.begin() + header + 3 + length - 1);
}

TEST_F(LinkerTest, TableBytes) {
    struct Case {
        const char*          model;
        std::vector<uint8_t> body;
    };
    const Case cases[] = {
        {"KB", {0x07, 0x80, 0x20,                          // CONST at 2080h
                0x01, 0x00, 0x01, 0x00, 0x80, 0x20, 0x00,  // copy 20h bytes from 8000h to 100h
                0x02, 0x00, 0x02, 0x10, 0x00,              // clear 10h bytes at 200h
                0x00}},
        {"NT-CF", {0x0F, 0xE6, 0xFF, 0xFF, 0x00,                       // FARCONST at 0FFFFE6h, searching down
                   0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x20, 0x00, 0x00,
                   0x02, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00,
                   0x00}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Model(c.model);
        M96_Install_Default_Map(false, false, false, FIL_Stack_Module());
        IDN_Nd*      other = Module(a_obj, "OTHER");
        MOD_Seg_Rec* unplaced = Rel(other, 12, 0x40);  // HEAP segments wait for a RAM demand
        Entry(1, 0x100, 0x8000, 0x20);
        Entry(2, 0x200, 0, 0x10);
        Entry(2, 0x0, 0, 0x10, unplaced);
        Make_All();
        Allocate();
        char*       name = nullptr;
        const char* tmp = getenv("TMPDIR");
        IOM_Close(IOM_Create_Temp(tmp != nullptr ? tmp : "/tmp", "ut", ".abs", &name));
        O96_Reset_Writer();
        O96_Open_Output(name);
        O96_Put_Mod_Hdr("APP", 0xE9, "01-Jan-2024 00:00:00");
        ALC_Write_Init_Table();
        O96_Close_Output();
        EXPECT_EQ(Content_Body(name), c.body) << c.model;
        remove(name);
        MEM_Free(name);
    }
}

TEST_F(LinkerTest, StackSymbols) {
    Make_All();
    Stack_Size(0x20);
    MOD_Seg_Rec data{0x01, 0x100, 0x10, 1, 0, main_mod};
    MOD_Seg_Rec stack{0x05, 0xFFF0, 0x20, 1, 1, FIL_Stack_Module()};
    ALC_Append_Seg(&data);
    ALC_Append_Seg(&stack);
    ALC_Stack_Symbols();
    EXPECT_EQ(ALC_Stack_Base(), 0xFFF0u);
    EXPECT_EQ(ALC_Top_Of_Stack(), 0x10);  // 16 bits
    EXPECT_TRUE(ALC_Stack_Located());
    EXPECT_EQ(SYM_Record(Symbol("_TOP_OF_STACK_"))->value, 0x10u);
    EXPECT_EQ(SYM_Record(Symbol("_BOTTOM_OF_STACK_"))->value, 0xFFF0u);
}

TEST_F(LinkerTest, NoStackSegment) {
    Make_All();
    Stack_Size(0x20);
    ALC_Stack_Symbols();
    EXPECT_EQ(ALC_Top_Of_Stack(), 0);
    EXPECT_EQ(ALC_Stack_Base(), 0u);
    EXPECT_FALSE(ALC_Stack_Located());
}
}  // namespace
