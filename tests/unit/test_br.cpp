// Unit tests of the type descriptor store: predefined types, hashing and matching of branches,
// free lists, the global index table, the local-to-global map and forward references.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "omf96/o96out.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"
#include "types/br.h"

namespace {
// The initializers let a case name just what it needs: {2} is a plain number leaf, {LEAF_INDEX, 6}
// adds a value, and {LEAF_STRING, 0, "X"} must fill the value slot to reach the text.
struct Leaf {
    uint8_t     byte;
    uint32_t    value = 0;
    const char* text = nullptr;
};

// Builds a branch outside the table and leaves it with the caller, who either hands it to the
// store or frees it with BR1_Free_Branch. The closing LEAF_EOB shows up as the final 106 in Dump
// texts.
BR_Branch_Nd* Make(std::initializer_list<Leaf> leaves, bool end = true) {
    BR_Branch_Nd* b = BR1_New_Branch();
    for (const Leaf& l : leaves) BR0_Add_Leaf(b, l.byte, l.value, l.text);
    if (end) BR0_Add_Leaf(b, LEAF_EOB, 0, nullptr);
    return b;
}

// "99 2 95 106" with values after a colon and a trailing '*' for a flagged leaf.
std::string Dump(const BR_Branch_Nd* b) {
    std::string s;
    for (const BR_Leaf_Nd* l = b->first; l != nullptr; l = l->next) {
        if (!s.empty()) s += ' ';
        uint8_t code = BR_Leaf_Code(l);
        s += std::to_string(code);
        // Values are printed just for the kinds that carry one. A plain leaf's value takes no part
        // in a match, so showing it would make equal branches look different.
        if (code == LEAF_TWO_BYTE_SGNINT || code == LEAF_FOUR_BYTE_SGNINT || code == LEAF_INDEX)
            s += ":" + std::to_string(l->value);
        if (code == LEAF_STRING) s += std::string(":\"") + l->text + "\"";
        // Bit leaves pack two bytes into one value, low byte first: 0x0503 prints as ":3,5".
        if (code == LEAF_SBIT || code == LEAF_UBIT)
            s += ":" + std::to_string(l->value & 0xFF) + "," + std::to_string(l->value >> 8);
        if (l->leaf_byte & LEAF_FLAG) s += '*';
    }
    return s;
}
// The index must lie below BR2_Count(), otherwise BR2_Get_Branch_Ptr ends in an internal error.
std::string Dump(uint16_t g) { return Dump(BR2_Get_Branch_Ptr(g)); }

// One type definition of the current module, as pass 1 stores it.
uint16_t Define(int32_t offset, std::initializer_list<Leaf> leaves) {
    BR_Branch_Nd* b = Make(leaves);
    // This has to come before the lookup: backward INDEX leaves are turned from local into global
    // numbers here, and the hash and match work on those values. Forward ones wait for
    // BR3_Resolve_Forward.
    BR3_Update_Branch(b, offset);
    bool     found = false;
    uint16_t g = BR1_Lookup_Add(b, &found);
    // When an equal branch was already there, the table did not take this one, so it is still ours
    // to free. Otherwise the table now holds it and it must stay alive.
    if (found) BR1_Free_Branch(b);
    // The map gets an entry even for a duplicate, because a module's local numbers count its
    // definitions, starting at 32, and not the distinct types.
    BR3_Add_BP_Index(g);
    return g;
}

// The returned offset is where the module's map entries begin: local index 32 + n is found at
// entry offset + n. A module that follows a single definition therefore starts at 1. Call it
// before the module's first Define.
int32_t Start_Module() {
    BR3_Start_Module();
    return BR3_Map_Count();
}

// Gives each test fresh type tables and collects messages in a temporary file, so that a test can
// check the text of an error as well as the exit request it throws.
class BrTest : public ::testing::Test {
protected:
    FILE* messages = nullptr;

    void SetUp() override {
        Start_Tables();
        // Error 218 names an input file, and the tests look for this name in its text.
        FIL_Add_Input("MAIN.OBJ", FIL_SUB_PLAIN);
        messages = tmpfile();
        SYS_Set_Message_Stream(messages);
    }
    void TearDown() override {
        Start_Tables();
        // The stream is switched back before the file is closed, so that no later message goes to
        // a closed stream.
        SYS_Set_Message_Stream(stderr);
        fclose(messages);
    }
    // Returns everything written since SetUp, so a repeated call gives the earlier text again. The
    // flush and rewind are needed to turn from writing to reading, and reading up to end of file
    // permits further writing afterwards.
    std::string Messages() {
        std::string text;
        fflush(messages);
        rewind(messages);
        for (int c = getc(messages); c != EOF; c = getc(messages)) text += static_cast<char>(c);
        return text;
    }
    // Looks for the prefix and the operation name separately, so the wording between them is not
    // fixed by the tests.
    void Expect_Internal(const char* operation) {
        std::string text = Messages();
        EXPECT_NE(text.find("Internal error, please report: br, "), std::string::npos) << text;
        EXPECT_NE(text.find(operation), std::string::npos) << text;
    }
};

TEST_F(BrTest, PredefinedTypesInOrderAndPlaceholders) {
    const char* expected[] = {
        "100 106",       "99 1 106",       "99 2 106",       "99 4 100 89 106", "97 106",
        "99 1 95 106",   "99 2 95 106",    "99 4 95 89 106", "99 4 100 98 106", "99 1 96 106",
        "99 2 96 106",   "99 4 96 89 106", "97 100 90 106",
    };
    // An assertion and not an expectation, since the loop below would end in an internal error if
    // fewer types existed.
    ASSERT_EQ(BR2_Count(), 32);
    for (uint16_t g = 0; g < 32; ++g) {
        EXPECT_EQ(BR2_Get_Branch_Ptr(g)->global_index, g);
        // Indexes 13 to 31 are placeholders that hold the same leaves as type 0, a lone NIL.
        EXPECT_EQ(Dump(g), g < 13 ? expected[g] : "100 106") << g;
    }
    EXPECT_EQ(BR3_Map_Count(), 0);
    EXPECT_EQ(BR3_Map_Room(), 256);
}

// Identical module definitions map onto the predefined types 0-12, never onto a placeholder.
TEST_F(BrTest, ModuleDefinitionsMapToPredefined) {
    int32_t off = Start_Module();
    EXPECT_EQ(Define(off, {{LEAF_SCALAR}, {2}, {LEAF_SGNINT}}), 6);
    // The placeholders 13 to 31 have these same leaves, so the result 0 shows that the lookup does
    // not land on one of them.
    EXPECT_EQ(Define(off, {{LEAF_NIL}}), 0);
    EXPECT_EQ(Define(off, {{LEAF_ENTRY}, {LEAF_NIL}, {LEAF_LABEL}}), 12);
    EXPECT_EQ(Define(off, {{LEAF_SCALAR}, {4}, {LEAF_UNSINT}, {LEAF_WHOLE}}), 11);
    EXPECT_EQ(BR2_Count(), 32);
    // Each definition took one map entry although no type was added: local 32 is the first
    // definition, 33 the second and 35 the fourth.
    EXPECT_EQ(BR3_Get_BP_Index(off, 32), 6);
    EXPECT_EQ(BR3_Get_BP_Index(off, 33), 0);
    EXPECT_EQ(BR3_Get_BP_Index(off, 35), 11);
}

TEST_F(BrTest, TwoModulesShareOneGlobalIndex) {
    int32_t  off1 = Start_Module();
    uint16_t first = Define(off1, {{LEAF_STRUCTURE}, {LEAF_STRING, 0, "X"}, {LEAF_INDEX, 6}});
    EXPECT_EQ(first, 32);
    BR3_Resolve_Forward(off1);

    int32_t off2 = Start_Module();
    // The first module left one entry in the map, so this module's entries start at 1.
    EXPECT_EQ(off2, 1);
    EXPECT_EQ(Define(off2, {{LEAF_SCALAR}, {1}}), 1);
    EXPECT_EQ(Define(off2, {{LEAF_STRUCTURE}, {LEAF_STRING, 0, "X"}, {LEAF_INDEX, 6}}), first);
    BR3_Resolve_Forward(off2);

    EXPECT_EQ(BR2_Count(), 33);
    EXPECT_EQ(BR3_Get_BP_Index(off1, 32), first);
    // Local 32 means a different type in each module; the offset tells them apart. Here entry 1 +
    // 0 holds type 1, while entry 0 + 0 of the first module holds the structure.
    EXPECT_EQ(BR3_Get_BP_Index(off2, 32), 1);
    EXPECT_EQ(BR3_Get_BP_Index(off2, 33), first);
    EXPECT_EQ(BR3_Get_BP_Index(off2, 7), 7);  // predefined indexes pass unchanged
}

TEST_F(BrTest, BranchMatchComparesEveryLeafAndValue) {
    struct Case {
        const char*                 name;
        // The arrays behind these lists live as long as the cases array, because it is initialized
        // as an aggregate. Copying a Case out, for instance into a vector that outlives the array,
        // would leave the lists dangling.
        std::initializer_list<Leaf> a, b;
        bool                        equal;
    };
    // Which part of a value counts depends on the leaf: 0x10005 equals 5 in a two-byte leaf, where
    // the low 16 bits are compared, but not in a four-byte leaf, and a plain leaf's value is not
    // compared.
    const Case cases[] = {
        {"same", {{LEAF_SCALAR}, {2}}, {{LEAF_SCALAR}, {2}}, true},
        {"flag bit", {{LEAF_SCALAR}, {2}}, {{LEAF_SCALAR | LEAF_FLAG}, {2}}, false},
        {"longer", {{LEAF_SCALAR}, {2}}, {{LEAF_SCALAR}, {2}, {LEAF_NIL}}, false},
        {"two-byte value", {{LEAF_TWO_BYTE_SGNINT, 300}}, {{LEAF_TWO_BYTE_SGNINT, 301}}, false},
        {"two-byte 16 bits", {{LEAF_TWO_BYTE_SGNINT, 0x10005}}, {{LEAF_TWO_BYTE_SGNINT, 5}}, true},
        {"four-byte value", {{LEAF_FOUR_BYTE_SGNINT, 0x10005}}, {{LEAF_FOUR_BYTE_SGNINT, 5}}, false},
        {"index value", {{LEAF_INDEX, 6}}, {{LEAF_INDEX, 7}}, false},
        {"text", {{LEAF_STRING, 0, "ab"}}, {{LEAF_STRING, 0, "ab"}}, true},
        {"text case", {{LEAF_STRING, 0, "ab"}}, {{LEAF_STRING, 0, "aB"}}, false},
        {"bit bytes", {{LEAF_SBIT, 0x0102}}, {{LEAF_SBIT, 0x0201}}, false},
        {"value of a plain leaf ignored", {{LEAF_SCALAR, 5}}, {{LEAF_SCALAR, 9}}, true},
        {"procedure kinds differ", {{LEAF_PROCEDURE}}, {{LEAF_FPL_PROCEDURE}}, false},
    };
    for (const Case& c : cases) {
        BR_Branch_Nd *a = Make(c.a), *b = Make(c.b);
        EXPECT_EQ(BR1_Branch_Match(a, b), c.equal) << c.name;
        // Checked in both directions because one branch may be the beginning of the other, as in
        // the "longer" case.
        EXPECT_EQ(BR1_Branch_Match(b, a), c.equal) << c.name;
        // Equal branches must share a hash, or a lookup would search the wrong chain. The reverse
        // is not required: the procedure kinds share a hash and still do not match.
        if (c.equal) {
            EXPECT_EQ(BR1_Hash(a), BR1_Hash(b)) << c.name;
        }
        BR1_Free_Branch(a);
        BR1_Free_Branch(b);
    }
}

// Values worked out by hand from the hash rule.
TEST_F(BrTest, HashFollowsTheRule) {
    struct Case {
        const char*                 name;
        std::initializer_list<Leaf> leaves;
        int                         hash;
    };
    const Case cases[] = {
        {"scalar 2", {{LEAF_SCALAR}, {2}}, 80},
        {"text char sign-extended", {{LEAF_STRING, 0, "\x80"}}, 247},
        {"four-byte low 16 bits", {{LEAF_FOUR_BYTE_SGNINT, 0x12345}}, 339},
        {"flag not hashed", {{LEAF_SCALAR | LEAF_FLAG}, {2}}, 80},
    };
    for (const Case& c : cases) {
        BR_Branch_Nd* b = Make(c.leaves);
        EXPECT_EQ(BR1_Hash(b), c.hash) << c.name;
        BR1_Free_Branch(b);
    }
    // The three procedure kinds hash alike, so they fall into one chain and the match has to tell
    // them apart.
    BR_Branch_Nd *p = Make({{LEAF_PROCEDURE}}), *f = Make({{LEAF_FPL_PROCEDURE}});
    BR_Branch_Nd* v = Make({{LEAF_VPL_PROCEDURE}});
    EXPECT_EQ(BR1_Hash(p), BR1_Hash(f));
    EXPECT_EQ(BR1_Hash(p), BR1_Hash(v));
    BR1_Free_Branch(p);
    BR1_Free_Branch(f);
    BR1_Free_Branch(v);
}

TEST_F(BrTest, FreedLeavesAndBranchesAreReused) {
    BR_Branch_Nd* b = Make({{LEAF_STRING, 0, "TEXT"}, {2}});
    // Remembered before the branch is freed and used later just for comparing addresses.
    BR_Leaf_Nd*   leaf = b->first;
    BR1_Free_Branch(b);
    BR_Branch_Nd* again = BR1_New_Branch();
    // The branch freed last is handed out first, and its fields must be reset as for a new one.
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->first, nullptr);
    EXPECT_EQ(again->global_index, BR_NO_INDEX);
    EXPECT_EQ(again->compare_mark, 0);
    // The freed branch had three leaves: the string, the 2 and the end leaf. Taking three brings
    // the string leaf back whatever the order of the free list.
    BR0_Add_Leaf(again, LEAF_SCALAR, 0, nullptr);
    BR0_Add_Leaf(again, LEAF_SCALAR, 0, nullptr);
    BR0_Add_Leaf(again, LEAF_SCALAR, 0, nullptr);
    bool reused = false;
    for (BR_Leaf_Nd* l = again->first; l != nullptr; l = l->next) {
        reused = reused || l == leaf;
        // A recycled leaf must not show the text of its former use.
        EXPECT_EQ(l->text, nullptr);
    }
    EXPECT_TRUE(reused);
    BR1_Free_Branch(again);
}

TEST_F(BrTest, StringLeafKeepsItsOwnCopy) {
    char text[] = "NAME";
    BR_Branch_Nd* b = Make({{LEAF_STRING, 0, text}});
    // Changing the caller's buffer after the leaf was made shows whether the leaf points into it.
    text[0] = 'X';
    EXPECT_EQ(Dump(b), "103:\"NAME\" 106");
    BR1_Free_Branch(b);
}

// Lookup_Add appends at the chain's end and BR1_Add pushes at its head, so after both have
// entered equal branches a lookup finds the one entered by BR1_Add.
TEST_F(BrTest, LookupAddSearchesAndAddPushesAtHead) {
    // Starts as true so that the expected false proves that the lookup sets it.
    bool     found = true;
    uint16_t g1 = BR1_Lookup_Add(Make({{LEAF_ARRAY}, {3}}), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(g1, 32);
    BR_Branch_Nd* dup = Make({{LEAF_ARRAY}, {3}});
    EXPECT_EQ(BR1_Lookup_Add(dup, &found), g1);
    EXPECT_TRUE(found);
    BR1_Free_Branch(dup);
    // BR1_Add enters the branch without looking for an equal one, so the table now holds two equal
    // types, 32 and 33.
    uint16_t g2 = BR1_Add(Make({{LEAF_ARRAY}, {3}}));
    EXPECT_EQ(g2, 33);
    dup = Make({{LEAF_ARRAY}, {3}});
    EXPECT_EQ(BR1_Lookup_Add(dup, &found), g2);
    EXPECT_TRUE(found);
    BR1_Free_Branch(dup);
    EXPECT_EQ(BR2_Count(), 34);
}

TEST_F(BrTest, NewHashMovesTheBranch) {
    bool          found = false;
    BR_Branch_Nd* b = Make({{LEAF_ARRAY}, {LEAF_INDEX, 40}});
    uint16_t      g = BR1_Lookup_Add(b, &found);
    // The old hash has to be taken before the leaf changes, since it names the chain in which the
    // branch still hangs.
    int           old_hash = BR1_Hash(b);
    // Editing a stored branch leaves it in the chain of its former value until BR1_New_Hash moves
    // it; a lookup for the new leaves could miss it until then.
    b->first->next->value = 6;
    BR1_New_Hash(old_hash, b);
    BR_Branch_Nd* probe = Make({{LEAF_ARRAY}, {LEAF_INDEX, 6}});
    EXPECT_EQ(BR1_Lookup_Add(probe, &found), g);
    EXPECT_TRUE(found);
    BR1_Free_Branch(probe);

    // the branch is no longer in its old chain
    EXPECT_THROW(BR1_New_Hash(old_hash, b), SYS_Exit_Request);
    Expect_Internal("BR1_New_Hash");
}

TEST_F(BrTest, TableEndsBelowIndexFFFF) {
    // Adds 65503 branches, for indexes 32 to 0xFFFE. Going straight to the index table skips the
    // search for duplicates, so the identical branches each get an index.
    for (int32_t g = BR2_Count(); g < 0xFFFF; ++g) BR2_Add_Branch_Ptr(Make({}));
    EXPECT_EQ(BR2_Count(), 0xFFFF);
    EXPECT_EQ(BR2_Get_Branch_Ptr(0xFFFE)->global_index, 0xFFFE);
    BR_Branch_Nd* last = Make({});
    EXPECT_THROW(BR2_Add_Branch_Ptr(last), SYS_Exit_Request);
    Expect_Internal("BR2_Add_Branch_Ptr");
    // The failed add did not take the branch, so it is freed here.
    BR1_Free_Branch(last);
}

TEST_F(BrTest, InternalErrorsOfTheStore) {
    // With 32 types after the start, index 32 is the first one that does not exist.
    EXPECT_THROW(BR2_Get_Branch_Ptr(32), SYS_Exit_Request);
    Expect_Internal("BR2_Get_Branch_Ptr");
}

TEST_F(BrTest, AddLeafNeedsABranch) {
    EXPECT_THROW(BR0_Add_Leaf(nullptr, LEAF_NIL, 0, nullptr), SYS_Exit_Request);
    Expect_Internal("BR0_Add_Leaf");
}

TEST_F(BrTest, MapIndexMustExist) {
    EXPECT_THROW(BR3_Add_BP_Index(32), SYS_Exit_Request);
    Expect_Internal("BR3_Add_BP_Index");
}

// 256 entries, then steps of 512, 1024, ... 8192, 16384, 16384, ...
TEST_F(BrTest, MapGrowsByDoublingStepsUpTo16384) {
    // Each room is the one before plus the step: 256 + 512 = 768, 768 + 1024 = 1792, up to 7936 +
    // 8192 = 16128; from there the step stays at 16384, giving 32512.
    const int32_t rooms[] = {256, 768, 1792, 3840, 7936, 16128, 32512, 48896, 65280};
    int32_t       count = 0;
    for (int32_t room : rooms) {
        while (count < room) {
            // The remainder keeps the value among the 32 existing types, as BR3_Add_BP_Index
            // refuses an index that is not in the table.
            BR3_Add_BP_Index(static_cast<uint16_t>(count % 32));
            ++count;
        }
        // The map is exactly full here and has not grown yet; growth waits for the next entry.
        EXPECT_EQ(BR3_Map_Room(), room);
    }
    BR3_Add_BP_Index(5);
    EXPECT_EQ(BR3_Map_Room(), 65280 + 16384);
    // Entry 1000 was stored when the room was 1792, so reading 1000 % 32 = 8 shows that entries
    // survive the later growth.
    EXPECT_EQ(BR3_Get_BP_Index(0, 32 + 1000), 1000 % 32);
    // Offset 65248 plus 32 is entry 65280, the 5 just added.
    EXPECT_EQ(BR3_Get_BP_Index(65248, 32 + 32), 5);
}

TEST_F(BrTest, LocalIndexBeyondTheModuleIsFatal218) {
    int32_t off1 = Start_Module();
    Define(off1, {{LEAF_ARRAY}, {1}});
    Define(off1, {{LEAF_ARRAY}, {2}});
    // The second module starts at entry 2 and has one definition, so the map ends after entry 2.
    // Local 33 asks for entry 3.
    int32_t off2 = Start_Module();
    uint16_t g = Define(off2, {{LEAF_ARRAY}, {3}});
    EXPECT_EQ(BR3_Get_BP_Index(off2, 32), g);
    EXPECT_THROW(BR3_Get_BP_Index(off2, 33), SYS_Exit_Request);  // 32 + n with n = 1
    EXPECT_NE(Messages().find("FATAL KELOR ERROR 218: Invalid input object file: MAIN.OBJ"), std::string::npos)
        << Messages();
}

TEST_F(BrTest, BackwardReferenceBeyondTheDefinitionsIsFatal218) {
    int32_t off = Start_Module();
    Define(off, {{LEAF_ARRAY}, {1}});
    // One definition fills entry 0 alone, while local 34 means entry 2.
    EXPECT_THROW(BR3_Get_BP_Index(off, 34), SYS_Exit_Request);
    EXPECT_NE(Messages().find("ERROR 218"), std::string::npos);
}

TEST_F(BrTest, BackwardReferencesBecomeGlobal) {
    int32_t  off0 = Start_Module();
    Define(off0, {{LEAF_ARRAY}, {9}});  // shifts the next module's map entries
    int32_t  off = Start_Module();
    uint16_t elem = Define(off, {{LEAF_ARRAY}, {4}});
    // Define turns local 32 into entry 1 + 0, which is elem, global 33, and leaves the predefined
    // 7 as it is. No resolving step is needed for a backward reference.
    uint16_t user = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 32}, {LEAF_INDEX, 7}});
    EXPECT_EQ(Dump(user), "93 104:" + std::to_string(elem) + " 104:7 106");
}

// A reference to a later definition of the same module: kept for version 8, dropped below it.
TEST_F(BrTest, ForwardReferencesByOutputVersion) {
    struct Case {
        uint8_t version;
        bool    kept;
    };
    for (Case c : {Case{8, true}, Case{6, false}, Case{4, false}}) {
        // A fresh store per round gives the same indexes for each version.
        BR_Init();
        BR_Make_Predefined();
        // Set before the definitions are read and resolved, since the version decides what becomes
        // of a forward reference.
        INV_Settings_Edit().output_version = c.version;
        // This extra type makes local and global numbers differ: user is global 33 and later is
        // global 34, so a local 33 left unresolved would not pass for the right target.
        Define(Start_Module(), {{LEAF_ARRAY}, {9}});
        int32_t  off = Start_Module();
        uint16_t user = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 33}});
        uint16_t later = Define(off, {{LEAF_ARRAY}, {5}});
        BR3_Resolve_Forward(off);
        // A dropped reference becomes type 0, the predefined NIL.
        uint16_t target = c.kept ? later : 0;
        EXPECT_EQ(Dump(user), "93 104:" + std::to_string(target) + " 106") << int(c.version);
        EXPECT_EQ(BR2_Get_Branch_Ptr(user)->first->next->marks, 0) << int(c.version);

        // the branch now sits in the chain of its resolved leaves
        bool          found = false;
        // The probe carries the resolved number, so finding user shows that it was hashed again
        // after its leaf changed.
        BR_Branch_Nd* probe = Make({{LEAF_STRUCTURE}, {LEAF_INDEX, target}});
        EXPECT_EQ(BR1_Lookup_Add(probe, &found), user) << int(c.version);
        EXPECT_TRUE(found);
        BR1_Free_Branch(probe);
    }
}

TEST_F(BrTest, SelfReferenceResolvesToItself) {
    int32_t  off = Start_Module();
    // Local 32 has no map entry yet while its own leaves are being read, so it counts as a forward
    // reference until the module is resolved.
    uint16_t self = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 32}});
    BR3_Resolve_Forward(off);
    EXPECT_EQ(Dump(self), "93 104:" + std::to_string(self) + " 106");
}

// Before the module's end a forward INDEX holds a local number; it must not be taken for an
// existing type that holds the same number as a global index.
TEST_F(BrTest, UnresolvedForwardReferenceMatchesNoResolvedType) {
    int32_t  off1 = Start_Module();
    uint16_t other = Define(off1, {{LEAF_ARRAY}, {7}});  // global 32
    Define(off1, {{LEAF_ARRAY}, {8}});                   // global 33
    uint16_t old = Define(off1, {{LEAF_STRUCTURE}, {LEAF_INDEX, 33}});
    BR3_Resolve_Forward(off1);
    // The rest of the test depends on this: the older type must really hold global 33, the same
    // number that the next module uses as a local one.
    ASSERT_EQ(Dump(old), "93 104:33 106");
    EXPECT_EQ(other, 32);

    int32_t  off2 = Start_Module();
    // A plain comparison of leaves would find the older structure here, as both hold 33. After
    // resolving, this one refers to global 36.
    uint16_t user = Define(off2, {{LEAF_STRUCTURE}, {LEAF_INDEX, 33}});  // its own 33: forward
    uint16_t mine = Define(off2, {{LEAF_ARRAY}, {5}});
    BR3_Resolve_Forward(off2);
    EXPECT_NE(user, old);
    EXPECT_EQ(Dump(user), "93 104:" + std::to_string(mine) + " 106");
}

TEST_F(BrTest, ForwardReferenceNeverDefinedIsFatal218) {
    int32_t off = Start_Module();
    // Two definitions reach just to local 33. Storing the reference to 34 is accepted, as it could
    // still be defined; the error comes when the module ends.
    Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 34}});
    Define(off, {{LEAF_ARRAY}, {5}});
    EXPECT_THROW(BR3_Resolve_Forward(off), SYS_Exit_Request);
    EXPECT_NE(Messages().find("ERROR 218: Invalid input object file: MAIN.OBJ"), std::string::npos);
}

// Resolving may make a branch equal to an older one; both keep their indexes.
TEST_F(BrTest, BranchesThatBecomeEqualStaySeparate) {
    int32_t  off1 = Start_Module();
    uint16_t first = Define(off1, {{LEAF_STRUCTURE}, {LEAF_INDEX, 6}});
    BR3_Resolve_Forward(off1);
    int32_t  off2 = Start_Module();
    // Local 33 is the scalar defined next, which maps to predefined type 6, so resolving gives
    // this branch the same leaves as first.
    uint16_t second = Define(off2, {{LEAF_STRUCTURE}, {LEAF_INDEX, 33}});
    uint16_t six = Define(off2, {{LEAF_SCALAR}, {2}, {LEAF_SGNINT}});
    BR3_Resolve_Forward(off2);
    EXPECT_EQ(six, 6);
    EXPECT_NE(first, second);
    EXPECT_EQ(Dump(first), Dump(second));
}

// Type definitions written into a real output module of one version; the Typ_Def bodies are read
// back from the file, without their checksums, in file order.
class BrOutputTest : public BrTest {
protected:
    // Stays empty until Open, so TearDown has nothing to remove for a test that opened no output.
    std::string path;

    void TearDown() override {
        // Covers a test that stopped before Close_Type_Bytes; the file is closed before it is
        // removed.
        if (O96_Output_Is_Open()) O96_Close_Output();
        if (!path.empty()) remove(path.c_str());
        O96_Reset_Writer();
        BrTest::TearDown();
    }
    void Open(uint8_t version) {
        INV_Settings_Edit().output_version = version;
        char* name = nullptr;
        // Creating the file serves to get a unique name. It is closed at once, because
        // O96_Open_Output opens the path itself.
        IOM_Close(IOM_Create_Temp(getenv("TMPDIR"), "br", ".abs", &name));
        path = name;
        MEM_Free(name);
        O96_Open_Output(path.c_str());
        O96_Put_Mod_Hdr("OUT", static_cast<uint8_t>(version | 0xE1), "01/01/26");
    }
    // Must come after the last BR2_Output_Index call, as it closes the module before reading the
    // file back.
    std::vector<int> Close_Type_Bytes() {
        O96_Close_Output();
        std::vector<int> file, types;
        FILE*            f = fopen(path.c_str(), "rb");
        for (int c = getc(f); c != EOF; c = getc(f)) file.push_back(c);
        fclose(f);
        for (size_t at = 0; at + 3 <= file.size();) {
            // The length follows the record type, low byte first, and counts the body together
            // with its checksum byte.
            size_t length = static_cast<size_t>(file[at + 1] | (file[at + 2] << 8));
            // Stops one byte before the record's end to drop the checksum: for length 5 it takes
            // the four bytes at at + 3 to at + 6, and the next record starts at at + 8.
            if (file[at] == 20) types.insert(types.end(), file.begin() + at + 3, file.begin() + at + 2 + length);
            at += 3 + length;
        }
        return types;
    }
};

// A pair of module types that refer to each other: first -> second -> first.
void Define_Pair(uint16_t* first, uint16_t* second) {
    // In a fresh store first is global 32 and second 33. Only the reference from first to second
    // is forward; the other finds its target already in the map.
    int32_t off = Start_Module();
    *first = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 33}});
    *second = Define(off, {{LEAF_ARRAY}, {LEAF_INDEX, 32}});
    BR3_Resolve_Forward(off);
}

TEST_F(BrOutputTest, PredefinedTypesAreNotWritten) {
    Open(8);
    uint16_t g = Define(Start_Module(), {{LEAF_SCALAR}, {2}, {LEAF_SGNINT}});
    EXPECT_EQ(BR2_Output_Index(g), 6);
    EXPECT_EQ(BR2_Output_Index(0), 0);
    EXPECT_EQ(BR2_Output_Index(31), 31);
    // The count stands at the highest index in use, so 31 means that nothing has been written and
    // the next type gets 32.
    EXPECT_EQ(O96_Type_Count(), 31);
    EXPECT_TRUE(Close_Type_Bytes().empty());
}

TEST_F(BrOutputTest, TypeWrittenOnceWithItsReferencesFirst) {
    Open(8);
    int32_t  off = Start_Module();
    uint16_t elem = Define(off, {{LEAF_ARRAY}, {LEAF_TWO_BYTE_SGNINT, 300}, {LEAF_INDEX, 1}});
    uint16_t rec = Define(off, {{LEAF_STRUCTURE}, {LEAF_STRING, 0, "AB"}, {LEAF_INDEX, 32},
                                {LEAF_INDEX, 6}, {LEAF_INDEX, 32}});
    BR3_Resolve_Forward(off);
    // Asking for rec alone writes elem too, before it, so that its index is known; the second
    // reference to elem reuses that index.
    EXPECT_EQ(BR2_Output_Index(rec), 33);
    EXPECT_EQ(BR2_Output_Index(rec), 33);   // a second request writes nothing
    EXPECT_EQ(BR2_Output_Index(elem), 32);
    EXPECT_EQ(O96_Type_Count(), 33);
    // The value 300 is 0x012C, written low byte first after code 101.
    std::vector<int> expected = {94, 101, 0x2C, 0x01, 104, 1, 106,                      // 32: elem
                                 93, 103, 2, 'A', 'B', 104, 32, 104, 6, 104, 32, 106};  // 33: rec
    EXPECT_EQ(Close_Type_Bytes(), expected);
    EXPECT_EQ(ERR_Error_Count(), 0);
}

// The numbering walk predicts the index of the type still being written: the first reference
// of the cycle goes out with it.
TEST_F(BrOutputTest, MutuallyReferringTypesForVersion8) {
    uint16_t first = 0, second = 0;
    Define_Pair(&first, &second);
    Open(8);
    EXPECT_EQ(BR2_Output_Index(first), 33);
    // Written as part of the request for first, so this one just returns the index already given.
    EXPECT_EQ(BR2_Output_Index(second), 32);
    std::vector<int> expected = {94, 104, 33, 106,   // 32: second, referring to 33 ahead
                                 93, 104, 32, 106};  // 33: first
    EXPECT_EQ(Close_Type_Bytes(), expected);
    EXPECT_EQ(ERR_Error_Count(), 0);
}

TEST_F(BrOutputTest, MutuallyReferringTypesForVersion4GiveError117) {
    uint16_t first = 0, second = 0;
    INV_Settings_Edit().output_version = 8;  // as read: the forward reference was kept
    Define_Pair(&first, &second);
    // Changes the version after the pair was resolved, so the forward reference is still there
    // when the types are written.
    Open(4);
    EXPECT_EQ(BR2_Output_Index(first), 33);
    // One error and not two: second refers ahead to 33, while first refers back to 32, which is
    // already written.
    EXPECT_EQ(ERR_Error_Count(), 1);
    EXPECT_NE(Messages().find("ERROR 117: Illegal forward type reference"), std::string::npos) << Messages();
    std::vector<int> expected = {94, 104, 33, 106, 93, 104, 32, 106};  // written all the same
    EXPECT_EQ(Close_Type_Bytes(), expected);
}

// A type that refers to itself refers to the definition not yet ended.
TEST_F(BrOutputTest, SelfReferenceForVersion6GivesError117) {
    int32_t off = Start_Module();
    uint16_t self = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 32}});
    BR3_Resolve_Forward(off);
    Open(6);
    EXPECT_EQ(BR2_Output_Index(self), 32);
    EXPECT_EQ(ERR_Error_Count(), 1);
    std::vector<int> expected = {93, 104, 32, 106};
    EXPECT_EQ(Close_Type_Bytes(), expected);
}

TEST_F(BrOutputTest, BackwardReferencesForVersion6AreFine) {
    Open(6);
    int32_t  off = Start_Module();
    uint16_t a = Define(off, {{LEAF_ARRAY}, {2}});
    uint16_t b = Define(off, {{LEAF_STRUCTURE}, {LEAF_INDEX, 32}});
    // Requesting a first gives it 32, so b's reference points back to a finished definition and
    // the older version accepts it.
    EXPECT_EQ(BR2_Output_Index(a), 32);
    EXPECT_EQ(BR2_Output_Index(b), 33);
    EXPECT_EQ(ERR_Error_Count(), 0);
    std::vector<int> expected = {94, 2, 106, 93, 104, 32, 106};
    EXPECT_EQ(Close_Type_Bytes(), expected);
}

// How each kind of leaf reaches the writer, by output version.
TEST_F(BrOutputTest, LeavesByVersion) {
    struct Case {
        const char*      name;
        uint8_t          version;
        Leaf             leaf;
        std::vector<int> bytes;
    };
    // Kinds that a version does not know go out as a number: code 101, then the leaf code in two
    // bytes. Number 70 takes that form as well, while 5 stays a single byte. The two-byte 0x8000
    // is written in four bytes and so keeps its value, 32768.
    const Case cases[] = {
        {"kind", 4, {LEAF_SCALAR | LEAF_FLAG}, {0xE3}},
        {"newer kind, version 8", 8, {LEAF_FPL_PROCEDURE}, {88}},
        {"newer kind, version 4", 4, {LEAF_FPL_PROCEDURE}, {101, 88, 0}},
        {"pointer, version 6", 6, {LEAF_POINTER}, {110}},
        {"small number", 4, {5}, {5}},
        {"number code 70", 8, {70}, {101, 70, 0}},
        {"flagged nil", 8, {LEAF_NIL | LEAF_FLAG}, {0xE4}},
        {"two-byte, bit 15", 8, {LEAF_TWO_BYTE_SGNINT, 0x8000}, {102, 0, 0x80, 0, 0}},
        {"four-byte", 8, {LEAF_FOUR_BYTE_SGNINT, 5}, {102, 5, 0, 0, 0}},
        {"repeat", 4, {LEAF_REPEAT | LEAF_FLAG}, {0xE9}},
        {"string", 4, {LEAF_STRING, 0, "Q"}, {103, 1, 'Q'}},
        {"bit, version 8", 8, {LEAF_SBIT, 0x0503}, {111, 3, 5}},
        {"bit, version 6", 6, {LEAF_UBIT, 0x0503}, {101, 112, 0}},
    };
    for (const Case& c : cases) {
        // Restarting the store makes the type global 32 in each round, and the fresh output module
        // numbers it 32 as well.
        BR_Init();
        BR_Make_Predefined();
        Open(c.version);
        // The leading LIST leaf is the same in each case, so the bytes of the leaf under test
        // stand between 92 and the closing 106.
        uint16_t g = Define(Start_Module(), {{LEAF_LIST}, c.leaf});
        EXPECT_EQ(BR2_Output_Index(g), 32) << c.name;
        std::vector<int> expected = {92};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        expected.push_back(106);
        EXPECT_EQ(Close_Type_Bytes(), expected) << c.name;
        // The next Open replaces path, and TearDown removes just the last one, so each round
        // deletes its own file.
        remove(path.c_str());
    }
}
}  // namespace
