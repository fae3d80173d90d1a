// Unit tests of the argument reader: the invocation text, command files, tokens, items, ungetting
// and the buffer stack, with small option and control tables of the tests' own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation/getargs.h"
#include "inv_support.h"
#include "support/sys.h"

namespace {
struct Call {
    uint16_t    code;
    std::string argument;
    bool operator==(const Call& o) const { return code == o.code && argument == o.argument; }
};
std::vector<Call> calls;

uint16_t Record(uint16_t code, const char* argument) {
    calls.push_back(Call{code, argument});
    return code & GA_ID_MASK;
}

const GA_Option test_options[] = {
    {"case", 20, GA_ARG_NONE, true, Record},   {"md", 16, GA_ARG_REQUIRED, false, Record},
    {"omf", 30, GA_ARG_REQUIRED, false, Record}, {"o", 0, GA_ARG_REQUIRED, false, Record},
    {"tc", 13, GA_ARG_NONE, true, Record},     {"L", 23, GA_ARG_REQUIRED, true, Record},
    {"M", 5, GA_ARG_OPTIONAL, true, Record},   {"QW", 27, GA_ARG_NONE, true, Record},
    {"Q", 17, GA_ARG_NONE, true, Record},      {nullptr, 0, 0, false, nullptr},
};
const GA_Control test_controls[] = {
    {"CASE", "CS", 20, GA_ARG_NONE, true, Record},     {"LIST", "LI", 1, GA_ARG_OPTIONAL, true, Record},
    {"MODEL", "MD", 16, GA_ARG_REQUIRED, false, Record}, {"PRINT", "PR", 5, GA_ARG_OPTIONAL, true, Record},
    {"ROM", "RO", 7, GA_ARG_REQUIRED, false, Record},  {"TYPECHECK", "TC", 13, GA_ARG_NONE, true, Record},
    {nullptr, nullptr, 0, 0, false, nullptr},
};

class GetargsTest : public ::testing::Test {
public:
    Inv_Capture capture;
    void SetUp() override {
        SYS_Initialize();
        calls.clear();
        GA_Init(1, nullptr);
    }
    // The text as the only scan buffer above an empty invocation.
    void Scan(const char* text) { GA_Push_Buffer(text); }
    void Init(std::vector<std::string> args) {
        Inv_Args p(std::move(args));
        GA_Init(p.Argc(), p.Argv());
    }
    uint16_t Item(std::string* argument = nullptr) {
        std::string a;
        uint16_t    code = GA_Next_Item(a, test_options, test_controls);
        if (argument != nullptr) *argument = a;
        return code;
    }
    // Every item up to the end, as "code:argument" texts.
    std::vector<std::string> Items() {
        std::vector<std::string> out;
        for (;;) {
            std::string a;
            uint16_t    code = Item(&a);
            if (code == GA_END) return out;
            out.push_back(UTL_Sprintf("%04X:%s", code, a));
        }
    }
    // What reading the invocation of these arguments, item by item to its end, reports.
    std::string Read_All(const std::vector<std::string>& args) {
        size_t before = capture.Text().size();
        try {
            Init(args);
            Items();
        } catch (const SYS_Exit_Request&) {
        }
        return capture.Text().substr(before);
    }
    std::string Fatal_Text(void (*action)(GetargsTest*)) {
        EXPECT_THROW(action(this), SYS_Exit_Request);
        return capture.Text();
    }
};

struct Token_Case {
    const char*                                text;
    std::vector<std::pair<std::string, char>> tokens;  // the last one is the empty token with 0
};

TEST_F(GetargsTest, InvocationTextFromArguments) {
    Init({"a.obj", "TO", "b.abs"});
    EXPECT_STREQ(GA_Invocation_Text(), "\ta.obj\tTO\tb.abs");
    // blanks of an argument that closes a list separate arguments; its double quotes go
    Init({"a.obj(M1, \"M 2\")", "PRINT (x)"});
    EXPECT_STREQ(GA_Invocation_Text(), "\ta.obj(M1,\tM 2)\tPRINT\t(x)");
    // a list opened again after the first ')' keeps the argument as it is
    Init({"(a) (b)", "c d", "x  "});
    EXPECT_STREQ(GA_Invocation_Text(), "\t(a) (b)\tc d\tx");
    // an empty argument stays a word of its own: an empty quoted run, read as nothing
    Init({"a.obj", "", "b.obj"});
    EXPECT_STREQ(GA_Invocation_Text(), "\ta.obj\t\"\"\tb.obj");
    EXPECT_EQ(Items(), (std::vector<std::string>{"3FFE:a.obj", "3FFE:b.obj"}));
}

// "-f" without a name: as the last argument, with only a blank after it, or before an empty word.
TEST_F(GetargsTest, CommandFileOptionWithoutANameIsFatal) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"a.obj", "-f"}, {"-f "}, {"-f", "", "a.obj"}}) {
        EXPECT_EQ(Read_All(args), "\n\nFATAL ARGUMENT ERROR 3: Argument expected for control or option: -f\n")
            << args.size();
    }
}

struct Word_Case {
    const char* what;
    std::string text;      // a process argument, or a command file's contents
    bool        in_file;
    bool        too_long;  // fatal 0x5008
};

// No word reaches a table with more than 4096 bytes, wherever it comes from; separators end a
// word, so a long line of short words is no long word.
TEST_F(GetargsTest, WordsLongerThan4096BytesAreFatal) {
    const Word_Case cases[] = {
        {"4096 bytes", std::string(4096, 'a'), false, false},
        {"4097 bytes", std::string(4097, 'a'), false, true},
        {"4097 bytes in a quoted run", "'" + std::string(4097, 'a') + "'", false, true},
        {"4096 bytes in a command file", std::string(4096, 'a') + "\n", true, false},
        {"4097 bytes in a command file", std::string(4097, 'a') + "\n", true, true},
        {"a name of 8 MB in a command file", std::string(8 << 20, 'A') + ".obj TO out.abs\n", true, true},
        {"a line of 10000 short words", [] {
             std::string line;
             for (int k = 0; k < 2000; ++k) line += "m.ob,";
             return line;
         }(), true, false},
    };
    for (const Word_Case& c : cases) {
        std::string text;
        if (c.in_file) {
            Inv_Scratch_File cmd(c.text);
            text = Read_All({"-f", cmd.name});
        } else {
            text = Read_All({c.text});
        }
        EXPECT_EQ(text, c.too_long ? "\n\nFATAL ARGUMENT ERROR 8: Argument too long\n" : "") << c.what;
    }
}

// A NUL byte would cut the name it is in: anywhere in a command file it ends the run, naming the
// word read so far.
TEST_F(GetargsTest, NulByteInACommandFileIsFatal) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a.obj\0b.obj\n", 12), "a.obj"},
        {std::string("a.obj b\0\n", 9), "b"},
        {std::string("a.obj\n# a comment\0\n", 20), ""},
        {std::string("a.obj &\0\n", 9), ""},
        {std::string(1, '\0'), ""},
    };
    for (const auto& [contents, word] : cases) {
        Inv_Scratch_File cmd(contents);
        EXPECT_EQ(Read_All({"-f", cmd.name}), "\n\nFATAL ARGUMENT ERROR 0: Unexpected end of argument: " + word + "\n")
            << word;
    }
    Inv_Scratch_File long_word(std::string(5000, 'a') + std::string(1, '\0'));
    EXPECT_EQ(Read_All({"-f", long_word.name}), "\n\nFATAL ARGUMENT ERROR 8: Argument too long\n");
}

TEST_F(GetargsTest, CommandFileGivesTheSameItemsAsTheCommandLine) {
    Inv_Scratch_File cmd("a.obj, b.obj &  this is dropped\nPRINT(x.m96)\n");
    Init({"-f", cmd.name});
    std::vector<std::string> from_file = Items();
    Init({"a.obj,", "b.obj", "PRINT(x.m96)"});
    EXPECT_EQ(from_file, Items());
    EXPECT_EQ(from_file, (std::vector<std::string>{"3FFE:a.obj", "3FFE:b.obj", "0005:x.m96"}));
}

TEST_F(GetargsTest, CommandFileCommentsQuotesAndLineEnds) {
    Inv_Scratch_File cmd("# all of this\r\n! and this\nx#y.obj \"with blank.obj\"\f\r\nlast&\n&\n  !not a comment\n");
    Init({"first", "-f" + cmd.name + " after"});
    EXPECT_STREQ(GA_Invocation_Text(), "\tfirst\t\t\tx#y.obj\twith blank.obj\tlast\t\t\t\t!not\ta\tcomment\t\tafter");
    // "-f name" in one argument: one blank after "-f" is skipped
    Inv_Scratch_File small("q.obj");
    Init({"-f " + small.name});
    EXPECT_STREQ(GA_Invocation_Text(), "\tq.obj");
}

TEST_F(GetargsTest, MissingCommandFileIsFatal) {
    std::string text = Fatal_Text([](GetargsTest* t) { t->Init({"-f", "/no/such/dir/cmd.txt"}); });
    EXPECT_NE(text.find("No such file or directory: /no/such/dir/cmd.txt"), std::string::npos) << text;
}

TEST_F(GetargsTest, TokensAndDelimiters) {
    const Token_Case cases[] = {
        {"a,b", {{"a", ','}, {"b", ' '}, {"", 0}}},
        {"PRINT(x)", {{"PRINT", '('}, {"x", ')'}, {"", 0}}},
        {"a\tb", {{"a", ' '}, {"b", ' '}, {"", 0}}},
        {"a\t\t,b", {{"a", ','}, {"b", ' '}, {"", 0}}},
        {"a\t(b)", {{"a", '('}, {"b", ')'}, {"", 0}}},
        {"my file.obj", {{"my file.obj", ' '}, {"", 0}}},
        {"  \n\tx", {{"x", ' '}, {"", 0}}},
        {"a & b&c &", {{"a  b&c ", ' '}, {"", 0}}},
        {"'a b,(c)'\td", {{"a b,(c)", ' '}, {"d", ' '}, {"", 0}}},
        {"\"x\\\"y\"z", {{"x\\\"yz", ' '}, {"", 0}}},
        {",,", {{"", ','}, {"", ','}, {"", 0}}},
    };
    for (const Token_Case& c : cases) {
        GA_Init(1, nullptr);
        Scan(c.text);
        for (const auto& [token, delimiter] : c.tokens) {
            std::string got;
            EXPECT_EQ(GA_Next_Token(got), delimiter) << c.text << " at " << token;
            EXPECT_EQ(got, token) << c.text;
        }
    }
}

TEST_F(GetargsTest, UnterminatedQuoteIsFatal) {
    std::string text = Fatal_Text([](GetargsTest* t) {
        t->Scan("x 'abc");
        std::string token;
        GA_Next_Token(token);
    });
    EXPECT_EQ(text, "\n\nFATAL ARGUMENT ERROR 0: Unexpected end of argument: x abc\n");
}

TEST_F(GetargsTest, ControlsAbbreviationsAndNegation) {
    Scan("NOPRINT\tnoprint\tNoPr\tPR\tNOSUCH\tNO\tprint(a.m96)\tLIST\tLIST(A B,C(D))\tCASE");
    EXPECT_EQ(Items(), (std::vector<std::string>{"8005:", "8005:", "8005:", "0005:", "3FFE:NOSUCH", "3FFE:NO",
                                                 "0005:a.m96", "0001:", "4001:A B,C(D)", "0014:"}));
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[6], (Call{0x4001, "A B,C(D)"}));
    EXPECT_STREQ(GA_Last_Keyword(), "CASE");
}

TEST_F(GetargsTest, OptionsByPrefixInTableOrder) {
    Scan("-tc-\t-tcx\t-QW\t-Q\t-omf2\t-omf=2\t-omf:2\t-omf\t2\t-o\tout.abs\t-L\td1,d2\t-M\t-md\tkb\t-M-\t-M\tx.m96");
    EXPECT_EQ(Items(), (std::vector<std::string>{"800D:", "000D:", "001B:", "0011:", "001E:2", "001E:2", "001E:2",
                                                 "001E:2", "0000:out.abs", "0017:d1,d2", "0005:", "0010:kb",
                                                 "8005:", "0005:x.m96"}));
}

// A '-' after an argument written onto a name that cannot be negated ends the argument; a name that
// can be negated is negated by it, and "-md-" alone stays refused (see the fatal cases).
TEST_F(GetargsTest, ATrailingDashAfterAnArgumentBelongsToIt) {
    Scan("-oout-\t-md=kb-\t-Ld1-");
    EXPECT_EQ(Items(), (std::vector<std::string>{"0000:out-", "0010:kb-", "8017:d1"}));
}

TEST_F(GetargsTest, PlainWordsWithLists) {
    Scan("a.obj(MOD1,MOD2)\t,\t,b.obj\tPUBLICSONLY(x.obj, y.obj)\t(z)");
    EXPECT_EQ(Items(), (std::vector<std::string>{"7FFE:a.obj(MOD1,MOD2)", "3FFE:b.obj",
                                                 "7FFE:PUBLICSONLY(x.obj,y.obj)", "7FFE:(z)"}));
    EXPECT_TRUE(calls.empty());
}

struct Fatal_Case {
    const char* text;
    const char* message;
};

TEST_F(GetargsTest, ItemErrorsAreFatalWithTheirTexts) {
    const Fatal_Case cases[] = {
        {"-o\t-x", "FATAL ARGUMENT ERROR 3: Argument expected for control or option: o"},
        {"-zz", "FATAL ARGUMENT ERROR 5: Unknown option specified: -zz"},
        {"-f", "FATAL ARGUMENT ERROR 5: Unknown option specified: -f"},
        {"-md-\tkb", "FATAL ARGUMENT ERROR 1: Control or option cannot be negated: -md-"},
        {"-tc,x", "FATAL ARGUMENT ERROR 4: Syntax error in option: -tc,"},
        {"PRINT,", "FATAL ARGUMENT ERROR 2: Syntax error in control: PRINT,"},
        {"LIST)", "FATAL ARGUMENT ERROR 2: Syntax error in control: LIST)"},
        {"NOMODEL", "FATAL ARGUMENT ERROR 1: Control or option cannot be negated: NOMODEL"},
        {"CASE(x)", "FATAL ARGUMENT ERROR 9: Unexpected argument for control: CASE"},
        {"MODEL\tx", "FATAL ARGUMENT ERROR 3: Argument expected for control or option: MODEL"},
        {"a.obj)", "FATAL ARGUMENT ERROR 3: Argument expected for control or option: a.obj"},
        {"PRINT(x,y", "FATAL ARGUMENT ERROR 0: Unexpected end of argument: x,y "},
        {"-L\td1,", "FATAL ARGUMENT ERROR 0: Unexpected end of argument: d1,"},
    };
    for (const Fatal_Case& c : cases) {
        GA_Init(1, nullptr);
        Scan(c.text);
        size_t before = capture.Text().size();
        EXPECT_THROW(Items(), SYS_Exit_Request) << c.text;
        EXPECT_EQ(capture.Text().substr(before), std::string("\n\n") + c.message + "\n") << c.text;
    }
}

TEST_F(GetargsTest, NegatedRequiredControlNeedsNoArgument) {
    const GA_Control negatable[] = {{"REGOVERLAY", "OV", 14, GA_ARG_REQUIRED, true, Record},
                                    {nullptr, nullptr, 0, 0, false, nullptr}};
    Scan("NOOV\tNOREGOVERLAY(A)");
    std::string a;
    EXPECT_EQ(GA_Next_Item(a, nullptr, negatable), 0x800E);
    EXPECT_EQ(GA_Next_Item(a, nullptr, negatable), 0x800E);
    EXPECT_EQ(a, "A");
    // without an option table a dash word is a plain word
    Scan("-o");
    EXPECT_EQ(GA_Next_Item(a, nullptr, negatable), GA_PLAIN_WORD);
}

TEST_F(GetargsTest, UngetReadsTheSameTokenAgain) {
    Scan("PRINT(x)\t'a b.obj'\tc,d");
    std::string token, again;
    for (const char* expected : {"PRINT", "x", "a b.obj", "c", "d"}) {
        char d = GA_Next_Token(token);
        EXPECT_EQ(token, expected);
        GA_Unget(token);
        EXPECT_EQ(GA_Next_Token(again), d) << expected;
        EXPECT_EQ(again, token);
    }
    // a token that is not the one just read is found by walking back over the text
    GA_Init(1, nullptr);
    Scan("alpha beta\tgamma");
    GA_Next_Token(token);
    GA_Next_Token(token);
    GA_Unget("beta");
    EXPECT_EQ(GA_Next_Token(token), ' ');
    EXPECT_EQ(token, "beta");
    GA_Unget("ta");
    EXPECT_EQ(GA_Next_Token(token), ' ');
    EXPECT_EQ(token, "ta");
}

TEST_F(GetargsTest, UngetOfTextThatIsNotThereIsFatal) {
    std::string text = Fatal_Text([](GetargsTest* t) {
        t->Scan("abc");
        std::string token;
        GA_Next_Token(token);
        GA_Unget("xyz");
    });
    EXPECT_NE(text.find("FATAL ARGUMENT ERROR 10: Unexpected internal error: getargs, "), std::string::npos) << text;
    EXPECT_NE(text.find(", xyz\n"), std::string::npos) << text;
}

TEST_F(GetargsTest, BufferStackNestsAndRestores) {
    Scan("outer(x)\trest");
    std::string token;
    GA_Next_Token(token);
    EXPECT_EQ(token, "outer");
    GA_Push_Buffer("inner");
    GA_Next_Token(token);
    EXPECT_EQ(token, "inner");
    GA_Pop_Buffer();
    GA_Next_Token(token);
    EXPECT_EQ(token, "x");
    GA_Rewind();
    GA_Next_Token(token);
    EXPECT_EQ(token, "outer");
}

TEST_F(GetargsTest, BufferStackLimits) {
    std::string full = Fatal_Text([](GetargsTest*) {
        for (int k = 0; k < 4; ++k) GA_Push_Buffer("x");
        GA_Push_Buffer("fifth");
    });
    EXPECT_EQ(full, "\n\nFATAL ARGUMENT ERROR 6: Maximum depth in buffer stack reached\n");
    GA_Init(1, nullptr);
    size_t      before = capture.Text().size();
    EXPECT_THROW(GA_Pop_Buffer(), SYS_Exit_Request);
    EXPECT_EQ(capture.Text().substr(before), "\n\nFATAL ARGUMENT ERROR 7: Buffer stack is empty\n");
}

TEST_F(GetargsTest, HandlerTitlesAndUnknownCodes) {
    SYS_Warning(0x5008);
    SYS_Message(0x5005, "-q");
    SYS_Error(0x5009, "X");
    EXPECT_EQ(capture.Text(), "\n\nARGUMENT WARNING 8: Argument too long\n"
                              "\n\nARGUMENT MESSAGE 5: Unknown option specified: -q\n"
                              "\n\nARGUMENT ERROR 9: Unexpected argument for control: X\n");
    try {
        SYS_Error(0x500B);
        ADD_FAILURE() << "an unknown code must end the run";
    } catch (const SYS_Exit_Request& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_NE(capture.Text().find("\n\nINTERNAL ERROR: Unknown error code 11 in argument handler\n"), std::string::npos);
}

TEST_F(GetargsTest, PrescanRunsTheFirstCaseItemOnly) {
    Init({"-tc", "a.obj", "TO", "x", "PRINT(CS)", "NOCS", "CASE"});
    GA_Prescan_Case(test_options, test_controls, 20);
    // a CASE word inside a list is a name, not the control
    EXPECT_EQ(calls, (std::vector<Call>{{0x8014, ""}}));
    std::string token;
    GA_Next_Token(token);
    EXPECT_EQ(token, "CASE");
    // a sign inside a list is no option
    calls.clear();
    Init({"ROM(-20H)", "CS"});
    GA_Prescan_Case(test_options, test_controls, 20);
    EXPECT_EQ(calls, (std::vector<Call>{{20, ""}}));
    // the option form, negated
    calls.clear();
    Init({"-case-"});
    GA_Prescan_Case(test_options, test_controls, 20);
    EXPECT_EQ(calls, (std::vector<Call>{{0x8014, ""}}));
    // every dash word must be a known option, even after the file list
    std::string text = Fatal_Text([](GetargsTest* t) {
        t->Init({"a.obj", "-zz", "CASE"});
        GA_Prescan_Case(test_options, test_controls, 20);
    });
    EXPECT_NE(text.find("Unknown option specified: -zz"), std::string::npos);
}
}  // namespace
