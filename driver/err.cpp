// err.cpp: the program's message handler and table, the system-error handler, the message
// collection file and the completion line. Every message of the program's own table is also
// written to the collection file, which completion copies into the print file.
#include "driver/err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/kelor.h"
#include "driver/msg.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "print/prt.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
// SYS_Find_Msg gets the table without a length, so the end entry must stay last. The printed
// number is the code's low twelve bits in decimal: 0x9002 shows as 2 and 0x90C9 as 201. A changed
// format must still match the arguments that callers of that code pass.
const SYS_Msg_Entry program_messages[] = {
    {0x9001, "Symbol attribute mismatch: %s, defined in %s(%s), referenced in %s(%s)"},
    {0x9002, "Unresolved external symbol: %s in %s(%s)"},
    {0x9003, "Multiple public definition: %s, in %s(%s) and in %s(%s)"},
    {0x9004, "Reference made to unresolved external: %s in %s(%s), at %s(%04lXh)"},
    {0x9005, "Module name not unique: %s(%s)"},
    {0x9006, "More than one MAIN module: %s(%s)"},
    {0x9007, "Specified stack size too small: %d"},
    {0x9008, "Illegal specified stack size, should be even."},
    {0x9009, "Stack already located, \"STACKSIZE\" ignored."},
    {0x900A, "Data memory overlap: %04lXh-%04lXh"},
    {0x900B, "STACKSIZE parameter is odd (=%d), incremented to make it even."},
    {0x900C, "Specified stack size too large"},
    {0x900D, "Stack already located, \"NOABSSTACK\" ignored."},
    {0x900E, "No MAIN module"},
    {0x9010, "Symbol defined out of segment: %s in %s(%s), at %s(%04lXh)"},
    {0x9011, "Absolute segment does not fit: %s(%s), %s(%04lXh-%04lXh)"},
    {0x9014, "Type definition too complex"},
    {0x9015, "A direct call between two overlaid modules: %s, defined in %s(%s), referenced in %s(%s)"},
    {0x9016, "Too many global registers"},
    {0x9017, "Window size specified too large, ignored"},
    {0x9018, "Module %s does not have the expected segment: %s"},
    {0x9019, "Possible OMF version clash in %s(%s)"},
    {0x901A, "Expression %s in %s(%s) contains unresolved references"},
    {0x901B, "FLOAT truncated to INT"},
    {0x901C, "CODE2HIGH control is disabled for 16-bit models"},
    {0x901D, "Stack already located, user defined stack ignored."},
    {0x901E, "User defined stack size overruled with the \"STACKSIZE\" control."},
    {0x9065, "Code memory overlap: %04lXh-%04lXh"},
    {0x9066, "Erroneous input module: %s(%s)"},
    {0x9067, "Memory overflow: %s in %s(%s)"},
    {0x9069, "Incompatible stack segments: %s(%s)"},
    {0x906E, "No room for relocatable segment in the specified range: %s(%s), %s(%04lXh-%04lXh)"},
    {0x906F, "Instruction operand doesn't meet alignment requirement in %s(%s) at %s(%04lXh)"},
    {0x9070, "Instruction operand out of range in a JUMP/CALL instruction in %s(%s) at %s(%04lXh)"},
    {0x9071, "Instruction operand out of range in %s(%s) at %s(%04lXh)"},
    {0x9073, "Module not compiled for windows: %s(%s)"},
    {0x9074, "Too many global registers"},
    {0x9075, "Illegal forward type reference"},
    {0x9076, "Invalid expression operand."},
    {0x9077, "Invalid floating point expression"},
    {0x9078, "Character string value expected"},
    {0x9079, "Operator \"%s\" can only be used in absolute expression"},
    {0x907A, "Attempt to divide by zero"},
    {0x907B, "Floating point constant underflow"},
    {0x907C, "Floating point constant overflow"},
    {0x907D, "More than one absolute segment definition in module %s: segment %s"},
    {0x907E, "Initialized data was not located"},
    {0x907F, "More than one user defined stack in the input modules."},
    {0x9080, "Circular definition of public symbol: %s"},
    {0x90C9, "Invalid command line syntax: %s"},
    {0x90CA, "Invalid command line, token too long"},
    {0x90CB, "Expected item missing"},
    {0x90CC, "Invalid keyword"},
    {0x90CE, "Invalid constant: %s"},
    {0x90CF, "Invalid module name: %s"},
    {0x90D0, "Invalid file name"},
    {0x90D1, "File used in conflicting contexts: %s"},
    {0x90D2, "I/O error, input file"},
    {0x90D3, "I/O error, output file"},
    {0x90D4, "I/O error, print file"},
    {0x90D5, "Duplicate keyword: %s"},
    {0x90D7, "Checksum error"},
    {0x90D9, "No module to be processed"},
    {0x90DA, "Invalid input object file: %s"},
    {0x90DB, "Not an 8096 object module"},
    {0x90DC, "No object file to be processed"},
    {0x90DD, "Addresses not in ascending order: %lXh-%lXh"},
    {0x90DE, "Address out of range: %lXh"},
    {0x90DF, "Overlap between ROM and RAM ranges"},
    {0x90E0, "The STACK may not be specified there as a module"},
    {0x90E1, "Internal processing error"},
    {0x90E2, "\"PURGE(SEGMENTS)\" and \"NOABSSTACK\" not allowed simultaneously"},
    {0x90E3, "Module used in conflicting contexts: %s(%s)"},
    {0x90E4, "Parameter is not allowed in that context: %s"},
    {0x90E5, "The prefix \"NO\" is not allowed for this control"},
    {0x90E6, "Invocation line too long"},
    {0x90E7, "An ordinary file may not be specified with a module list: %s"},
    {0x90E8, "A library file may not be specified with\"PUBLICSONLY\""},
    {0x90E9, "The specified module does not exist in the specified file: %s(%s)"},
    {0x90EA, "I/O error, ixref file"},
    {0x90EB, "The specified module does not exist: %s"},
    {0x90EC, "Parameter is out of range: %s"},
    {0x90ED, "REGOVERLAY parameter too complex"},
    {0x90F2, "Invalid register range: %04lXh-%04lXh"},
    {0x90F3, "Windowsize specified for default register space"},
    {0x90F4, "Invalid windowsize specified for register space"},
    {0x90F5, "Illegal segment for current model"},
    {0x90F6, "Segment cannot be placed in address range"},
    {0x90F7, "Segment cannot be placed in ROM"},
    {0x90F8, "Segment cannot be placed in RAM"},
    {0x90F9, "Invalid segment name"},
    {0x90FA, "Conflict between MODEL and INST controls"},
    {0x90FB, "Invalid model"},
    {0x90FC, "Segment used in conflicting contexts"},
    {0x90FD, "Segment type incompatible with current model: %s(%s), %s"},
    {0x90FE, "Internal error, please report: %s, %d, %s"},
    {0x9101, "Conflict between selection of OMF96 version."},
    {0x9102, "Invalid OMF96 version requested."},
    {0x9103, "Control %s is obsolete, use %s instead."},
    {0x9104, "Invalid range for STACK: %lXh-%lXh."},
    {0x9105, "Control invalid in current context: %s."},
    {0x9106, "Expression evaluation stack overflow"},
    {0x9107, "Expression evaluation stack underflow"},
    {0x9108, "Cannot swap expressions on evaluation stack"},
    {0x9109, "Control only valid for model NP or NU."},
    {0x910A, "The HEAP may not be specified there as a module."},
    {0x910B, "Invalid SOURCE_DATE_EPOCH: %s"},
    {SYS_TABLE_END, nullptr},
};

// Codes listed here get their own wording; for others the system handler falls back on strerror.
const SYS_Msg_Entry system_messages[] = {
    {0x0002, "No such file or directory: %s"},
    {SYS_TABLE_END, nullptr},
};

constexpr size_t MAX_TEXT = 10276;

// Life of one run's messages. The collection has two parts with separate ends: the stream is
// closed first, while the name lasts until the file has been copied and deleted.
struct ERR_State {
    int32_t warnings = 0;
    int32_t errors = 0;
    FILE*   collection = nullptr;
    // Owned here and released with MEM_Free by ERR_Remove_Message_File. It can be set while
    // collection is null, between closing the file and copying it.
    char*   collection_name = nullptr;
    int     fatal_guard = 0;
    int     system_guard = 0;
};
ERR_State err;

// The message text formatted into its bounded buffer; a longer text is an internal error.
std::string Message_Text(const SYS_Msg_Entry* entry, const UTL_Arg* args, int nargs) {
    // An unknown code has no format to fill in; the handlers test the entry themselves and print
    // another line for it.
    if (entry == nullptr) return std::string();
    std::string text = UTL_Format_String(entry->text, args, nargs);
    if (text.size() > MAX_TEXT) SYS_Fatal(MSG_INTERNAL_ERROR, "err", __LINE__, "KELOR_SYS_error_handler");
    return text;
}

// Writes the same line to the stream and, while it is open, to the collection file.
template <class... A>
void Both(FILE* stream, bool to_stream, const char* format, const A&... a) {
    // The flag silences the stream alone. A warning hidden by a quiet setting still reaches the
    // collection and so the print file.
    if (to_stream) SYS_Print(stream, format, a...);
    if (err.collection != nullptr) SYS_Print(err.collection, format, a...);
}

bool Quiet_Warnings() { return INV_Settings().QUIET || INV_Settings().QUIETWARNS; }
}  // namespace

// Formats the text, then acts by class. It returns true for a fatal message and for a class it
// does not know, false after errors, warnings and plain messages. Lines go out through Both, so
// the stream and the collection show the same wording.
bool KELOR_SYS_error_handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    const SYS_Msg_Entry* entry = SYS_Find_Msg(code, program_messages);
    std::string          text = Message_Text(entry, args, nargs);
    // Drops the leading 9 that selects this handler and leaves the number shown to the user.
    int                  number = code & 0x0FFF;
    switch (msg_class) {
        case SYS_CLASS_FATAL:
            // Removing the message file can itself run into trouble. A second fatal message raised
            // meanwhile finds the guard set and returns at once, instead of printing and cleaning
            // up again.
            if (err.fatal_guard == 0) {
                ++err.fatal_guard;
                if (entry != nullptr) Both(stream, true, "\n\nFATAL %s ERROR %d: %s\n", KELOR_PROGRAM_NAME, number, text);
                else Both(stream, true, "\n\nFATAL %s ERROR: Unknown error code: %d\n", KELOR_PROGRAM_NAME, number);
                // Comes after the message is written, because it closes and deletes the
                // collection. After a fatal error there is nothing left for completion to copy.
                ERR_Remove_Message_File();
                --err.fatal_guard;
            }
            return true;
        case SYS_CLASS_ERROR:
            // Counted before the entry is looked at, so an unknown code also adds to the
            // completion line and makes the exit status 1.
            ++err.errors;
            if (entry != nullptr) Both(stream, true, "ERROR %d: %s\n", number, text);
            else Both(stream, true, "ERROR: Unknown error code: %d\n", number);
            return false;
        case SYS_CLASS_WARNING:
            // Counted even when the quiet settings keep it off the stream, since the WARNING
            // setting lets the count decide the exit status.
            ++err.warnings;
            if (entry != nullptr) Both(stream, !Quiet_Warnings(), "WARNING %d: %s\n", number, text);
            else Both(stream, !Quiet_Warnings(), "WARNING: Unknown error code: %d\n", number);
            return false;
        case SYS_CLASS_MESSAGE:
            // Obeys the quiet settings as a warning does, but touches no counter, so it has no
            // effect on the exit status.
            if (entry != nullptr) Both(stream, !Quiet_Warnings(), "MESSAGE %d: %s\n", number, text);
            else Both(stream, !Quiet_Warnings(), "MESSAGE: Unknown error code: %d\n", number);
            return false;
        default:
            // An unknown class prints nothing, but it is answered like a fatal one: the collection
            // goes and the result is true.
            ERR_Remove_Message_File();
            return true;
    }
}

// Handles codes registered under 0x0000, whose low twelve bits are taken as a system error number.
// It writes to the stream alone and not to the collection, which it deletes right after.
bool KELOR_SYS_system_handler(FILE* stream, uint16_t code, unsigned, const UTL_Arg* args, int nargs) {
    // A system error raised while this one is being reported, for instance by the clean-up below,
    // returns here and so cannot recurse.
    if (err.system_guard != 0) return true;
    ++err.system_guard;
    const SYS_Msg_Entry* entry = SYS_Find_Msg(code, system_messages);
    int                  number = code & 0x0FFF;
    if (entry != nullptr) {
        std::string text = Message_Text(entry, args, nargs);
        SYS_Print(stream, "\n\nFATAL %s ERROR %d: %s\n", KELOR_PROGRAM_NAME, number, text);
    } else {
        // Code 0x000D, for example, is not in the table and prints number 13 with the system's own
        // text for it.
        SYS_Print(stream, "\n\nFATAL %s SYSTEM ERROR %d: %s\n", KELOR_PROGRAM_NAME, number, strerror(number));
    }
    ERR_Remove_Message_File();
    --err.system_guard;
    return true;
}

// The old message file is removed before the state is replaced, because the reset would lose the
// stream and the name needed to close and delete it. On a first call both are null and the removal
// does nothing.
void ERR_Initialize() {
    ERR_Remove_Message_File();
    err = ERR_State{};
    SYS_Set_Handler(0x0000, KELOR_SYS_system_handler);
    SYS_Set_Handler(0x9000, KELOR_SYS_error_handler);
}

// Any earlier collection is dropped first, so one file at most is held. Messages issued before
// this call are not collected, as Both skips a null stream.
void ERR_Open_Collection() {
    ERR_Remove_Message_File();
    // May be null when the variable is not set; it is passed on as it is.
    const char* tmpdir = getenv("TMPDIR");
    // The first two letters of the program name and a terminator, which fills the array exactly.
    char        prefix[3] = {KELOR_PROGRAM_NAME_LOWER[0], KELOR_PROGRAM_NAME_LOWER[1], '\0'};
    err.collection = IOM_Create_Temp(tmpdir, prefix, ".err", &err.collection_name);
}

// Can be called at any time and repeatedly. Each pointer is cleared before the call that acts on
// its old value, so a message raised in between cannot write to a stream being closed, and a
// nested call finds nothing to release twice. The two parts are tested separately because
// ERR_Conclude closes the stream but leaves the name.
void ERR_Remove_Message_File() {
    if (err.collection != nullptr) {
        FILE* f = err.collection;
        err.collection = nullptr;
        IOM_Discard(f);  // deleted next: a failure to write it no longer matters
    }
    if (err.collection_name != nullptr) {
        char* name = err.collection_name;
        err.collection_name = nullptr;
        // The name is needed to delete the file, so its memory is released afterwards.
        remove(name);
        MEM_Free(name);
    }
}

// Null while no collection exists. The pointer is invalid once ERR_Remove_Message_File has run, so
// it should not be kept.
const char* ERR_Message_File_Name() { return err.collection_name; }
int32_t     ERR_Warning_Count() { return err.warnings; }
int32_t     ERR_Error_Count() { return err.errors; }

namespace {
// Without a collection, or when it cannot be reopened, the print file just goes without the
// messages.
void Copy_Collection_Into_Print_File() {
    if (err.collection_name == nullptr) return;
    FILE* f = fopen(err.collection_name, "r");
    if (f == nullptr) return;
    // Held as an int so that EOF stays distinct from every character, a byte of 0xFF included.
    for (int c = getc(f); c != EOF; c = getc(f)) {
        // Line ends go through the print module's own call instead of being put as a character.
        if (c == '\n') PRT_New_Line();
        else PRT_Put_Char(static_cast<char>(c));
    }
    fclose(f);
}
}  // namespace

// Ends the run's messages in a fixed order: close the collection, copy it into the print file,
// delete it, write the completion line and settle the exit status.
void ERR_Conclude() {
    if (err.collection != nullptr) {
        FILE* f = err.collection;
        // Cleared before closing, so a message raised by a failing close no longer goes to this
        // stream. Closing must precede the copy, or text still in the stream's buffer would be
        // missing from it.
        err.collection = nullptr;
        IOM_Close(f);
    }
    // Set ahead of the copy so that it governs the copied message lines.
    PRT_Set_Wrap(true, 14, ' ');
    for (int k = 0; k < 3; ++k) PRT_New_Line();
    Copy_Collection_Into_Print_File();
    ERR_Remove_Message_File();
    // QUIET drops the completion line only; the messages above are copied all the same.
    if (!INV_Settings().QUIET) {
        PRT_printf("\n");
        // The line is echoed to standard output unless the print file is the console and is not
        // suppressed, where it appears already and would be shown twice.
        if (PRT_Is_Suppressed() || !FIL_Print_Is_Console()) PRT_Set_Echo(stdout);
        PRT_printf("%s COMPLETED, %3d WARNING(S), %3d ERROR(S)\n", KELOR_PROGRAM_NAME, err.warnings, err.errors);
    }
    PRT_Clear_Echo();
    // Any error sets status 1, while warnings do so only under the WARNING setting: no errors and
    // three warnings leave the status alone without it. QUIET plays no part here.
    if (err.errors > 0 || (INV_Settings().WARNING && err.warnings > 0)) KELOR_Set_Exit_Status(1);
}
