// getargs.cpp: level 0 of the buffer stack holds the invocation text; pushed levels hold argument
// texts that handlers look into. Tabs separate arguments, blanks belong to tokens: a file name with
// blanks that came as one process argument stays one token.
#include "invocation/getargs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "driver/msg.h"
#include "invocation/dep.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
enum : uint16_t {
    GA_END_OF_ARGUMENT = 0x5000,
    GA_CANNOT_NEGATE = 0x5001,
    GA_CONTROL_SYNTAX = 0x5002,
    GA_ARGUMENT_EXPECTED = 0x5003,
    GA_OPTION_SYNTAX = 0x5004,
    GA_UNKNOWN_OPTION = 0x5005,
    GA_STACK_FULL = 0x5006,
    GA_STACK_EMPTY = 0x5007,
    GA_TOO_LONG = 0x5008,
    GA_UNEXPECTED_ARGUMENT = 0x5009,
    GA_INTERNAL = 0x500A,
};

const SYS_Msg_Entry ga_messages[] = {
    {0x5000, "Unexpected end of argument: %s"},
    {0x5001, "Control or option cannot be negated: %s"},
    {0x5002, "Syntax error in control: %s%c"},
    {0x5003, "Argument expected for control or option: %s"},
    {0x5004, "Syntax error in option: %s%c"},
    {0x5005, "Unknown option specified: %s"},
    {0x5006, "Maximum depth in buffer stack reached"},
    {0x5007, "Buffer stack is empty"},
    {0x5008, "Argument too long"},
    {0x5009, "Unexpected argument for control: %s"},
    {0x500A, "Unexpected internal error: %s, %d, %s"},
    {SYS_TABLE_END, nullptr},
};

constexpr int    LEVELS = 5;
constexpr size_t TEXT_STEP = 512;
constexpr size_t TOKEN_ROOM = 128;
// No word of an invocation comes near this: a longer one is no name any table should hold.
constexpr size_t WORD_LIMIT = 4096;
// A command file longer than this is no invocation (an endless source, a wrong file).
constexpr size_t COMMAND_FILE_LIMIT = size_t{256} << 20;
constexpr size_t READ_PIECE = 64 * 1024;

struct GA_Level {
    std::string text;
    size_t      pos = 0;
    int         depth = 0;
    char        last = ' ';  // the last delimiter; 0 once the end was seen
};

// Where the last token read began, so that GA_Unget of that very token restores the scan exactly
// (a quoted run cannot be found again by walking back over the text).
struct GA_Mark {
    bool        valid = false;
    int         level = 0;
    size_t      pos = 0;
    int         depth = 0;
    char        last = ' ';
    std::string token;
};

struct GA_State {
    GA_Level    levels[LEVELS];
    int         level = 0;
    std::string keyword;  // the last item's token, for messages
    GA_Mark     mark;
    bool        quoted = false;  // the last token read held a quoted run
    std::vector<std::string> command_files;  // the run must not write over them
};
GA_State ga;

GA_Level& Cur() { return ga.levels[ga.level]; }

const SYS_Titles ga_titles = {"FATAL ARGUMENT ERROR", "ARGUMENT ERROR", "ARGUMENT WARNING", "ARGUMENT MESSAGE"};

bool Is_White(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text grows by at least a step and at most doubles: a command file listing ten thousand
// inputs must not be copied once per step. The longest command file fits without a last doubling.
void Grow(std::string& text) {
    size_t           room = text.capacity() + std::max(TEXT_STEP, text.capacity());
    constexpr size_t longest = COMMAND_FILE_LIMIT + 64 * 1024;
    if (text.capacity() < longest && room > longest) room = longest;
    MEM_Reserve(text, room);
}

void Append(std::string& text, char c) {
    if (text.size() == text.capacity()) Grow(text);
    text += c;
}

void Append(std::string& text, const char* more, size_t n) {
    while (text.capacity() - text.size() < n) Grow(text);
    text.append(more, n);
}

void Append(std::string& text, const std::string& more) { Append(text, more.data(), more.size()); }

// Blanks outside double quotes separate arguments; the quotes themselves go.
std::string Blanks_To_Tabs(const char* arg) {
    std::string out;
    bool        quoted = false;
    for (const char* p = arg; *p != '\0'; ++p) {
        if (*p == '"') quoted = !quoted;
        else out += (*p == ' ' && !quoted) ? '\t' : *p;
    }
    return out;
}

// An argument that closes a list ("a.obj(M1, M2)" as one shell word) is split at its blanks,
// unless another list opens after its first ')'.
bool Closes_A_List(const char* arg) {
    const char* close = strchr(arg, ')');
    return close != nullptr && strchr(close, '(') == nullptr;
}

// What reading a command file has to remember from one character to the next.
struct Command_Reader {
    bool   quoted = false, skipping = false, line_start = true;
    size_t start = 0;  // where the file's text begins in the invocation text
};

// A NUL byte ends no name: it would cut one short, so the run ends naming the word it is in (the
// text of the file since its last separator).
[[noreturn]] void Nul_In_Command_File(const std::string& text, const Command_Reader& r) {
    size_t tab = text.find_last_of('\t');
    size_t word = tab == std::string::npos || tab < r.start ? r.start : tab + 1;
    if (text.size() - word > WORD_LIMIT) SYS_Fatal(GA_TOO_LONG);
    SYS_Fatal(GA_END_OF_ARGUMENT, text.substr(word));
}

void Command_Char(std::string& text, Command_Reader& r, char c) {
    if (c == '\0') Nul_In_Command_File(text, r);
    if (c == '\n') {
        Append(text, '\t');
        r.skipping = false;
        r.line_start = true;
        return;
    }
    if (c == '\r' || c == '\f' || r.skipping) return;
    bool first = r.line_start;
    r.line_start = false;
    if ((first && (c == '#' || c == '!')) || c == '&') {
        r.skipping = true;  // comment, continuation
    } else if (c == '"') {
        r.quoted = !r.quoted;
    } else {
        Append(text, (c == ' ' && !r.quoted) ? '\t' : c);
    }
}

// A character that is taken as it is, inside a line (a first character may start a comment).
bool Plain_Char(char c, bool quoted) {
    return c != '\0' && c != '\n' && c != '\r' && c != '\f' && c != '"' && c != '&' && (quoted || c != ' ');
}

// Most of a big command file is names: a run of plain characters is taken in one step.
size_t Plain_Run(const char* piece, size_t k, size_t n, const Command_Reader& r) {
    if (r.skipping || r.line_start) return k;
    while (k < n && Plain_Char(piece[k], r.quoted)) ++k;
    return k;
}

void Read_Command_File(std::string& text, const char* name) {
    ga.command_files.push_back(name);
    FILE*          f = IOM_Open_Read(name);
    Command_Reader r;
    r.start = text.size();
    char   piece[READ_PIECE];
    size_t total = 0;
    while (size_t n = fread(piece, 1, sizeof piece, f)) {
        total += n;
        if (total > COMMAND_FILE_LIMIT) SYS_Fatal(MSG_F230);
        for (size_t k = 0; k < n;) {
            size_t end = Plain_Run(piece, k, n, r);
            if (end > k) Append(text, piece + k, end - k);
            else Command_Char(text, r, piece[end++]);
            k = end;
        }
    }
    if (ferror(f)) {
        int number = errno != 0 ? errno : EIO;
        IOM_Close(f);
        SYS_Fatal(static_cast<uint16_t>(number & 0x0FFF), name);
    }
    IOM_Close(f);
    DEP_Note_Command_File(name);
}

// One process argument; false when the rest of the arguments are to be ignored.
bool Add_Argument(std::string& text, int& k, int argc, char** argv) {
    const char* arg = argv[k];
    Append(text, '\t');
    if (strcmp(arg, "&") == 0 || strcmp(arg, "@") == 0) {
        Read_Command_File(text, "stdin");
        return false;
    }
    if (strcmp(arg, "-f") == 0 && k + 1 < argc && argv[k + 1][0] != '\0') {
        Read_Command_File(text, argv[++k]);
        return true;
    }
    if (strncmp(arg, "-f", 2) == 0) {
        const char* rest = arg + 2;
        if (*rest == ' ') ++rest;
        if (*rest == '\0') SYS_Fatal(GA_ARGUMENT_EXPECTED, "-f");
        std::string words = Blanks_To_Tabs(rest);
        size_t      tab = words.find('\t');
        Read_Command_File(text, words.substr(0, tab).c_str());
        if (tab != std::string::npos) Append(text, words.substr(tab));
        return true;
    }
    // an empty word stays a word (a quoted empty run): after "TO" it names no file
    if (arg[0] == '\0') Append(text, "\"\"");
    else Append(text, Closes_A_List(arg) ? Blanks_To_Tabs(arg) : std::string(arg));
    return true;
}

bool Amp_Skippable(const GA_Level& b) {
    return b.text[b.pos] == '&' && (b.pos + 1 >= b.text.size() || b.text[b.pos + 1] == ' ');
}

// A comma or a parenthesis at the scan position ends a token: it is passed, and a parenthesis
// changes the depth.
bool Take_Separator(GA_Level& b, char c) {
    if (c != ',' && c != '(' && c != ')') return false;
    ++b.pos;
    b.depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    return true;
}

// After a tab ended a token: the next separator, if any, is the delimiter.
char Delimiter_After_Tab(GA_Level& b) {
    while (b.pos < b.text.size() && ((Is_White(b.text[b.pos]) && b.text[b.pos] != ' ') || Amp_Skippable(b))) ++b.pos;
    if (b.pos >= b.text.size()) return 0;
    char c = b.text[b.pos];
    return Take_Separator(b, c) ? c : ' ';
}

void Take(std::string& token, char c) {
    if (token.size() == WORD_LIMIT) SYS_Fatal(GA_TOO_LONG);
    token += c;
}

void Read_Quoted(GA_Level& b, std::string& token) {
    char quote = b.text[b.pos++];
    ga.quoted = true;
    for (;;) {
        if (b.pos >= b.text.size()) SYS_Fatal(GA_END_OF_ARGUMENT, token);
        char c = b.text[b.pos];
        if (c == quote && b.text[b.pos - 1] != '\\') {
            ++b.pos;
            return;
        }
        Take(token, c);
        ++b.pos;
    }
}

// The characters of one token; returns its delimiter (0 at the end of the text).
char Scan_Token(GA_Level& b, std::string& token) {
    for (;;) {
        if (b.pos >= b.text.size()) return 0;
        char c = b.text[b.pos];
        if (Take_Separator(b, c)) return c;
        if (c == '"' || c == '\'') {
            Read_Quoted(b, token);
        } else if (Amp_Skippable(b)) {
            ++b.pos;
        } else if (Is_White(c) && c != ' ') {
            ++b.pos;
            return Delimiter_After_Tab(b);
        } else {
            Take(token, c);
            ++b.pos;
        }
    }
}

// The argument of an option whose name n has matched the candidate (the token without its dash
// and without a trailing negation dash).
std::string Read_Option_Argument(const GA_Option& row, const std::string& candidate) {
    size_t n = strlen(row.name);
    if (candidate.size() > n) {
        size_t from = n;
        if (candidate[from] == '=' || candidate[from] == ':') ++from;
        return candidate.substr(from);
    }
    std::string token;
    char        d = GA_Next_Token(token);
    if (!token.empty() && token[0] == '-') {
        if (row.arg_kind != GA_ARG_OPTIONAL) SYS_Fatal(GA_ARGUMENT_EXPECTED, row.name);
        GA_Unget(token);
        return "";
    }
    std::string argument = token;
    while (d != ' ') {
        if (d == 0) SYS_Fatal(GA_END_OF_ARGUMENT, argument);
        argument += d;
        d = GA_Next_Token(token);
        argument += token;
    }
    return argument;
}

const GA_Option* Find_Option(const GA_Option* options, const std::string& candidate) {
    for (const GA_Option* row = options; row->name != nullptr; ++row)
        if (candidate.compare(0, strlen(row->name), row->name) == 0) return row;
    return nullptr;
}

// ASCII case folding, as strcasecmp does it in the program's (the C) locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every word of the invocation (every input name too) is tried against the table: a row whose
// first letter differs is passed over without comparing the rest.
const GA_Control* Find_Control(const GA_Control* controls, const std::string& word) {
    char first = Lower(word[0]);
    for (const GA_Control* row = controls; row->name != nullptr; ++row) {
        if (Lower(row->name[0]) == first && strcasecmp(word.c_str(), row->name) == 0) return row;
        if (row->abbrev != nullptr && Lower(row->abbrev[0]) == first && strcasecmp(word.c_str(), row->abbrev) == 0)
            return row;
    }
    return nullptr;
}

// Splits "-name" into the candidate and the negation flag.
std::string Option_Candidate(const std::string& token, bool* negated) {
    std::string candidate = token.substr(1);
    *negated = !candidate.empty() && candidate.back() == '-';
    if (*negated) candidate.pop_back();
    return candidate;
}

uint16_t Option_Item(const GA_Option* options, const std::string& token, char d, std::string& argument) {
    bool        negated = false;
    std::string candidate = Option_Candidate(token, &negated);
    const GA_Option* row = Find_Option(options, candidate);
    if (row == nullptr) SYS_Fatal(GA_UNKNOWN_OPTION, token);
    if (d != ' ') SYS_Fatal(GA_OPTION_SYNTAX, token, d);
    // a name that cannot be negated, its argument written onto it: the '-' ends the argument
    // ("--dependency-file=deps-", "-oout-")
    if (negated && !row->negatable && row->arg_kind != GA_ARG_NONE && candidate.size() > strlen(row->name)) {
        negated = false;
        candidate += '-';
    }
    if (negated && !row->negatable) SYS_Fatal(GA_CANNOT_NEGATE, token);
    argument = row->arg_kind != GA_ARG_NONE ? Read_Option_Argument(*row, candidate) : "";
    uint16_t code = static_cast<uint16_t>(row->id | (negated ? GA_NEGATED : 0));
    if (row->handler != nullptr) row->handler(code, argument.c_str());
    return code;
}

// Null when the token is no control: it is then a plain word, "NO" included.
const GA_Control* Control_Of(const GA_Control* controls, const std::string& token, bool* negated) {
    *negated = token.size() >= 2 && strncasecmp(token.c_str(), "no", 2) == 0;
    return Find_Control(controls, *negated ? token.substr(2) : token);
}

uint16_t Control_Item(const GA_Control* row, bool negated, const std::string& token, char d, std::string& argument) {
    if (d != ' ' && d != '(') SYS_Fatal(GA_CONTROL_SYNTAX, token, d);
    if (negated && !row->negatable) SYS_Fatal(GA_CANNOT_NEGATE, token);
    uint16_t code = static_cast<uint16_t>(row->id | (negated ? GA_NEGATED : 0));
    argument.clear();
    if (d == '(') {
        if (row->arg_kind == GA_ARG_NONE) SYS_Fatal(GA_UNEXPECTED_ARGUMENT, token);
        if (GA_Read_List(argument)) code |= GA_NESTED;
    } else if (row->arg_kind == GA_ARG_REQUIRED && !negated) {
        SYS_Fatal(GA_ARGUMENT_EXPECTED, token);
    }
    if (row->handler != nullptr) row->handler(code, argument.c_str());
    return code;
}

uint16_t Plain_Word(const std::string& token, char d, std::string& argument) {
    argument = token;
    if (d == ')') SYS_Fatal(GA_ARGUMENT_EXPECTED, token);
    if (d != '(') return GA_PLAIN_WORD;
    std::string list;
    GA_Read_List(list);
    argument += "(" + list + ")";
    return GA_PLAIN_WORD | GA_NESTED;
}
}  // namespace

bool GA_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    return SYS_Library_Message(stream, code, msg_class, args, nargs, ga_messages, ga_titles,
                               "\n\nINTERNAL ERROR: Unknown error code %d in argument handler\n");
}

void GA_Initialize() { ga = GA_State{}; }

void GA_Init(int argc, char** argv) {
    SYS_Set_Handler(0x5000, GA_Handler);
    GA_Initialize();
    std::string& text = ga.levels[0].text;
    text.reserve(TEXT_STEP);
    for (int k = 1; k < argc; ++k)
        if (!Add_Argument(text, k, argc, argv)) break;
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

char GA_Next_Token(std::string& token) {
    GA_Level& b = Cur();
    token.clear();
    token.reserve(TOKEN_ROOM);
    if (b.last == 0 || b.pos >= b.text.size()) {
        b.last = 0;
        ga.mark.valid = false;
        return 0;
    }
    ga.mark = GA_Mark{true, ga.level, b.pos, b.depth, b.last, ""};
    ga.quoted = false;
    while (b.pos < b.text.size() && (Is_White(b.text[b.pos]) || Amp_Skippable(b))) ++b.pos;
    char d = Scan_Token(b, token);
    ga.mark.token = token;
    b.last = d;
    return d == 0 ? ' ' : d;
}

void GA_Unget(const std::string& token) {
    GA_Level& b = Cur();
    if (ga.mark.valid && ga.mark.level == ga.level && ga.mark.token == token) {
        b.pos = ga.mark.pos;
        b.depth = ga.mark.depth;
        b.last = ga.mark.last;
        ga.mark.valid = false;
        return;
    }
    if (b.pos > 0 && b.text[b.pos - 1] == '(' && b.depth > 0) --b.depth;
    while (b.pos > 0 && Is_White(b.text[b.pos - 1])) --b.pos;
    for (size_t left = token.size(); left > 0 && b.pos > 0;) {
        --b.pos;
        if (b.text[b.pos] == token[left - 1]) --left;
    }
    if (b.text.compare(b.pos, token.size(), token) != 0) SYS_Fatal(GA_INTERNAL, "getargs", __LINE__, token);
    b.last = b.pos > 0 ? b.text[b.pos - 1] : ' ';
}

// Empty words stand between separators ("PW(80),", "A.OBJ,,PW(80)"): no item is read from them.
char GA_Next_Word(std::string& token) {
    char d;
    do d = GA_Next_Token(token);
    while (token.empty() && (d == ',' || d == ' '));
    return d;
}

uint16_t GA_Next_Item(std::string& argument, const GA_Option* options, const GA_Control* controls) {
    std::string token;
    char        d = GA_Next_Word(token);
    argument.clear();
    if (d == 0) return GA_END;
    ga.keyword = token;
    if (options != nullptr && token[0] == '-') return Option_Item(options, token, d, argument);
    bool negated = false;
    if (controls != nullptr)
        if (const GA_Control* row = Control_Of(controls, token, &negated))
            return Control_Item(row, negated, token, d, argument);
    return Plain_Word(token, d, argument);
}

bool GA_Read_List(std::string& text) {
    GA_Level&   b = Cur();
    bool        nested = false;
    std::string token;
    text.clear();
    while (b.depth > 0) {
        char d = GA_Next_Token(token);
        if (d == 0) SYS_Fatal(GA_END_OF_ARGUMENT, text);
        if (b.depth > 1) nested = true;
        text += token;
        if (b.depth > 0) text += d;
    }
    return nested;
}

void GA_Push_Buffer(const char* text) {
    if (ga.level == LEVELS - 1) SYS_Fatal(GA_STACK_FULL);
    ++ga.level;
    Cur() = GA_Level{};
    Cur().text = text;
}

void GA_Pop_Buffer() {
    if (ga.level == 0) SYS_Fatal(GA_STACK_EMPTY);
    Cur() = GA_Level{};
    --ga.level;
    Cur().depth = 0;
    Cur().last = ' ';
    ga.mark.valid = false;
}

void GA_Rewind() {
    Cur().pos = 0;
    Cur().depth = 0;
    Cur().last = ' ';
    ga.mark.valid = false;
}

void GA_Prescan_Case(const GA_Option* options, const GA_Control* controls, uint16_t case_id) {
    std::string token, argument;
    for (;;) {
        // words inside a list are names and arguments ("PRINT(CS)", "STACKSIZE(-20H)")
        bool outside = Cur().depth <= 0;
        if (GA_Next_Token(token) == 0) return;
        if (!outside) continue;
        bool is_case = false, negated = false;
        if (!token.empty() && token[0] == '-') {
            const GA_Option* row = Find_Option(options, Option_Candidate(token, &negated));
            if (row == nullptr) SYS_Fatal(GA_UNKNOWN_OPTION, token);
            is_case = row->id == case_id;
        } else {
            const GA_Control* row = Control_Of(controls, token, &negated);
            is_case = row != nullptr && row->id == case_id;
        }
        if (is_case) {
            GA_Unget(token);
            GA_Next_Item(argument, options, controls);
            return;
        }
    }
}

const char* GA_Invocation_Text() { return ga.levels[0].text.c_str(); }
int         GA_Command_File_Count() { return static_cast<int>(ga.command_files.size()); }
const char* GA_Command_File(int index) {
    return index >= 0 && index < GA_Command_File_Count() ? ga.command_files[static_cast<size_t>(index)].c_str() : nullptr;
}
const char* GA_Last_Keyword() { return ga.keyword.c_str(); }
bool        GA_Last_Token_Quoted() { return ga.quoted; }
