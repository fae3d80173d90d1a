// Unit tests of the module table: file lists, the cursor, transfer, fields and segment slots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "invocation/inv.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "tables_fixture.h"
#include "test_support.h"

namespace {
// Checks the module table through its one shared cursor. A test makes file nodes, positions on one
// of them, adds modules by name and reads the lists back with Names. Each list is a ring: the last
// module links back to its file node, and a file without modules links to itself, so reaching the
// file means the end. Many calls act on whatever module is current, and both adding and walking
// move the cursor, so the order of calls matters.
class ModTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();
        // The model decides which segment types MOD_Set_Rel accepts. The misuse test relies on
        // this one refusing the FARDATA id 0x89; the test that needs FARCODE selects another model
        // first.
        MDL_Select(30);
    }
    void TearDown() override { Start_Tables(); }

    // Names of a file's modules in list order, checked against the links as it goes.
    std::vector<std::string> Names(IDN_Nd* file) {
        std::vector<std::string> names;
        MOD_Initialize_Control_S(file);
        while (!MOD_End_Of_List()) {
            names.push_back(MOD_Get_Name());
            EXPECT_EQ(MOD_Get_Father(), file);
            MOD_Set_Next();
        }
        // The walk ends with the cursor on the file node, so a caller that wants a module's fields
        // after Names must make that module current again.
        EXPECT_EQ(MOD_Get_Current(), file);
        return names;
    }

    // Works only for a name the table does not hold yet, because MOD_Add returns true for a known
    // one. The new module stays current, so a test can set its fields straight after the call.
    IDN_Nd* Add_To(IDN_Nd* file, const char* name) {
        MOD_Initialize_Control_L(file);
        EXPECT_FALSE(MOD_Add(name, MOD_TYPE_MODULE));
        return MOD_Get_Current();
    }

    Test_Files files;
};

using Strings = std::vector<std::string>;

TEST_F(ModTest, EmptyFileEndsAtOnce) {
    IDN_Nd* f = files.Add("A.OBJ");
    MOD_Initialize_Control_S(f);
    EXPECT_TRUE(MOD_End_Of_List());
    EXPECT_STREQ(MOD_Get_Name(), "A.OBJ");
    EXPECT_EQ(MOD_Get_Father(), f);
    MOD_Set_Next();  // from a file node: its first module, here the file itself
    EXPECT_EQ(MOD_Get_Current(), f);
}

TEST_F(ModTest, AppendedModulesKeepOrderAndEndAtTheFile) {
    IDN_Nd* f = files.Add("A.OBJ");
    MOD_Initialize_Control_L(f);
    EXPECT_EQ(MOD_Get_Current(), f);
    // Only the first add follows an explicit positioning; each new module becomes the point after
    // which the next one is linked.
    for (const char* name : {"M1", "M2", "M3"}) EXPECT_FALSE(MOD_Add(name, MOD_TYPE_MODULE));
    IDN_Nd* last = MOD_Get_Current();
    EXPECT_EQ(MOD_Record(last)->next, f);
    EXPECT_EQ(FIL_Record(f)->mod_list->name, std::string("M1"));
    EXPECT_EQ(Names(f), (Strings{"M1", "M2", "M3"}));
}

TEST_F(ModTest, NewRecordDefaults) {
    IDN_Nd* f = files.Add("A.OBJ");
    IDN_Nd* m = Add_To(f, "MAIN");
    MOD_Nd* rec = MOD_Record(m);
    EXPECT_EQ(m->kind, IDN_MODULE);
    EXPECT_EQ(rec->type, MOD_TYPE_MODULE);
    EXPECT_EQ(rec->flags, 0);
    EXPECT_EQ(rec->class_mask, 0);
    // Symbol lists follow the convention of the module lists: an empty one points at its owner, so
    // the starting value is the module itself and not null.
    EXPECT_EQ(MOD_Get_Pub_List(), m);
    EXPECT_EQ(MOD_Get_Ext_List(), m);
    EXPECT_EQ(MOD_Get_File_Pos(), -1);
    EXPECT_EQ(MOD_Get_Type_Index_Offset(), -1);
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_LISTED);
    for (const MOD_Seg_Rec& seg : rec->seg) {
        EXPECT_EQ(seg.owner, m);
        EXPECT_EQ(seg.state, 0);
        EXPECT_EQ(seg.size, 0u);
    }
}

TEST_F(ModTest, AppendingResumesAtTheEndOfEachList) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* b = files.Add("B.OBJ");
    Add_To(a, "A1");
    MOD_Add("A2", MOD_TYPE_MODULE);
    Add_To(b, "B1");
    // The append point now lies in B's list. Positioning on A again has to find A2, the end of A's
    // own list, or A3 would be linked in the wrong place.
    Add_To(a, "A3");
    Add_To(b, "B2");
    EXPECT_EQ(Names(a), (Strings{"A1", "A2", "A3"}));
    EXPECT_EQ(Names(b), (Strings{"B1", "B2"}));
}

TEST_F(ModTest, AddingAnExistingNameMakesItCurrentOnly) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* m = Add_To(a, "M");
    Add_To(a, "N");
    MOD_Initialize_Control_L(a);
    // True reports that the name was already known. Nothing is linked then: the cursor moves back
    // to M, although the append point stood behind N, and the list keeps its two entries.
    EXPECT_TRUE(MOD_Add("M", MOD_TYPE_MODULE));
    EXPECT_EQ(MOD_Get_Current(), m);
    EXPECT_EQ(Names(a), (Strings{"M", "N"}));
}

TEST_F(ModTest, OutputModuleNameIsItsOwnKind) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* out = files.Add("A.ABS");
    IDN_Nd* m = Add_To(a, "MAIN");
    MOD_Initialize_Control_L(out);
    EXPECT_FALSE(MOD_Add("MAIN", MOD_TYPE_OUTPUT));
    IDN_Nd* o = MOD_Get_Current();
    EXPECT_NE(o, m);
    EXPECT_EQ(o->kind, IDN_OUTPUT_MODULE);
    EXPECT_EQ(MOD_Record(o)->type, MOD_TYPE_OUTPUT);
    EXPECT_EQ(Names(out), (Strings{"MAIN"}));
    EXPECT_EQ(Names(a), (Strings{"MAIN"}));
}

TEST_F(ModTest, ForceNewMakesASecondModuleOfTheSameName) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* first = Add_To(a, "M");
    // The switch stays on until it is turned off, so without the second call later adds would also
    // make duplicates of known names.
    IDN_Force_New(true);
    EXPECT_FALSE(MOD_Add("M", MOD_TYPE_MODULE));
    IDN_Force_New(false);
    EXPECT_NE(MOD_Get_Current(), first);
    EXPECT_EQ(Names(a), (Strings{"M", "M"}));
}

// A module named in a ROM range lives in the dummy file until file B brings it.
TEST_F(ModTest, TransferMovesAControlModuleToTheEndOfItsFile) {
    IDN_Nd* dummy = files.Add("<Dummy>");
    IDN_Nd* b = files.Add("B.OBJ");
    Add_To(dummy, "X");
    IDN_Nd* rommed = Add_To(dummy, "R");
    MOD_Set_Status(MOD_STATUS_CONTROL);
    MOD_Set_Rom_or_Ram_Spec(M96_ROM, 0x0081);
    Add_To(dummy, "Y");
    Add_To(b, "B1");
    MOD_Initialize_Control_L(b);
    // The lookup finds R in the dummy file and makes it current without moving it. The transfer
    // then takes the current module to the list chosen by the positioning before, so both steps
    // must precede it.
    EXPECT_TRUE(MOD_Add("R", MOD_TYPE_MODULE));
    MOD_Transfer_Node();
    EXPECT_EQ(Names(dummy), (Strings{"X", "Y"}));
    EXPECT_EQ(Names(b), (Strings{"B1", "R"}));
    MOD_Set_Current(rommed);
    EXPECT_EQ(MOD_Get_Father(), b);
    EXPECT_EQ(MOD_File_Of(rommed), b);
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_CONTROL);
    EXPECT_EQ(MOD_Record(rommed)->flags & 0x03, 0x01);
    EXPECT_EQ(MOD_Record(rommed)->class_mask, 0x0081);
    // the list it went to goes on from it
    EXPECT_FALSE(MOD_Add("B2", MOD_TYPE_MODULE));
    EXPECT_EQ(Names(b), (Strings{"B1", "R", "B2"}));
}

TEST_F(ModTest, TransferFromEveryPlaceOfTheList) {
    struct Case {
        const char* moved;
        Strings     rest;
    };
    // First, middle and last place of the list. When the last one goes, the end must fall back to
    // the module before it: with S moved away, T has to follow Q.
    const Case cases[] = {{"P", {"Q", "S"}}, {"Q", {"P", "S"}}, {"S", {"P", "Q"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        // The names repeat in each case. A module left from the round before would be found by
        // MOD_Add instead of being made anew, so the tables start again here.
        TearDown();
        SetUp();
        Test_Files local;
        IDN_Nd* dummy = local.Add("<Dummy>");
        IDN_Nd* b = local.Add("B.OBJ");
        for (const char* name : {"P", "Q", "S"}) Add_To(dummy, name);
        // This also takes the append point off S, the last module added; a module that is itself
        // the append point is refused by the transfer, as the misuse test shows.
        MOD_Initialize_Control_L(b);
        MOD_Add(c.moved, MOD_TYPE_MODULE);
        MOD_Transfer_Node();
        EXPECT_EQ(Names(dummy), c.rest);
        EXPECT_EQ(Names(b), Strings{c.moved});
        // the dummy list still takes new modules at its end
        Add_To(dummy, "T");
        Strings with_t = c.rest;
        with_t.push_back("T");
        EXPECT_EQ(Names(dummy), with_t);
    }
}

TEST_F(ModTest, TransferOfTheOnlyModuleEmptiesTheList) {
    IDN_Nd* dummy = files.Add("<Dummy>");
    IDN_Nd* b = files.Add("B.OBJ");
    Add_To(dummy, "ONLY");
    MOD_Initialize_Control_L(b);
    MOD_Add("ONLY", MOD_TYPE_MODULE);
    MOD_Transfer_Node();
    // The file must link to itself again, as a file without modules does; a link left on the moved
    // module would lead a walk into B's list.
    EXPECT_EQ(FIL_Record(dummy)->mod_list, dummy);
    EXPECT_EQ(Names(dummy), Strings{});
    Add_To(dummy, "NEXT");
    EXPECT_EQ(Names(dummy), Strings{"NEXT"});
}

TEST_F(ModTest, StatusAndFlagsDoNotDisturbEachOther) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* m = Add_To(a, "M");
    MOD_Set_Overlay_Spec(MOD_OVERLAY_DATA);
    MOD_Set_Status(MOD_STATUS_CONTROL);
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_CONTROL);
    MOD_Set_Status(MOD_STATUS_INCLUDED);
    EXPECT_EQ(MOD_Get_Status(), MOD_STATUS_INCLUDED);
    EXPECT_TRUE(MOD_Is_Overlay_Spec(MOD_OVERLAY_DATA));
    EXPECT_FALSE(MOD_Is_Overlay_Spec(MOD_OVERLAY_REG));
    MOD_Set_Overlay_Spec(MOD_OVERLAY_REG);
    EXPECT_TRUE(MOD_Is_Overlay_Spec(MOD_OVERLAY_REG));
    // The last status and the two overlay choices together give 0x38; the CONTROL status set
    // earlier adds nothing beyond these bits.
    EXPECT_EQ(MOD_Record(m)->flags, 0x08 | 0x10 | 0x20);
    MOD_Set_File_Pos(1234);
    MOD_Set_Type_Index_Offset(77);
    EXPECT_EQ(MOD_Get_File_Pos(), 1234);
    EXPECT_EQ(MOD_Get_Type_Index_Offset(), 77);
}

TEST_F(ModTest, RangeSpecSetsTheSideBitAndOrsTheMask) {
    struct Case {
        int         kind;
        const char* module;
        uint8_t     bit;
    };
    const Case cases[] = {
        {M96_ROM, "IN_ROM", 0x01}, {M96_ROM_C, "IN_ROM_C", 0x01}, {M96_ROM_D, "IN_ROM_D", 0x01},
        {M96_RAM, "IN_RAM", 0x02}, {M96_REGISTER, "IN_REGISTER", 0x02},
    };
    IDN_Nd* a = files.Add("A.OBJ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        IDN_Nd* m = Add_To(a, c.module);
        MOD_Set_Rom_or_Ram_Spec(c.kind, 0x0002);
        // Masks accumulate: 0x0002 and then 0x0200 give 0x0202, where a plain store would leave
        // 0x0200. Setting the side bit twice changes nothing.
        MOD_Set_Rom_or_Ram_Spec(c.kind, 0x0200);
        EXPECT_EQ(MOD_Record(m)->flags, c.bit);
        EXPECT_EQ(MOD_Record(m)->class_mask, 0x0202);
    }
}

// The slot table: which segment types share a slot.
TEST_F(ModTest, SegmentTypesShareSlotsAsTabled) {
    const std::vector<std::vector<int>> groups = {{0, 6, 8, 10, 14}, {1, 4, 5}, {2}, {3}, {7}, {9}, {15}, {12}, {13}, {11}};
    for (const auto& group : groups)
        for (int t : group) EXPECT_EQ(MOD_Slot_Of(t), MOD_Slot_Of(group[0])) << t;
    std::vector<int> seen(MOD_SLOTS, 0);
    for (int t = 0; t < 32; ++t) ++seen[static_cast<size_t>(MOD_Slot_Of(t))];
    for (int s = 0; s < MOD_SLOTS; ++s) EXPECT_GE(seen[static_cast<size_t>(s)], 1) << s;
    // Both ends of the upper range fit slot = type - 9: 16 gives 7 and 31 gives 22. Types 12, 13
    // and 11 come after them, in that order, which is not the order of their numbers.
    EXPECT_EQ(MOD_Slot_Of(16), 7);
    EXPECT_EQ(MOD_Slot_Of(31), 22);
    EXPECT_EQ(MOD_Slot_Of(12), 23);
    EXPECT_EQ(MOD_Slot_Of(13), 24);
    EXPECT_EQ(MOD_Slot_Of(11), 25);
}

TEST_F(ModTest, SetRelFillsTheSlotAndSharedSlotsOverwrite) {
    MDL_Select(62);  // NT-E: far code, so FARCODE is allowed
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* m = Add_To(a, "M");
    MOD_Set_Rel(0x81, 1, 0x20);  // DATA
    EXPECT_TRUE(MOD_Has_Segment(1));
    EXPECT_TRUE(MOD_Has_Segment(5));  // same slot
    EXPECT_FALSE(MOD_Has_Segment(2));
    EXPECT_EQ(MOD_Get_Seg_Size(1), 0x20u);
    EXPECT_EQ(MOD_Get_Seg_Base(1), 0u);
    EXPECT_EQ(MOD_Get_Seg_State(1), 0);
    MOD_Set_Rel(0x88, 2, 0x100);  // FARCODE
    // Types 8 and 6 share one slot, so this replaces the FARCODE entry: the id 0x88 becomes 0x86,
    // alignment 2 becomes 0 and size 0x100 becomes 0x10.
    MOD_Set_Rel(0x86, 0, 0x10);   // NULL, the code slot again
    MOD_Seg_Rec* code = MOD_Get_Segment(m, 8);
    EXPECT_EQ(code, MOD_Get_Segment(m, 0));
    EXPECT_EQ(code->seg_id, 0x86);
    EXPECT_EQ(code->size, 0x10u);
    EXPECT_EQ(code->align, 0);
    EXPECT_EQ(code->owner, m);
}

// The walks without the cursor: one file's list, and the modules of the link's output (every
// input file in order, a PUBLICSONLY file's left out), which a visit may move the cursor in.
TEST_F(ModTest, WalksWithoutTheCursor) {
    FIL_Initialize();
    FIL_Add_Input("A.OBJ", FIL_SUB_PLAIN);
    IDN_Nd* a = FIL_Get_Current();
    FIL_Add_Input("P.OBJ", FIL_SUB_PUBLICSONLY);
    IDN_Nd* p = FIL_Get_Current();
    FIL_Add_Input("E.OBJ", FIL_SUB_PLAIN);
    IDN_Nd* e = FIL_Get_Current();
    FIL_Add_Input("B.LIB", FIL_SUB_LIST);
    IDN_Nd* b = FIL_Get_Current();
    IDN_Nd* a1 = Add_To(a, "A1");
    Add_To(p, "P1");
    Add_To(b, "B1");
    Add_To(b, "B2");
    Add_To(a, "A2");
    MOD_Set_Current(a1);
    Strings in_b;
    for (IDN_Nd* m = MOD_First_Of(b); m != nullptr; m = MOD_Next_Of(m)) in_b.push_back(m->name);
    EXPECT_EQ(in_b, (Strings{"B1", "B2"}));
    // Unlike the cursor walk, these functions end with null and not with the file node, so an
    // empty file gives null at once.
    EXPECT_EQ(MOD_First_Of(e), nullptr);
    EXPECT_EQ(MOD_Get_Current(), a1);
    // Static, so that the lambda can use it without a capture; cleared because a static keeps its
    // contents if the test is repeated in one process.
    static Strings linked;
    linked.clear();
    MOD_Walk_Linked([](IDN_Nd* m) {
        linked.push_back(m->name);
        MOD_Set_Current(nullptr);
    });
    // A2 was added after B's modules but comes before them, since the order is by file and then by
    // place in the file. E has no modules and adds nothing.
    EXPECT_EQ(linked, (Strings{"A1", "A2", "B1", "B2"}));
    EXPECT_EQ(MOD_File_Of(MOD_Next_Of(a1)), a);
    FIL_Initialize();
}

TEST_F(ModTest, GetNameWithoutCurrentModule) {
    // Null gives a fixed text here, while MOD_Set_Next and MOD_End_Of_List treat the same state as
    // an internal error.
    MOD_Set_Current(nullptr);
    EXPECT_STREQ(MOD_Get_Name(), "UNKNOWN-mod");
}

TEST_F(ModTest, MisuseIsAnInternalErrorNamingTheOperation) {
    IDN_Nd* a = files.Add("A.OBJ");
    IDN_Nd* m = Add_To(a, "M");
    IDN_Add("SYM", IDN_SYMBOL);
    IDN_Nd* symbol = IDN_Current();
    struct Case {
        const char*           operation;
        std::function<void()> step;
    };
    // Steps that work on the current module set the cursor themselves, so a case does not depend
    // on where the one before it left the cursor.
    const Case cases[] = {
        {"MOD_Set_Status", [] { MOD_Set_Current(nullptr); MOD_Set_Status(4); }},
        {"MOD_Get_Status", [a] { MOD_Set_Current(a); MOD_Get_Status(); }},
        {"MOD_Set_Next", [] { MOD_Set_Current(nullptr); MOD_Set_Next(); }},
        {"MOD_End_Of_List", [] { MOD_Set_Current(nullptr); MOD_End_Of_List(); }},
        {"MOD_Get_Father", [symbol] { MOD_Set_Current(symbol); MOD_Get_Father(); }},
        {"MOD_File_Of", [symbol] { MOD_File_Of(symbol); }},
        {"MOD_File_Of", [] { MOD_File_Of(nullptr); }},
        {"MOD_Initialize_Control_L", [] { MOD_Initialize_Control_L(nullptr); }},
        {"MOD_Initialize_Control_S", [m] { MOD_Initialize_Control_S(m); }},
        {"MOD_Link_Nd_List", [symbol] { MOD_Link_Nd_List(symbol); }},
        {"MOD_Link_Nd_List", [m] { MOD_Link_Nd_List(m); }},  // already in a list
        {"MOD_Transfer_Node", [m] { MOD_Set_Current(m); MOD_Transfer_Node(); }},  // the append point
        {"MOD_Set_Rom_or_Ram_Spec", [m] { MOD_Set_Current(m); MOD_Set_Rom_or_Ram_Spec(5, 1); }},
        {"MOD_Set_Overlay_Spec", [m] { MOD_Set_Current(m); MOD_Set_Overlay_Spec(2); }},
        {"MOD_Set_Rel", [m] { MOD_Set_Current(m); MOD_Set_Rel(0x89, 0, 4); }},  // FARDATA on KB
        {"MOD_Get_Segment", [a] { MOD_Get_Segment(a, 0); }},
        {"MOD_Has_Segment", [m] { MOD_Set_Current(m); MOD_Has_Segment(32); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::string text = Fatal_Text(c.step);
        EXPECT_TRUE(Is_Internal_Error(text, "mod", c.operation)) << text;
    }
}
}  // namespace
