// Unit tests of the symbol table: the per-module lists and their cursor, moving a resolved
// external, the record fields, the segment compatibility table and the merging of attributes.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "invocation/inv.h"
#include "link/mod.h"
#include "link/sym.h"
#include "locate/mdl.h"
#include "types/br.h"
#include "tables_fixture.h"
#include "test_support.h"

namespace {
// Fixture that starts the shared tables anew around each test and keeps one input file in them.
// The module and symbol operations work on global cursors, so a test builds its data in order:
// Module opens a module and directs SYM_Add to its lists, Add appends symbols, and Names walks a
// finished list back into strings. A node needed after such a walk must be kept in a variable,
// because Names moves the current symbol.
class SymTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();  // attribute merging compares types of the store: its predefined ones
        MDL_Select(30);
        file = files.Add("A.OBJ");
    }
    // Tests that loop over cases also call this by hand, followed by SetUp, to give each case new
    // tables.
    void TearDown() override { Start_Tables(); }

    // A new module of the file whose lists the following SYM_Add calls fill.
    IDN_Nd* Module(const char* name) {
        // MOD_Add takes no file argument, so the file that gets the module has to be chosen first.
        MOD_Initialize_Control_L(file);
        EXPECT_FALSE(MOD_Add(name, MOD_TYPE_MODULE));
        // Without this call the symbols added next would still go to the lists of the module
        // opened before.
        SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
        return MOD_Get_Current();
    }

    // Appends a new symbol and returns its node. A name that is already known makes SYM_Add return
    // true and fails the test here, so tests that want a repeated name call SYM_Add directly.
    IDN_Nd* Add(const char* name, int list_kind) {
        EXPECT_FALSE(SYM_Add(name, list_kind)) << name;
        return SYM_Get_Current();
    }

    // The names of one list of a module, in order; every symbol must know its module.
    static std::vector<std::string> Names(IDN_Nd* module, int list_kind) {
        MOD_Nd* rec = MOD_Record(module);
        // The walk starts at the head kept in the module's record. An empty list has the module
        // itself as its head, so the loop then ends at once and the result has no names.
        SYM_Initialize_Control_S(list_kind == SYM_LIST_PUB ? rec->pub_list : rec->ext_list, list_kind);
        std::vector<std::string> names;
        while (!SYM_End_Of_List()) {
            names.push_back(SYM_Get_Name());
            EXPECT_EQ(SYM_Get_Module(), module);
            SYM_Set_Next();
        }
        // The last symbol leads back to the module, so a finished walk rests on the module's node
        // and not on null.
        EXPECT_EQ(SYM_Get_Current(), module);
        return names;
    }

    Test_Files files;
    // Entered again by each SetUp; Module adds its modules to this file.
    IDN_Nd*    file = nullptr;
};

using Strings = std::vector<std::string>;

// The table as the rows list it: "a-b" ranges and single types; "*" every type but 4 and 11.
TEST_F(SymTest, CompatibilityTableIsExactlyAsListed) {
    // Segment types that share one set of compatible types: each x in rows is the first argument
    // of SYM_Compatible, and columns lists every y that must give true.
    struct Row {
        std::vector<int> rows;
        const char*      columns;
    };
    const Row table[] = {
        {{0, 10}, "0 6 10 14"},
        {{1, 18, 30}, "1 5 6 9 12-14 18 19 30"},
        {{2, 3, 16, 17}, "1-3 5 6 9 12-14 16-19"},
        {{4, 11}, "4 11"},
        {{5}, "1 5 6 9 14 18 19 30"},
        {{6, 14}, "*"},
        {{7}, "6 7 14 15 20-29"},
        {{8}, "6 8 14"},
        {{9, 13}, "6 9 13 14 19 30 31"},
        {{12}, "1 6 9 12-14 18 19 30"},
        {{15}, "6 14 15 25-29"},
        {{19}, "6 9 14 19 30 31"},
        {{20, 21, 22, 23, 24}, "6 7 14 15 20-24"},
        {{25, 26, 27, 28, 29}, "6 14 15 25-29"},
        {{31}, "6 9 13 14 19 31"},
    };
    // Counts how often each type appears as a row. The check after the loop wants exactly 1, so a
    // type left out of the table or listed twice fails.
    std::vector<int> covered(32, 0);
    for (const Row& r : table) {
        std::vector<bool> columns(32, false);
        std::istringstream in(r.columns);
        for (std::string item; in >> item;) {
            if (item == "*") {
                for (int y = 0; y < 32; ++y) columns[static_cast<size_t>(y)] = y != 4 && y != 11;
                continue;
            }
            // "12-14" has its dash at 2 and gives from 12 and to 14. A single "6" has no dash:
            // substr then takes the whole item, and from and to are both 6.
            size_t dash = item.find('-');
            int    from = std::stoi(item.substr(0, dash));
            int    to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
            for (int y = from; y <= to; ++y) columns[static_cast<size_t>(y)] = true;
        }
        for (int x : r.rows) {
            ++covered[static_cast<size_t>(x)];
            // All 32 columns are compared, so a pair that is compatible without being listed fails
            // as well as a listed one that is not.
            for (int y = 0; y < 32; ++y) EXPECT_EQ(SYM_Compatible(x, y), columns[static_cast<size_t>(y)]) << x << "," << y;
        }
    }
    for (int x = 0; x < 32; ++x) EXPECT_EQ(covered[static_cast<size_t>(x)], 1) << x;
    EXPECT_TRUE(SYM_Compatible(2, 1));  // not symmetric
    EXPECT_FALSE(SYM_Compatible(1, 2));
}

// The two kinds of list are separate: an external added after the publics does not show among
// them, and a module opened later starts with both lists empty although the first has symbols.
TEST_F(SymTest, PublicsWalkInTheOrderAdded) {
    IDN_Nd* m = Module("M");
    for (const char* name : {"P1", "P2", "P3"}) Add(name, SYM_LIST_PUB);
    Add("E1", SYM_LIST_EXT);
    EXPECT_EQ(Names(m, SYM_LIST_PUB), (Strings{"P1", "P2", "P3"}));
    EXPECT_EQ(Names(m, SYM_LIST_EXT), (Strings{"E1"}));
    IDN_Nd* other = Module("N");
    EXPECT_EQ(Names(other, SYM_LIST_PUB), Strings{});
    EXPECT_EQ(Names(other, SYM_LIST_EXT), Strings{});
}

// A new symbol's record must start from zero, and adding a known name must not create or move
// anything.
TEST_F(SymTest, NewRecordIsClearedAndARepeatedNameOnlyBecomesCurrent) {
    Module("M");
    IDN_Nd* p = Add("P", SYM_LIST_PUB);
    SYM_Nd* rec = SYM_Record(p);
    EXPECT_EQ(p->kind, IDN_SYMBOL);
    EXPECT_EQ(rec->kind_flags, 0);
    EXPECT_EQ(rec->type_index, 0);
    EXPECT_EQ(rec->value, 0u);
    EXPECT_EQ(rec->expr, nullptr);
    EXPECT_EQ(rec->seg_id, 0);
    IDN_Nd* m2 = Module("M2");
    Add("Q", SYM_LIST_EXT);
    // P is already a public of M. Asking for it as an external of M2 returns true and makes the
    // old node current; M2's external list still holds Q alone.
    EXPECT_TRUE(SYM_Add("P", SYM_LIST_EXT));
    EXPECT_EQ(SYM_Get_Current(), p);
    EXPECT_EQ(Names(m2, SYM_LIST_EXT), Strings{"Q"});
}

// Equal names must give two nodes, and the walk must still tell the symbol from the module that
// ends the list.
TEST_F(SymTest, ASymbolAndAModuleMayShareAName) {
    IDN_Nd* m = Module("MAIN");
    IDN_Nd* s = Add("MAIN", SYM_LIST_PUB);
    EXPECT_NE(s, m);
    EXPECT_EQ(Names(m, SYM_LIST_PUB), Strings{"MAIN"});
}

// A's externals resolved by B's definitions, from each place of A's list.
TEST_F(SymTest, TransferMovesAResolvedExternalToTheDefinersPublics) {
    // One external of A that B defines, and the names that must remain in A's list, in their old
    // order. The cases take out the first, the middle and the last symbol.
    struct Case {
        const char* defined;
        Strings     left;
    };
    const Case cases[] = {{"X", {"Y", "Z"}}, {"Y", {"X", "Z"}}, {"Z", {"X", "Y"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defined);
        // New tables for each case: X, Y and Z would otherwise be known from the previous one, and
        // Add would fail on them.
        TearDown();
        SetUp();
        IDN_Nd* a = Module("A");
        for (const char* name : {"X", "Y", "Z"}) Add(name, SYM_LIST_EXT);
        IDN_Nd* b = Module("B");
        Add("B_OWN", SYM_LIST_PUB);
        // The name is known from A, so this returns true and makes A's symbol current without
        // linking it into B's list. The two checks below confirm that it is still an external of
        // A.
        EXPECT_TRUE(SYM_Add(c.defined, SYM_LIST_PUB));
        IDN_Nd* moved = SYM_Get_Current();
        EXPECT_EQ(SYM_Module_Of(moved), a);
        EXPECT_FALSE(SYM_Is_Public(moved));
        // Moves the current symbol to the public list set by the latest SYM_Set_Lists, here B's.
        // The move has to come before SYM_Set_Public, since transferring a public is an internal
        // error.
        SYM_Transfer_Node();
        SYM_Set_Public();
        // Added after the move to show that the append point of B's list followed it: the new
        // symbol must stand behind the moved one.
        Add("B_LATER", SYM_LIST_PUB);
        EXPECT_EQ(Names(a, SYM_LIST_EXT), c.left);
        EXPECT_EQ(Names(b, SYM_LIST_PUB), (Strings{"B_OWN", c.defined, "B_LATER"}));
        EXPECT_EQ(SYM_Module_Of(moved), b);
        EXPECT_TRUE(SYM_Is_Public(moved));
    }
}

TEST_F(SymTest, TransferOfTheOnlyExternalEmptiesTheList) {
    IDN_Nd* a = Module("A");
    Add("X", SYM_LIST_EXT);
    IDN_Nd* b = Module("B");
    SYM_Add("X", SYM_LIST_PUB);
    SYM_Transfer_Node();
    // An emptied list must look like one that never had a symbol, with the module as its own head.
    EXPECT_EQ(MOD_Record(a)->ext_list, a);
    EXPECT_EQ(Names(b, SYM_LIST_PUB), Strings{"X"});
}

// A module that refers to a name and then defines it: its later externals must still go to
// its external list.
TEST_F(SymTest, TransferOfTheModulesOwnLastExternal) {
    struct Case {
        Strings before;  // externals before the one defined
    };
    // None, one or two externals stand before Y, so after the move the last element of the list is
    // the module itself, W with nothing before it, or W behind V.
    const Case cases[] = {{{}}, {{"W"}}, {{"V", "W"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.size());
        TearDown();
        SetUp();
        IDN_Nd* m = Module("M");
        for (const std::string& name : c.before) Add(name.c_str(), SYM_LIST_EXT);
        Add("Y", SYM_LIST_EXT);
        EXPECT_TRUE(SYM_Add("Y", SYM_LIST_PUB));
        // Y is the last external, the place where the next one would be linked. After the move
        // that place must fall back to the element before Y. With V and W before it, Z must give
        // V, W, Z, while the publics become Y, P.
        SYM_Transfer_Node();
        Add("Z", SYM_LIST_EXT);
        Add("P", SYM_LIST_PUB);
        Strings externals = c.before;
        externals.push_back("Z");
        EXPECT_EQ(Names(m, SYM_LIST_EXT), externals);
        EXPECT_EQ(Names(m, SYM_LIST_PUB), (Strings{"Y", "P"}));
    }
}

// Sets and reads the fields of one symbol in sequence. Each step builds on the values left by the
// one before, so the order of the statements matters.
TEST_F(SymTest, FieldsOfTheCurrentSymbol) {
    Module("M");
    IDN_Nd* s = Add("S", SYM_LIST_EXT);
    SYM_Record(s)->kind_flags = 0xA8;  // bits above the kind stay untouched
    // 0xA8 becomes 0xAB: the kind is in the low three bits, 3 for an external and 7 for a public,
    // which gives 0xAF further down. In the segment id 0x81 the top bit means relocatable and the
    // low five bits are type 1.
    SYM_Set_Ext_Info(0x81, 40);
    EXPECT_EQ(SYM_Get_Type(), 0xAB);
    EXPECT_FALSE(SYM_Is_Public(SYM_Get_Current()));
    EXPECT_TRUE(SYM_Is_Relocatable());
    EXPECT_EQ(SYM_Get_Symbol_Type(), 40);
    SYM_Set_Ext_Id(0x1234);
    EXPECT_EQ(SYM_Get_Ext_Id(), 0x1234);
    // The external id and the base are read from the same value, so setting one changes the other.
    EXPECT_EQ(SYM_Get_Base(), 0x1234u);
    SYM_Set_Public();
    EXPECT_EQ(SYM_Get_Type(), 0xAF);
    EXPECT_TRUE(SYM_Is_Public(SYM_Get_Current()));
    // 0xE5 is stored whole, but its segment type is the low five bits, 5. The offset 0x10203 needs
    // more than 16 bits, so a shortened one would show.
    SYM_Set_Pub_Info(0xE5, 41, 0x10203);
    EXPECT_EQ(SYM_Get_Seg_Id(), 0xE5);
    EXPECT_EQ(SYM_Get_Segment_Type(), 5);
    EXPECT_EQ(SYM_Get_Offset(), 0x10203u);
    SYM_Set_Absolute();
    EXPECT_EQ(SYM_Get_Seg_Id(), 0x05);
    EXPECT_FALSE(SYM_Is_Relocatable());
    EXP_Node* tree = reinterpret_cast<EXP_Node*>(0x100);  // opaque here
    // This form stores an expression tree with the segment and type. The pointer is compared and
    // not followed, so its made-up address does no harm.
    SYM_Set_Pub2_Info(0x81, 42, tree);
    EXPECT_EQ(SYM_Get_Node(), tree);
    EXPECT_EQ(SYM_Get_Symbol_Type(), 42);
    SYM_Set_Node(nullptr);
    SYM_Set_Seg_Id(0x87);
    SYM_Set_Type_Index(43);
    SYM_Set_Base(7);
    EXPECT_EQ(SYM_Get_Node(), nullptr);
    EXPECT_EQ(SYM_Get_Seg_Id(), 0x87);
    EXPECT_EQ(SYM_Get_Symbol_Type(), 43);
    EXPECT_EQ(SYM_Get_Base(), 7u);
    EXPECT_STREQ(SYM_Get_Name(), "S");
}

TEST_F(SymTest, AbsoluteClearsTheRelocatableAndSpareBits) {
    Module("M");
    Add("S", SYM_LIST_PUB);
    // The low five bits survive: 0x81 gives 0x01, 0xE5 gives 0x05, and 0x1F stays as it is.
    for (uint8_t id : {0x81, 0xE5, 0x1F}) {
        SYM_Set_Seg_Id(id);
        SYM_Set_Absolute();
        EXPECT_EQ(SYM_Get_Seg_Id(), id & 0x1F);
    }
}

// One call of SYM_Merge_Attributes: the symbol before it, the incoming attributes, and the symbol
// after it. The text in why is also the symbol's name, so each row needs a different one.
struct Merge_Case {
    const char* why;
    bool        is_public;
    uint8_t     seg_id;
    uint16_t    type_index;
    // True when the incoming attributes come from a definition, false when they come from a
    // reference.
    bool        definition;
    uint8_t     new_seg_id;
    uint16_t    new_type_index;
    uint8_t     seg_id_after;
    uint16_t    type_index_after;
};

// A reference leaves a public as it is but can make an external more specific. A definition
// replaces an external's attributes, and a public's only where the new type is more specific.
TEST_F(SymTest, MergingAttributes) {
    // The direction of SYM_Compatible decides several rows. Type 2 accepts 1 but 1 does not accept
    // 2, so an external 0x82 stays when 0x01 refers to it, while 0x81 becomes 0x02. The type index
    // changes in one combination, an external met by a definition: 3 becomes 5.
    const Merge_Case cases[] = {
        {"ext DATA, ref STACK: both ways compatible, stays", false, 0x81, 1, false, 0x05, 1, 0x81, 1},
        {"ext NULL, ref FARDATA: the type, the old bit", false, 0x86, 1, false, 0x09, 1, 0x89, 1},
        {"ext DATA, def CONST: incompatible, takes the definition", false, 0x01, 1, true, 0x87, 1, 0x87, 1},
        {"public DATA, ref FARDATA: kept", true, 0x81, 1, false, 0x09, 1, 0x81, 1},
        {"public DATA, ref CODE: nothing changes", true, 0x01, 1, false, 0x80, 1, 0x01, 1},
        {"ext REG, ref DATA: compatible one way, kept", false, 0x82, 1, false, 0x01, 1, 0x82, 1},
        {"ext DATA, ref REG: the reference is more specific", false, 0x81, 1, false, 0x02, 1, 0x02, 1},
        {"public DATA, def REG: the definition is more specific", true, 0x01, 1, true, 0x82, 1, 0x82, 1},
        {"public REG, def DATA: compatible, kept", true, 0x02, 1, true, 0x81, 1, 0x02, 1},
        {"ext DATA, def type 18: the definition wins", false, 0x81, 1, true, 0x12, 1, 0x12, 1},
        {"ext NULL 14, def CONST", false, 0x0E, 1, true, 0x87, 1, 0x87, 1},
        {"public NULL, ref NULL 14: stays", true, 0x06, 1, false, 0x8E, 1, 0x06, 1},
        {"ext REG, def DATA: incompatible as a definition", false, 0x02, 1, true, 0x81, 1, 0x81, 1},
        {"public CONST, ref DATA: incompatible, kept", true, 0x87, 1, false, 0x01, 1, 0x87, 1},
        {"spare bits are dropped", false, 0xE1, 1, false, 0x01, 1, 0x81, 1},
        {"ext, def of another type index", false, 0x01, 3, true, 0x01, 5, 0x01, 5},
        {"ext, ref of another type index", false, 0x01, 3, false, 0x01, 5, 0x01, 3},
        {"public, def of another type index", true, 0x01, 3, true, 0x01, 5, 0x01, 3},
        {"public, ref of another type index", true, 0x01, 3, false, 0x01, 5, 0x01, 3},
        {"equal type indexes", false, 0x01, 7, true, 0x81, 7, 0x81, 7},
    };
    Module("M");
    for (const Merge_Case& c : cases) {
        SCOPED_TRACE(c.why);
        Add(c.why, c.is_public ? SYM_LIST_PUB : SYM_LIST_EXT);
        if (c.is_public) SYM_Set_Pub_Info(c.seg_id, c.type_index, 0x44);
        else SYM_Set_Ext_Info(c.seg_id, c.type_index);
        SYM_Merge_Attributes(c.definition, c.new_seg_id, c.new_type_index);
        EXPECT_EQ(SYM_Get_Seg_Id(), c.seg_id_after);
        EXPECT_EQ(SYM_Get_Symbol_Type(), c.type_index_after);
        EXPECT_EQ(SYM_Is_Public(SYM_Get_Current()), c.is_public);  // merging does not change the kind
    }
}

// A match needs equal type indexes and a compatible segment type, with the symbol's type as the
// first argument: symbol type 2 matches 1, but symbol type 1 does not match 2. Of the requested
// type the low five bits count, so 33 is taken as 1.
TEST_F(SymTest, AttributesMatch) {
    struct Case {
        uint8_t  symbol_seg_id;
        int      seg_type;
        uint16_t type_index;
        bool     match;
    };
    const Case cases[] = {
        {0x81, 1, 4, true}, {0x81, 5, 4, true}, {0x81, 0, 4, false}, {0x81, 1, 5, false},
        {0x02, 1, 4, true}, {0x01, 2, 4, false}, {0x06, 9, 4, true}, {0x01, 32 + 1, 4, true},
    };
    Module("M");
    Add("S", SYM_LIST_PUB);
    for (const Case& c : cases) {
        SCOPED_TRACE(UTL_Sprintf("%X vs %d", c.symbol_seg_id, c.seg_type));
        SYM_Set_Pub_Info(c.symbol_seg_id, 4, 0);
        EXPECT_EQ(SYM_Attributes_Match(c.seg_type, c.type_index), c.match);
    }
}

// Module names are always upper case; symbol names are unless CASE is on. Only letters change.
TEST_F(SymTest, NamesAsTheTableKeysThem) {
    struct Case {
        const char* name;
        const char* upper;
    };
    // The characters around the letters must not change: the backquote and { enclose a to z in
    // ASCII, @ and [ enclose A to Z. The byte 0xE9 is outside ASCII and stays too.
    const Case cases[] = {{"main", "MAIN"},           {"?wsr", "?WSR"},         {"Mod_1.x", "MOD_1.X"},
                          {"\xE9t\xE9", "\xE9T\xE9"}, {"`az{@AZ[", "`AZ{@AZ["}, {"", ""}};
    for (const Case& c : cases) {
        IDN_Name held;
        snprintf(held.text, sizeof held.text, "%s", c.name);
        EXPECT_STREQ(IDN_Upper(c.name).text, c.upper) << c.name;
        INV_Settings_Edit().CASE = false;
        EXPECT_STREQ(SYM_Fold(c.name).text, c.upper) << c.name;
        SYM_Fold_In_Place(&held);
        EXPECT_STREQ(held.text, c.upper) << c.name;
        INV_Settings_Edit().CASE = true;
        EXPECT_STREQ(SYM_Fold(c.name).text, c.name) << c.name;
        // The fold above has overwritten the buffer, so the name is copied in again for the run
        // with CASE on.
        snprintf(held.text, sizeof held.text, "%s", c.name);
        SYM_Fold_In_Place(&held);
        EXPECT_STREQ(held.text, c.name) << c.name;
    }
    // a name is kept to as many characters as the object records can hold
    std::string longer(IDN_NAME_MAX + 5, 'q');
    EXPECT_EQ(std::string(IDN_Upper(longer.c_str()).text), std::string(IDN_NAME_MAX, 'Q'));
    // The loop has left CASE on, so this name is cut to the maximum length but keeps its lower
    // case.
    EXPECT_EQ(std::string(SYM_Fold(longer.c_str()).text), std::string(IDN_NAME_MAX, 'q'));
}

// A module as the current node is the state in which a finished walk ends: it counts as its own
// module and as the end of the list.
TEST_F(SymTest, ModuleOfANodeThatIsNotASymbol) {
    IDN_Nd* m = Module("M");
    SYM_Set_Current(m);
    EXPECT_EQ(SYM_Get_Module(), m);
    EXPECT_TRUE(SYM_End_Of_List());
}

// Each step breaks one precondition, and the fatal text must name the operation that found it,
// which can be one called inside the step: SYM_Add reports a bad append point through the link
// function.
TEST_F(SymTest, MisuseIsAnInternalErrorNamingTheOperation) {
    IDN_Nd* m = Module("M");
    IDN_Nd* p = Add("P", SYM_LIST_PUB);
    Add("E", SYM_LIST_EXT);
    // A module of another type, for the transfer case that needs a list whose owner is not an
    // ordinary module.
    IDN_Nd* out = files.Add("OUT.ABS");
    MOD_Initialize_Control_L(out);
    MOD_Add("OUTMOD", MOD_TYPE_OUTPUT);
    IDN_Nd* output_module = MOD_Get_Current();
    struct Case {
        const char*           operation;
        std::function<void()> step;
    };
    // The steps set the current symbol or the lists they need, so they do not rely on what an
    // earlier one left. "Q" must still be a new name in the case of the list that is not empty: a
    // known name would only become current and would not reach the link function.
    const Case cases[] = {
        {"SYM_Set_Next", [] { SYM_Set_Current(nullptr); SYM_Set_Next(); }},
        {"SYM_End_Of_List", [] { SYM_Set_Current(nullptr); SYM_End_Of_List(); }},
        {"SYM_Get_Module", [] { SYM_Set_Current(nullptr); SYM_Get_Module(); }},
        {"SYM_Is_Public", [m] { SYM_Is_Public(m); }},
        {"SYM_Module_Of", [] { SYM_Module_Of(nullptr); }},
        {"SYM_Get_Name", [m] { SYM_Set_Current(m); SYM_Get_Name(); }},
        {"SYM_Set_Public", [m] { SYM_Set_Current(m); SYM_Set_Public(); }},
        {"SYM_Merge_Attributes", [] { SYM_Set_Current(nullptr); SYM_Merge_Attributes(true, 1, 1); }},
        {"SYM_Initialize_Control_S", [m] { SYM_Initialize_Control_S(m, 2); }},
        {"SYM_Set_First", [] { SYM_Set_First(-1); }},
        {"SYM_Add", [] { SYM_Add("Q", 2); }},
        {"SYM_Link_Pub_Nd_List", [p] { SYM_Link_Pub_Nd_List(p); }},  // already in a list
        {"SYM_Link_Ext_Nd_List", [m] { SYM_Link_Ext_Nd_List(m); }},  // not a symbol
        {"SYM_Link_Pub_Nd_List", [m] { SYM_Set_Lists(m, m); SYM_Add("Q", SYM_LIST_PUB); }},  // list not empty
        {"SYM_Transfer_Node", [p] { SYM_Set_Current(p); SYM_Transfer_Node(); }},  // a public
        {"SYM_Transfer_Node", [output_module] {
             // The output module has no symbols yet, so it is a valid append point for both lists.
             // Adding OX therefore succeeds, and the failure comes from the transfer alone.
             SYM_Set_Lists(output_module, output_module);
             SYM_Add("OX", SYM_LIST_EXT);
             SYM_Transfer_Node();  // its list belongs to no module of kind 1
         }},
        // last: it drops every record
        {"SYM_Link_Ext_Nd_List", [] { SYM_Initialize(); SYM_Add("R", SYM_LIST_EXT); }},  // no append point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::string text = Fatal_Text(c.step);
        EXPECT_TRUE(Is_Internal_Error(text, "sym", c.operation)) << text;
    }
}
}  // namespace
