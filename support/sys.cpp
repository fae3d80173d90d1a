// sys.cpp: the handler registry and the reporters. The registry holds at most 16 types; before the
// program's own system handler is installed, system error numbers go to the default handler.
#include "support/sys.h"

#include <cstring>
#include <string>

namespace {
// SYS_Set_Handler stops the run when a new type would need a row beyond this.
constexpr int MAX_HANDLERS = 16;

// The type holds only the top four bits of a code, as SYS_Set_Handler masks it, so lookups compare
// it with an equally masked code.
struct Row {
    uint16_t    type;
    SYS_Handler handler;
};
// The first used rows are filled and hold distinct types. A null stream stands for stderr, chosen
// at each call of SYS_Message_Stream.
struct SYS_State {
    Row   rows[MAX_HANDLERS] = {};
    int   used = 0;
    void (*exit_handler)() = nullptr;
    FILE* stream = nullptr;
};
SYS_State sys;

const char* Default_Title(unsigned msg_class) {
    switch (msg_class) {
        case SYS_CLASS_FATAL: return "\n\nFATAL SYSTEM ERROR";
        case SYS_CLASS_ERROR: return "\n\nSYSTEM ERROR";
        case SYS_CLASS_WARNING: return "\n\nSYSTEM WARNING";
        default: return "\n\nSYSTEM MESSAGE";
    }
}

// System error numbers before the message machinery is up: in practice only a failure to open
// the null device.
bool Default_System_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    // The low 12 bits are the system's own error number, which strerror turns into text.
    int number = code & 0x0FFF;
    SYS_Print(stream, "%s", Default_Title(msg_class));
    SYS_Print(stream, " %d: %s", number, strerror(number));
    // Only number 2 adds the first argument, and only when that is a non-null string.
    if (number == 2 && nargs > 0 && args[0].kind == UTL_Arg::STR && args[0].s != nullptr)
        SYS_Print(stream, ": %s", args[0].s);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}

// The format must take one integer. The exit handler is not run on this path, since SYS_Exit only
// flushes and throws.
[[noreturn]] void Internal_Stop(const char* format, int value) {
    SYS_Print(SYS_Message_Stream(), format, value);
    fflush(SYS_Message_Stream());
    SYS_Exit(1);
}
}  // namespace

void SYS_Initialize() {
    // The stream outlives the reset, so a redirection made before SYS_Initialize still holds; the
    // rows and the exit handler are dropped.
    FILE* stream = sys.stream;
    sys = SYS_State{};
    sys.stream = stream;
    SYS_Set_Handler(0x0000, Default_System_Handler);
}

void SYS_Set_Handler(uint16_t type, SYS_Handler handler) {
    // Any code of a type can name it: 0x3012 and 0x3000 both give the row 0x3000.
    uint16_t t = type & 0xF000;
    for (int k = 0; k < sys.used; ++k) {
        if (sys.rows[k].type == t) {
            sys.rows[k].handler = handler;
            return;
        }
    }
    // Checked after the search, so a full registry still accepts a new handler for a type it
    // already has.
    if (sys.used == MAX_HANDLERS) Internal_Stop("\n\nINTERNAL ERROR: Maximum of %d error handlers defined\n", MAX_HANDLERS);
    sys.rows[sys.used++] = Row{t, handler};
}

void SYS_Set_Exit_Handler(void (*exit_handler)()) { sys.exit_handler = exit_handler; }

const SYS_Msg_Entry* SYS_Find_Msg(uint16_t code, const SYS_Msg_Entry* table) {
    // The end mark is compared as a full code but entries by their low 12 bits, so the table must
    // end with SYS_TABLE_END or the search runs past it.
    for (const SYS_Msg_Entry* e = table; e->code != SYS_TABLE_END; ++e)
        if ((e->code & 0x0FFF) == (code & 0x0FFF)) return e;
    return nullptr;
}

FILE* SYS_Message_Stream() { return sys.stream != nullptr ? sys.stream : stderr; }
void  SYS_Set_Message_Stream(FILE* stream) { sys.stream = stream; }

void SYS_Exit(int status) {
    fflush(stdout);
    fflush(SYS_Message_Stream());
    // Thrown after both flushes, so buffered output is out before the stack unwinds.
    throw SYS_Exit_Request{status};
}

void SYS_Run_Exit_Handler() {
    if (sys.exit_handler != nullptr) sys.exit_handler();
}

void SYS_Report(unsigned msg_class, uint16_t code, const UTL_Arg* args, int nargs) {
    uint16_t    type = code & 0xF000;
    SYS_Handler handler = nullptr;
    for (int k = 0; k < sys.used; ++k)
        if (sys.rows[k].type == type) handler = sys.rows[k].handler;
    // The type is printed unshifted: code 0x3012 without a handler reports 12288.
    if (handler == nullptr) Internal_Stop("\n\nINTERNAL ERROR: No error handler defined for type %d\n", type);
    // False hands control back to the caller; true runs the exit handler first and then throws.
    if (!handler(SYS_Message_Stream(), code, msg_class, args, nargs)) return;
    SYS_Run_Exit_Handler();
    SYS_Exit(1);
}

void SYS_Fatal_Report(uint16_t code, const UTL_Arg* args, int nargs) {
    SYS_Report(SYS_CLASS_FATAL, code, args, nargs);
    // every handler ends the run on a fatal message; this only guards a handler that does not
    SYS_Run_Exit_Handler();
    SYS_Exit(1);
}

void SYS_Write_Formatted(FILE* stream, const char* format, const UTL_Arg* args, int nargs) {
    std::string text = UTL_Format_String(format, args, nargs);
    fwrite(text.data(), 1, text.size(), stream);
}

const char* SYS_Class_Title(const SYS_Titles& titles, unsigned msg_class) {
    switch (msg_class) {
        case SYS_CLASS_FATAL: return titles.fatal;
        case SYS_CLASS_WARNING: return titles.warning;
        case SYS_CLASS_MESSAGE: return titles.message;
        default: return titles.error;
    }
}

bool SYS_Library_Message(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs,
                         const SYS_Msg_Entry* table, const SYS_Titles& titles, const char* unknown_format) {
    const SYS_Msg_Entry* e = SYS_Find_Msg(code, table);
    if (e == nullptr) {
        // An unknown code ends the run whatever its class, without the exit handler. The format
        // must take one integer.
        SYS_Print(stream, unknown_format, code & 0x0FFF);
        SYS_Exit(1);
    }
    // Code 0x3012 is shown as number 18, without its type bits.
    SYS_Print(stream, "\n\n%s %d: ", SYS_Class_Title(titles, msg_class), code & 0x0FFF);
    SYS_Write_Formatted(stream, e->text, args, nargs);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}
