// sys.h: numbered messages. A reporter hands the 16-bit code to the handler registered for the
// code's type (its top four bits); the handler looks the text up in its own table, writes it and
// says whether the run must end. Ending the run always goes through SYS_Exit, which throws
// SYS_Exit_Request: only the entry point and tests catch it, so nothing else may swallow it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "support/utl.h"

struct SYS_Msg_Entry {
    uint16_t    code;  // full code, type bits included; 0xFFFF ends a table
    const char* text;  // printf-style format of the message's arguments
};
constexpr uint16_t SYS_TABLE_END = 0xFFFF;

enum : unsigned { SYS_CLASS_FATAL = 0, SYS_CLASS_ERROR = 1, SYS_CLASS_WARNING = 2, SYS_CLASS_MESSAGE = 3 };

// A handler writes its message to the stream and returns true when the run must end.
using SYS_Handler = bool (*)(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs);

struct SYS_Exit_Request {
    int status;
};

void SYS_Initialize();                                     // registry: the default system handler only
void SYS_Set_Handler(uint16_t type, SYS_Handler handler);  // replaces an existing row of that type
void SYS_Set_Exit_Handler(void (*exit_handler)());
const SYS_Msg_Entry* SYS_Find_Msg(uint16_t code, const SYS_Msg_Entry* table);  // by the low 12 bits
FILE* SYS_Message_Stream();
void  SYS_Set_Message_Stream(FILE* stream);                // tests capture messages with it
[[noreturn]] void SYS_Exit(int status);                    // ends the run (throws SYS_Exit_Request)
void  SYS_Run_Exit_Handler();

// The reporter behind the four below; returns only when the handler let the run go on.
void SYS_Report(unsigned msg_class, uint16_t code, const UTL_Arg* args, int nargs);
[[noreturn]] void SYS_Fatal_Report(uint16_t code, const UTL_Arg* args, int nargs);

template <class... A>
[[noreturn]] void SYS_Fatal(uint16_t code, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    SYS_Fatal_Report(code, args, static_cast<int>(sizeof...(A)));
}
template <class... A>
void SYS_Error(uint16_t code, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    SYS_Report(SYS_CLASS_ERROR, code, args, static_cast<int>(sizeof...(A)));
}
template <class... A>
void SYS_Warning(uint16_t code, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    SYS_Report(SYS_CLASS_WARNING, code, args, static_cast<int>(sizeof...(A)));
}
template <class... A>
void SYS_Message(uint16_t code, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    SYS_Report(SYS_CLASS_MESSAGE, code, args, static_cast<int>(sizeof...(A)));
}

// The handlers of the support library share one layout: a title by class, the number, the text.
struct SYS_Titles {
    const char* fatal;
    const char* error;
    const char* warning;
    const char* message;
};
const char* SYS_Class_Title(const SYS_Titles& titles, unsigned msg_class);  // other classes: error
// "\n\n<title> <number>: <text formatted with the arguments>\n"; true for class fatal. A code
// missing from the table writes unknown_format with its number and ends the process at once.
bool SYS_Library_Message(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs,
                         const SYS_Msg_Entry* table, const SYS_Titles& titles, const char* unknown_format);

// Writes the formatted text to a stream (embedded NUL characters included).
void SYS_Write_Formatted(FILE* stream, const char* format, const UTL_Arg* args, int nargs);
template <class... A>
void SYS_Print(FILE* stream, const char* format, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    SYS_Write_Formatted(stream, format, args, static_cast<int>(sizeof...(A)));
}
