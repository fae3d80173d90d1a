// Unit tests of the message machinery: the registry, the program's handler and table, the
// system handler and the handlers of the support library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/err.h"
#include "driver/msg.h"
#include "invocation/inv.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"

namespace {
// Sends codes through the SYS reporting calls and compares the printed text, the counters and
// whether the run would have ended. The top four bits of a code choose the handler and the low
// twelve are the message number, so 9011H is number 17 of the program's own table.
// Captured_Messages collects the text, and Exit_Status_Of runs a body and gives its exit status,
// or -1 when the body returned. Handlers, settings and counts are global, so the fixture rebuilds
// the tables both before and after each test.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        Start_Tables();
        ERR_Open_Collection();  // warnings and errors are collected for the print file
    }
    void TearDown() override {
        Start_Tables();
        SYS_Set_Message_Stream(nullptr);
    }
};

// Global because the exit handler is a plain function without a context argument. A test sets it
// to 0 before counting.
int  exit_handler_runs = 0;
void Count_Exit_Handler() { ++exit_handler_runs; }
// Returning false lets the reporting call come back to its caller instead of ending the run.
bool Always_Continue(FILE*, uint16_t, unsigned, const UTL_Arg*, int) { return false; }
}  // namespace

// The class chooses the leading word and the counter, the code chooses the text. A number missing
// from the table is printed in decimal, 0FFFH as 4095, and still counts: two warnings and two
// errors, while the MESSAGE raises neither.
TEST_F(Messages, ProgramMessagesOfEachClass) {
    struct Case {
        unsigned    msg_class;
        uint16_t    code;
        const char* expected;
    } cases[] = {
        {SYS_CLASS_WARNING, MSG_W2, "WARNING 2: Unresolved external symbol: FOO in A.OBJ(A)\n"},
        {SYS_CLASS_ERROR, MSG_E113, "ERROR 113: Instruction operand out of range in FOO(A.OBJ) at A(0000h)\n"},
        {SYS_CLASS_MESSAGE, 0x9011, "MESSAGE 17: Absolute segment does not fit: FOO(A.OBJ), A(0000h-0000h)\n"},
        {SYS_CLASS_WARNING, 0x9FFF, "WARNING: Unknown error code: 4095\n"},
        {SYS_CLASS_ERROR, 0x9FFE, "ERROR: Unknown error code: 4094\n"},
    };
    for (const Case& c : cases) {
        Captured_Messages captured;
        const UTL_Arg     args[] = {"FOO", "A.OBJ", "A"};
        SYS_Report(c.msg_class, c.code, args, 3);
        EXPECT_EQ(captured.text(), c.expected);
    }
    EXPECT_EQ(ERR_Warning_Count(), 2);
    EXPECT_EQ(ERR_Error_Count(), 2);
}

// The warning comes first and leaves no text, but its count is 1. Errors are not silenced.
TEST_F(Messages, QuietWarningsStillCountAndCollect) {
    INV_Settings_Edit().QUIETWARNS = true;
    Captured_Messages captured;
    SYS_Warning(MSG_W14);
    SYS_Error(MSG_E126);
    EXPECT_EQ(captured.text(), "ERROR 126: Initialized data was not located\n");
    EXPECT_EQ(ERR_Warning_Count(), 1);
}

TEST_F(Messages, FatalEndsTheRunOnceThroughTheExitHandler) {
    exit_handler_runs = 0;
    SYS_Set_Exit_Handler(Count_Exit_Handler);
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([] { SYS_Fatal(MSG_F220); }), 1);
    EXPECT_EQ(captured.text(), "\n\nFATAL KELOR ERROR 220: No object file to be processed\n");
    EXPECT_EQ(exit_handler_runs, 1);
    EXPECT_EQ(Exit_Status_Of([] { SYS_Fatal(0x9FFD); }), 1);
    // Searches instead of comparing, because the capture already holds the text of the first
    // fatal.
    EXPECT_NE(captured.text().find("FATAL KELOR ERROR: Unknown error code: 4093\n"), std::string::npos);
}

// The call is a mere warning, but a text of more than 10300 characters ends the run with status 1.
TEST_F(Messages, OverlongTextIsAnInternalError) {
    Captured_Messages captured;
    std::string       huge(10300, 'x');
    EXPECT_EQ(Exit_Status_Of([&] { SYS_Warning(MSG_W5, huge, "M"); }), 1);
    EXPECT_NE(captured.text().find("FATAL KELOR ERROR 254: Internal error, please report: err, "), std::string::npos);
}

// Codes without type bits are the system's error numbers. They end the run whether reported as
// fatal or as error.
TEST_F(Messages, SystemErrors) {
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([] { SYS_Fatal(2, "A.OBJ"); }), 1);
    EXPECT_EQ(captured.text(), "\n\nFATAL KELOR ERROR 2: No such file or directory: A.OBJ\n");
    Captured_Messages other;
    EXPECT_EQ(Exit_Status_Of([] { SYS_Error(13, "out.abs"); }), 1);
    // rfind with position 0 tests for a prefix, so the system's own wording after the number is
    // left open.
    EXPECT_EQ(other.text().rfind("\n\nFATAL KELOR SYSTEM ERROR 13: ", 0), 0u);
}

TEST_F(Messages, SupportLibraryHandlers) {
    struct Case {
        uint16_t    code;
        const char* arg;
        const char* expected;
    } cases[] = {
        {0x1005, ":BB:", "\n\nFATAL I/O ERROR 5: Cannot read from null device: :BB:\n"},
        {0x1000, nullptr, "\n\nFATAL I/O ERROR 0: Unexpected end of file detected\n"},
        {0x4000, nullptr, "\n\nFATAL MEMORY ERROR 0: Cannot allocate memory block of size 77\n"},
    };
    for (const Case& c : cases) {
        Captured_Messages captured;
        // The memory message takes a number, the block size, where the others take text, hence the
        // separate call.
        if (c.code == 0x4000) EXPECT_EQ(Exit_Status_Of([&] { SYS_Fatal(c.code, 77); }), 1);
        else EXPECT_EQ(Exit_Status_Of([&] { SYS_Fatal(c.code, c.arg); }), 1);
        EXPECT_EQ(captured.text(), c.expected);
    }
    Captured_Messages unknown;
    // 77H is 119. An unknown number in the I/O manager's range is an internal error and ends the
    // run even when sent as a warning.
    EXPECT_EQ(Exit_Status_Of([] { SYS_Warning(0x1077, nullptr); }), 1);
    EXPECT_EQ(unknown.text(), "\n\nINTERNAL ERROR: Unknown error code 119 in I/O manager\n");
}

TEST_F(Messages, RegistryFindsHandlersByTypeBitsOnly) {
    Captured_Messages captured;
    EXPECT_EQ(Exit_Status_Of([] { SYS_Warning(0x2001); }), 1);
    EXPECT_EQ(captured.text(), "\n\nINTERNAL ERROR: No error handler defined for type 8192\n");
    // the low bits of a registration are ignored, and a second registration replaces the first
    SYS_Set_Handler(0x2FFF, Always_Continue);
    // The handler registered under 2FFFH serves 2001H, since both have the type bits 2000H (8192).
    EXPECT_EQ(Exit_Status_Of([] { SYS_Warning(0x2001); }), -1);
    // 0x4000 and 0x9000 print the same number 0 but reach different handlers
    Captured_Messages both;
    SYS_Warning(0x9000);
    EXPECT_EQ(Exit_Status_Of([] { SYS_Fatal(0x4000, 5); }), 1);
    EXPECT_EQ(both.text(), "WARNING: Unknown error code: 0\n\n\nFATAL MEMORY ERROR 0: Cannot allocate memory block of size 5\n");
}

// A large block is whole large pages, aligned to one, usable to its last byte and freed as any.
TEST_F(Messages, LargeBlocksAreWholeAlignedLargePages) {
    for (size_t size : {size_t{1}, MEM_LARGE_PAGE, MEM_LARGE_PAGE + 1}) {
        auto* p = static_cast<unsigned char*>(MEM_Alloc_Large(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % MEM_LARGE_PAGE, 0u) << size;
        // One byte and exactly one page both take one page; a single byte more takes two. Writing
        // the last byte of the rounded size shows that the whole of it is usable.
        size_t whole = size <= MEM_LARGE_PAGE ? MEM_LARGE_PAGE : 2 * MEM_LARGE_PAGE;
        p[0] = 1;
        p[whole - 1] = 2;
        EXPECT_EQ(p[0] + p[whole - 1], 3);
        MEM_Free(p);
    }
}

// Storage the standard library could not get ends the run as the memory manager's own refusal
// does: its fatal message, through the exit handler; a body that gets its storage runs as usual.
TEST_F(Messages, LibraryStorageRefusedIsTheMemoryManagersFatal) {
    exit_handler_runs = 0;
    SYS_Set_Exit_Handler(Count_Exit_Handler);
    Captured_Messages captured;
    int ran = 0;
    // MEM_Guarded takes a plain function and a pointer, so the lambda captures nothing and reaches
    // the counter through its argument.
    EXPECT_EQ(Exit_Status_Of([&] { MEM_Guarded([](void* n) { ++*static_cast<int*>(n); }, &ran); }), -1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(Exit_Status_Of([] { MEM_Guarded([](void*) { throw std::bad_alloc(); }, nullptr); }), 1);
    // std::bad_alloc does not carry the size that was asked for, so the message shows 0.
    EXPECT_EQ(captured.text(), "\n\nFATAL MEMORY ERROR 0: Cannot allocate memory block of size 0\n");
    EXPECT_EQ(exit_handler_runs, 1);
    SYS_Set_Exit_Handler(nullptr);
}
