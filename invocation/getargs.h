// getargs.h: the argument reader. The process arguments and command files become one invocation
// text (arguments separated by tabs) that is read back as tokens and items; options and controls
// are recognised from the caller's tables and their handlers run before the item is returned.
// Handlers that look inside an argument push it as a scan buffer of its own (five levels). No token
// is longer than 4096 bytes (fatal 0x5008), no command file longer than 256 MiB (fatal 230), and
// a NUL byte in a command file is fatal 0x5000.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/utl.h"

// A keyword's handler: (item code, argument) -> the id it handled (the reader ignores it).
using GA_Item_Handler = uint16_t (*)(uint16_t item, const char* argument);

enum : uint8_t { GA_ARG_NONE = 0, GA_ARG_OPTIONAL = 1, GA_ARG_REQUIRED = 2 };

struct GA_Option {
    const char* name;  // without the dash, matched case-sensitively as a prefix; null ends the table
    uint16_t    id;
    uint8_t     arg_kind;
    bool        negatable;
    GA_Item_Handler handler;
};

struct GA_Control {
    const char* name;    // null ends the table
    const char* abbrev;  // null: none
    uint16_t    id;
    uint8_t     arg_kind;
    bool        negatable;
    GA_Item_Handler handler;
};

constexpr uint16_t GA_ID_MASK = 0x3FFF;
constexpr uint16_t GA_PLAIN_WORD = 0x3FFE;
constexpr uint16_t GA_END = 0x3FFF;
constexpr uint16_t GA_NESTED = 0x4000;   // nested argument, or a word followed by a list
constexpr uint16_t GA_NEGATED = 0x8000;

// The message handler of type 0x5000 ("FATAL ARGUMENT ERROR" ...), registered by GA_Init.
bool GA_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs);

void        GA_Initialize();                    // an empty text, no pushed buffer
void        GA_Init(int argc, char** argv);
char        GA_Next_Token(std::string& token);  // the delimiter: ',' '(' ')' ' ' or 0
char        GA_Next_Word(std::string& token);   // the same past the empty words between separators
void        GA_Unget(const std::string& token);
uint16_t    GA_Next_Item(std::string& argument, const GA_Option* options, const GA_Control* controls);
bool        GA_Read_List(std::string& text);    // true when the argument held a nested list
void        GA_Push_Buffer(const char* text);
void        GA_Pop_Buffer();
void        GA_Rewind();
const char* GA_Invocation_Text();
int         GA_Command_File_Count();            // the command files read, standard input included
const char* GA_Command_File(int index);         // its name as given
const char* GA_Last_Keyword();                  // the last item's keyword as read
bool        GA_Last_Token_Quoted();             // it held a quoted run ("" on the command line is one)
// Checks every dash token against the options and runs the first CASE control or option found,
// so that the case rule is known before any name is read. Leaves the scan wherever it stopped.
void        GA_Prescan_Case(const GA_Option* options, const GA_Control* controls, uint16_t case_id);
