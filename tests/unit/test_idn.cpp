// Unit tests of the identifier table: the hash, exact lookups by kind, force-new insertion at
// the head of a chain, and the numbering chain by chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/idn.h"
#include "tables_fixture.h"
#include "test_support.h"

namespace {
class IdnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();
    }
    void TearDown() override { Start_Tables(); }

    // Two-letter names that fall into the given chain, in a fixed order.
    static std::vector<std::string> Names_In_Chain(int chain, size_t count) {
        std::vector<std::string> names;
        for (char a = 'A'; a <= 'Z' && names.size() < count; ++a)
            for (char b = '0'; b <= 'z' && names.size() < count; ++b) {
                std::string name{a, b};
                if (IDN_Chain(name.c_str()) == chain) names.push_back(name);
            }
        return names;
    }
};

TEST_F(IdnTest, HashOfTheDescribedNames) {
    struct Case {
        const char* name;
        int         chain;
    };
    const Case cases[] = {
        {"", 0},
        {"A", 65},
        {"AB", 133},      // x = 65 ^ 66 = 3, h = 3 + 2 * 65
        {"\xE9", 132},    // -23: x = 0xFFE9, h = 65513, 65513 % 521 = 388, low 8 bits
        {"ABC", 74},      // x = 3 ^ 67 = 64, h = 64 + 2 * 133 = 330, 330 & 0xFF
        {"?WSR", 101},
    };
    for (const Case& c : cases) EXPECT_EQ(IDN_Chain(c.name), c.chain) << c.name;
    // h wraps at 16 bits: a long name stays within the 256 chains that are used
    std::string long_name(300, 'Z');
    EXPECT_LT(IDN_Chain(long_name.c_str()), 256);
}

TEST_F(IdnTest, LookupsAreExactInNameAndKind) {
    EXPECT_FALSE(IDN_Add("A", IDN_MODULE));
    IDN_Nd* module = IDN_Current();
    EXPECT_FALSE(IDN_Add("a", IDN_MODULE));
    IDN_Nd* lower = IDN_Current();
    EXPECT_FALSE(IDN_Add("A", IDN_SYMBOL));
    IDN_Nd* symbol = IDN_Current();
    EXPECT_NE(module, lower);
    EXPECT_NE(module, symbol);
    EXPECT_STREQ(module->name, "A");
    EXPECT_EQ(symbol->kind, IDN_SYMBOL);
    ASSERT_TRUE(IDN_Lookup("A", IDN_MODULE));
    EXPECT_EQ(IDN_Current(), module);
    ASSERT_TRUE(IDN_Lookup("A", IDN_SYMBOL));
    EXPECT_EQ(IDN_Current(), symbol);
    EXPECT_FALSE(IDN_Lookup("A", IDN_FILE));
    EXPECT_FALSE(IDN_Lookup("A ", IDN_MODULE));
    EXPECT_EQ(IDN_Current(), symbol);  // a miss leaves the current node
    EXPECT_TRUE(IDN_Add("a", IDN_MODULE));
    EXPECT_EQ(IDN_Current(), lower);
}

TEST_F(IdnTest, ForceNewPutsASecondNodeAtTheHeadOfItsChain) {
    IDN_Add("M", IDN_MODULE);
    IDN_Nd* old_node = IDN_Current();
    IDN_Force_New(true);
    EXPECT_FALSE(IDN_Lookup("M", IDN_MODULE));
    EXPECT_FALSE(IDN_Add("M", IDN_MODULE));
    IDN_Nd* new_node = IDN_Current();
    IDN_Force_New(false);
    EXPECT_NE(new_node, old_node);
    EXPECT_EQ(new_node->next, old_node);
    ASSERT_TRUE(IDN_Lookup("M", IDN_MODULE));
    EXPECT_EQ(IDN_Current(), new_node);
    IDN_Number_All();
    ASSERT_TRUE(IDN_Lookup("M", IDN_MODULE));
    EXPECT_EQ(IDN_Numbered(IDN_Number()), new_node);
    EXPECT_EQ(IDN_Numbered(IDN_Number() + 1), old_node);
}

TEST_F(IdnTest, NewNamesGoToTheEndOfTheirChain) {
    std::vector<std::string> names = Names_In_Chain(200, 3);
    ASSERT_EQ(names.size(), 3u);
    std::vector<IDN_Nd*> nodes;
    for (const std::string& n : names) {
        IDN_Add(n.c_str(), IDN_SYMBOL);
        nodes.push_back(IDN_Current());
    }
    EXPECT_EQ(nodes[0]->next, nodes[1]);
    EXPECT_EQ(nodes[1]->next, nodes[2]);
    EXPECT_EQ(nodes[2]->next, nullptr);
    // a force-new node goes in front of all of them; a later plain name after all of them
    IDN_Force_New(true);
    IDN_Add(names[1].c_str(), IDN_SYMBOL);
    IDN_Force_New(false);
    IDN_Nd* front = IDN_Current();
    std::string fourth = Names_In_Chain(200, 4).back();
    IDN_Add(fourth.c_str(), IDN_FILE);
    EXPECT_EQ(front->next, nodes[0]);
    EXPECT_EQ(nodes[2]->next, IDN_Current());
}

TEST_F(IdnTest, NumberingGoesChainByChain) {
    std::vector<std::string> in_7 = Names_In_Chain(7, 2);
    std::vector<std::string> in_3 = Names_In_Chain(3, 3);
    ASSERT_EQ(in_7.size(), 2u);
    ASSERT_EQ(in_3.size(), 3u);
    // added interleaved, numbered by chain: chain 3 first
    IDN_Add(in_7[0].c_str(), IDN_SYMBOL);
    IDN_Add(in_3[0].c_str(), IDN_SYMBOL);
    IDN_Add(in_7[1].c_str(), IDN_MODULE);
    IDN_Add(in_3[1].c_str(), IDN_SYMBOL);
    IDN_Add(in_3[2].c_str(), IDN_FILE);
    IDN_Number_All();
    EXPECT_EQ(IDN_Count(), 5u);
    struct Expect {
        std::string name;
        uint8_t     kind;
        uint32_t    number;
    };
    const Expect expected[] = {
        {in_3[0], IDN_SYMBOL, 0}, {in_3[1], IDN_SYMBOL, 1}, {in_3[2], IDN_FILE, 2},
        {in_7[0], IDN_SYMBOL, 3}, {in_7[1], IDN_MODULE, 4},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(IDN_Lookup(e.name.c_str(), e.kind));
        EXPECT_EQ(IDN_Number(), e.number);
        EXPECT_EQ(IDN_Numbered(e.number), IDN_Current());
    }
    EXPECT_EQ(IDN_Numbered(5), nullptr);
}

// A lookup that misses stops at the end of its chain.
TEST_F(IdnTest, NumberOfAMissIsTheEndOfItsChain) {
    std::vector<std::string> in_3 = Names_In_Chain(3, 3);
    std::vector<std::string> in_9 = Names_In_Chain(9, 1);
    IDN_Add(in_3[0].c_str(), IDN_SYMBOL);
    IDN_Add(in_3[1].c_str(), IDN_SYMBOL);
    IDN_Add(in_9[0].c_str(), IDN_SYMBOL);
    IDN_Number_All();
    EXPECT_FALSE(IDN_Lookup(in_3[2].c_str(), IDN_SYMBOL));
    EXPECT_EQ(IDN_Number(), 2u);
    EXPECT_FALSE(IDN_Lookup(in_3[0].c_str(), IDN_MODULE));  // the name exists, the kind does not
    EXPECT_EQ(IDN_Number(), 2u);
    EXPECT_FALSE(IDN_Lookup("\x01", IDN_SYMBOL));  // an empty chain below chain 3
    EXPECT_EQ(IDN_Number(), 0u);
}

TEST_F(IdnTest, KindOutsideTheFourIsAnInternalError) {
    for (uint8_t kind : {4, 255}) {
        std::string text = Fatal_Text([kind] { IDN_Lookup("A", kind); });
        EXPECT_TRUE(Is_Internal_Error(text, "idn", "IDN_Lookup")) << text;
        text = Fatal_Text([kind] { IDN_Add("A", kind); });
        EXPECT_TRUE(Is_Internal_Error(text, "idn", "IDN_Lookup")) << text;
    }
}
// A node made with a record carries it zeroed as its data; one found again keeps what it has.
TEST_F(IdnTest, NodeWithARecordCarriesItZeroedAndKeepsIt) {
    EXPECT_FALSE(IDN_Add_Record("SYMBOL_WITH_RECORD", IDN_SYMBOL, 20));
    IDN_Nd* node = IDN_Current();
    ASSERT_NE(node->data, nullptr);
    auto* bytes = static_cast<unsigned char*>(node->data);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(bytes[k], 0) << k;
    EXPECT_STREQ(node->name, "SYMBOL_WITH_RECORD");
    bytes[19] = 0x5A;  // the record does not reach into the name
    EXPECT_STREQ(node->name, "SYMBOL_WITH_RECORD");
    EXPECT_TRUE(IDN_Add_Record("SYMBOL_WITH_RECORD", IDN_SYMBOL, 20));
    EXPECT_EQ(IDN_Current(), node);
    EXPECT_EQ(static_cast<unsigned char*>(IDN_Current()->data)[19], 0x5A);
    EXPECT_FALSE(IDN_Add("PLAIN", IDN_SYMBOL));
    EXPECT_EQ(IDN_Current()->data, nullptr);
}

// Nodes spread over many chunks, and names longer than a chunk, are all found again.
TEST_F(IdnTest, ManyNodesAndAHugeNameAreFoundAgain) {
    std::string huge(70000, 'H');
    EXPECT_FALSE(IDN_Add(huge.c_str(), IDN_MODULE));
    IDN_Nd* huge_node = IDN_Current();
    std::vector<IDN_Nd*> nodes;
    for (int k = 0; k < 20000; ++k) {
        std::string name(1, 'S');
        name += std::to_string(k);
        EXPECT_FALSE(IDN_Add_Record(name.c_str(), IDN_SYMBOL, 48));
        nodes.push_back(IDN_Current());
    }
    for (int k = 0; k < 20000; ++k) {
        std::string name(1, 'S');
        name += std::to_string(k);
        ASSERT_TRUE(IDN_Lookup(name.c_str(), IDN_SYMBOL)) << name;
        EXPECT_EQ(IDN_Current(), nodes[static_cast<size_t>(k)]);
        EXPECT_FALSE(IDN_Lookup(name.c_str(), IDN_MODULE));
    }
    ASSERT_TRUE(IDN_Lookup(huge.c_str(), IDN_MODULE));
    EXPECT_EQ(IDN_Current(), huge_node);
}

// A name longer than a chunk of nodes (a module list of an invocation can hold one of megabytes)
// gets a chunk of its own: the nodes made after it are found again through their references.
TEST_F(IdnTest, NodesAfterANameLongerThanAChunkKeepTheirReferences) {
    std::string huge(3 * 1024 * 1024, 'H');
    EXPECT_FALSE(IDN_Add(huge.c_str(), IDN_MODULE));
    IDN_Nd* huge_node = IDN_Current();
    std::vector<IDN_Nd*> nodes;
    auto                 name = [](int k) {
        std::string text(1, 'F');
        text += std::to_string(k);
        return text;
    };
    for (int k = 0; k < 100; ++k) {
        EXPECT_FALSE(IDN_Add(name(k).c_str(), IDN_FILE));
        nodes.push_back(IDN_Current());
    }
    for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(IDN_Node(nodes[static_cast<size_t>(k)]->ref), nodes[static_cast<size_t>(k)]) << k;
        ASSERT_TRUE(IDN_Lookup(name(k).c_str(), IDN_FILE)) << k;
        EXPECT_EQ(IDN_Current(), nodes[static_cast<size_t>(k)]);
    }
    EXPECT_EQ(IDN_Node(huge_node->ref), huge_node);
}

// Asking for memory early changes nothing a lookup finds, also before the first node.
TEST_F(IdnTest, PrefetchingChangesNoLookup) {
    IDN_Prefetch_Node(IDN_Prefetch_Slot("NOTHING_YET", IDN_SYMBOL));
    EXPECT_FALSE(IDN_Add("X", IDN_SYMBOL));
    IDN_Nd* x = IDN_Current();
    IDN_Prefetch_Node(IDN_Prefetch_Slot("X", IDN_SYMBOL));
    IDN_Prefetch_Node(IDN_Prefetch_Slot("Y", IDN_SYMBOL));
    EXPECT_FALSE(IDN_Lookup("Y", IDN_SYMBOL));
    ASSERT_TRUE(IDN_Lookup("X", IDN_SYMBOL));
    EXPECT_EQ(IDN_Current(), x);
}

// Every node has a reference of its own, and the reference leads back to it.
TEST_F(IdnTest, ReferencesLeadBackToTheirNodes) {
    EXPECT_EQ(IDN_Node(0), nullptr);
    std::vector<IDN_Nd*> nodes;
    for (int k = 0; k < 3000; ++k) {
        std::string name(1, 'R');
        name += std::to_string(k);
        IDN_Add_Record(name.c_str(), IDN_SYMBOL, 40);
        nodes.push_back(IDN_Current());
    }
    for (size_t k = 0; k < nodes.size(); ++k) {
        ASSERT_NE(nodes[k]->ref, 0u);
        EXPECT_EQ(IDN_Node(nodes[k]->ref), nodes[k]) << k;
        if (k > 0) {
            EXPECT_NE(nodes[k]->ref, nodes[k - 1]->ref);
        }
    }
}

}  // namespace
