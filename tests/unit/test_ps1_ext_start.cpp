// Where pass 1 says each included module's external references start: pass 2 asks in inclusion
// order, which is answered from the order kept, and in any other order from the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/kelor.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/ps1.h"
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

TEST(Ps1_Ext_Start, AnsweredInInclusionOrderAndInAnyOther) {
    Scratch s;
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
    ASSERT_EQ(status, -1) << messages.text();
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
}  // namespace
