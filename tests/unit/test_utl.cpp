// Unit tests of the shared heap sort and the bounded formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utl.h"

namespace {
// Before and Move receive only positions, so the data they work on, the call log and the direction
// live here; Sorted resets all three before each sort.
std::vector<int>         values;      // positions 0..n-1 and the temporary slot n
std::vector<std::string> calls;
bool                     largest_first = false;

// Logs the call, then compares strictly, so equal values answer false in both directions. Two
// digits without a separator stay unambiguous only while positions are below 10.
bool Before(int i, int j) {
    calls.push_back(UTL_Sprintf("b%d%d", i, j));
    return largest_first ? values[i] > values[j] : values[i] < values[j];
}
void Move(int from, int to) {
    calls.push_back(UTL_Sprintf("m%d%d", from, to));
    values[to] = values[from];
}
std::vector<int> Sorted(std::vector<int> v, bool largest) {
    values = v;
    // Adds the temporary slot at position n. It also makes position 0 exist for an empty input,
    // where the sort still moves 0 to 0.
    values.push_back(-999);
    calls.clear();
    largest_first = largest;
    // The count comes from v, not values, so the temporary slot is not sorted as an element.
    UTL_Heap_Sort(static_cast<int>(v.size()), Before, Move);
    values.pop_back();
    return values;
}

// Elements tagged by their input position: value*10 + tag, compared by value only.
std::vector<int> tagged;
bool Tagged_Never_Before(int, int) { return false; }
// Dividing by 10 drops the tag: 20 and 22 both compare as 2, yet stay distinguishable in the
// result.
bool Tagged_Larger_First(int i, int j) { return tagged[i] / 10 > tagged[j] / 10; }
void Tagged_Move(int from, int to) { tagged[to] = tagged[from]; }
}  // namespace

TEST(HeapSort, EmptyAndSingleCallSequences) {
    Sorted({}, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"m00", "m00"}));
    EXPECT_EQ(Sorted({7}, false), std::vector<int>{7});
    // With n = 1 the slot is position 1: the element is saved there, compared with position 0 and
    // moved back.
    EXPECT_EQ(calls, (std::vector<std::string>{"m01", "b10", "m10"}));
}

TEST(HeapSort, OrdersAsBeforeAsks) {
    EXPECT_EQ(Sorted({5, 3, 8, 1}, false), (std::vector<int>{1, 3, 5, 8}));
    EXPECT_EQ(Sorted({5, 3, 8, 1, 9, 2, 2, 7}, true), (std::vector<int>{9, 8, 7, 5, 3, 2, 2, 1}));
}

TEST(HeapSort, OrderOfEqualKeysIsFixed) {
    // A=2, B=1, C=2 largest first come out A, C, B
    tagged = {20, 11, 22, 0};
    UTL_Heap_Sort(3, Tagged_Larger_First, Tagged_Move);
    EXPECT_EQ(std::vector<int>(tagged.begin(), tagged.begin() + 3), (std::vector<int>{20, 22, 11}));
    // four equal elements A, B, C, D come out B, C, D, A
    tagged = {1, 2, 3, 4, 0};
    // The trailing 0 in tagged is the temporary slot, so only four elements are counted.
    UTL_Heap_Sort(4, Tagged_Never_Before, Tagged_Move);
    EXPECT_EQ(std::vector<int>(tagged.begin(), tagged.begin() + 4), (std::vector<int>{2, 3, 4, 1}));
}

TEST(Format, ConversionsOfTheMessageTables) {
    struct Case {
        const char* format;
        UTL_Arg     a, b;
        const char* expected;
    } cases[] = {
        {"%04lXh", 0x1Au, {}, "001Ah"},
        {"%lXh-%lXh", 0x3FFFu, 0x2000u, "3FFFh-2000h"},
        {"%3d|%-3d|", 1, 22, "  1|22 |"},
        {"%08XH", 0xFFFFFFFEu, {}, "FFFFFFFEH"},
        {"  %06XH", 0x12345678u & 0xFFFFFF, {}, "  345678H"},
        {"%d", -1, {}, "-1"},
        {"%d", 0xFFFFFFFFu, {}, "-1"},
        {"%u", -1, {}, "4294967295"},
        {"%s%c", "PRINT", ',', "PRINT,"},
        {"%5d", 42, {}, "   42"},
        {"%07x", 0x1b2c3, {}, "001b2c3"},
        {"%3s|%-5s|", "Mar", "ab", "Mar|ab   |"},
        {"100%%", {}, {}, "100%"},
        {"%s", 5, {}, "(null)"},
        {"%s %s", "only", {}, "only (null)"},
        {"'%u'", 33, {}, "'33'"},
    };
    for (const Case& c : cases) {
        const UTL_Arg args[] = {c.a, c.b};
        // An empty argument shortens the count, so "%s %s" with just "only" passes n = 1 and its
        // second conversion finds no argument.
        int n = c.b.kind != UTL_Arg::NONE ? 2 : c.a.kind != UTL_Arg::NONE ? 1 : 0;
        EXPECT_EQ(UTL_Format_String(c.format, args, n), c.expected) << c.format;
    }
}

TEST(Format, WritesAreBoundedByTheRoom) {
    char buf[6];
    const UTL_Arg args[] = {"abcdefghij"};
    // The result is the full length, 1 + 10 + 1 = 12, although only five characters and the
    // terminator fit.
    EXPECT_EQ(UTL_Format(buf, sizeof buf, "<%s>", args, 1), 12u);
    EXPECT_STREQ(buf, "<abcd");
    // 300 characters plus "-7" give 302, so long text must come back uncut.
    EXPECT_EQ(UTL_Sprintf("%s-%d", std::string(300, 'x'), 7).size(), 302u);
}
