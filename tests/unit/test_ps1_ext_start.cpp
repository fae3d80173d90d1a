// What pass 1 hands on. Where it says each included module's external references start: pass 2
// asks in inclusion order, which is answered from the order kept, and in any other order from the
// table. And that the hand-over is read-only once pass 1 has concluded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/kelor.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/ps1.h"
#include "locate/alc.h"
#include "support/sig.h"
#include "test_faults_support.h"
#include "test_support.h"

namespace {
const char* const FIRST_TEXT =
    "module  FIRST main\n"
    "segment CODE relocatable size=4 bytes=EF 00 00 F0\n"
    "extern  A\n"
    "extern  B\n"
    "fixup   CODE+1 word A\n"
    "end\n";
const char* const SECOND_TEXT =
    "module  SECOND\n"
    "segment CODE relocatable size=2 bytes=F0 F0\n"
    "extern  C\n"
    "public  A CODE+0\n"
    "public  B CODE+1\n"
    "end\n";
const char* const THIRD_TEXT =
    "module  THIRD\n"
    "segment CODE relocatable size=1 bytes=F0\n"
    "public  C CODE+0\n"
    "end\n";

IDN_Nd* Module(const char* name) { return IDN_Lookup(name, IDN_MODULE) ? IDN_Current() : nullptr; }

// The invocation and pass 1 of a link of the three modules; the messages they wrote.
std::string Pass_One(Scratch& s) {
    s.Write("first.obj", Assembled(FIRST_TEXT));
    s.Write("second.obj", Assembled(SECOND_TEXT));
    s.Write("third.obj", Assembled(THIRD_TEXT));
    std::vector<std::string> words = {"kelor", s.Path("first.obj") + ",", s.Path("second.obj") + ",",
                                      s.Path("third.obj"), "TO", s.Path("out.abs"), "NOPRINT"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    KELOR_Start();
    Captured_Messages messages;
    int status = Exit_Status_Of([&] {
        INV_Parse_Invocation(static_cast<int>(words.size()), argv.data());
        PS1_Pass1();
    });
    return status == -1 ? messages.text() : "exit " + std::to_string(status) + ": " + messages.text();
}

TEST(Ps1_Ext_Start, AnsweredInInclusionOrderAndInAnyOther) {
    Scratch s;
    ASSERT_EQ(Pass_One(s), "");
    IDN_Nd * first = Module("FIRST"), *second = Module("SECOND"), *third = Module("THIRD");
    ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
    uint32_t start = 99;
    // out of order first: the table answers, and the order is still there afterwards
    ASSERT_TRUE(PS1_Module_Ext_Start(third, &start));
    EXPECT_EQ(start, 3u);
    ASSERT_TRUE(PS1_Module_Ext_Start(first, &start));
    EXPECT_EQ(start, 0u);
    ASSERT_TRUE(PS1_Module_Ext_Start(second, &start));
    EXPECT_EQ(start, 2u);
    ASSERT_TRUE(PS1_Module_Ext_Start(third, &start));
    EXPECT_EQ(start, 3u);
    ASSERT_TRUE(PS1_Module_Ext_Start(first, &start));  // asked again
    EXPECT_EQ(start, 0u);
    EXPECT_FALSE(PS1_Module_Ext_Start(FIL_Dummy_File(), &start));
    KELOR_Cleanup();
    SIG_Initialize();
}
// Every change to what pass 1 handed on, once PS1_Pass1 has returned, is an internal error naming
// the change: later phases keep what they make of it in their own state.
TEST(Ps1_Hand_Over, ReadOnlyOncePassOneConcluded) {
    Scratch s;
    ASSERT_EQ(Pass_One(s), "");
    IDN_Nd* first = Module("FIRST");
    struct Change {
        const char* operation;
        void (*step)(IDN_Nd* module);
    };
    const Change changes[] = {
        {"PS1_Add_Seg_Count", [](IDN_Nd*) { PS1_Add_Seg_Count(-1); }},
        {"PS1_Add_Unresolved", [](IDN_Nd*) { PS1_Add_Unresolved(1); }},
        {"PS1_Set_Stack", [](IDN_Nd*) { PS1_Set_Stack(PS1_Stack_Rec{}); }},
        {"PS1_Set_User_Stack", [](IDN_Nd*) { PS1_Set_User_Stack(PS1_User_Stack_Rec{}); }},
        {"PS1_Add_Ext_Ref", [](IDN_Nd*) { PS1_Add_Ext_Ref(nullptr); }},
        {"PS1_Add_Pub2_Sym", [](IDN_Nd*) { PS1_Add_Pub2_Sym(nullptr); }},
        {"PS1_Add_Fixup2", [](IDN_Nd* module) { PS1_Add_Fixup2(module, nullptr); }},
        {"PS1_Add_Init_Entry", [](IDN_Nd*) { PS1_Add_Init_Entry(ALC_Init_Entry{}); }},
    };
    int32_t  segments = PS1_Seg_Count();
    uint32_t refs = PS1_Ext_Ref_Count();
    for (const Change& c : changes) {
        Captured_Messages messages;
        EXPECT_EQ(Exit_Status_Of([&] { c.step(first); }), 1) << c.operation;
        std::string text = messages.text();
        EXPECT_NE(text.find("Internal error, please report: ps1, "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(", ") + c.operation + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(PS1_Seg_Count(), segments);
    EXPECT_EQ(PS1_Ext_Ref_Count(), refs);
    KELOR_Cleanup();
    SIG_Initialize();
}
}  // namespace
