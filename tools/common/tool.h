// tool.h: what the object tools share around their work: one command-line convention (--help and
// --version on standard output with status 0; status 2 for a usage error, 1 for a failure, 0 for
// success), the services of the reader started as in the linker, the test that a file is OMF-96 at
// all, and files written whole or not at all.
#pragma once
#include <cstdint>
#include <string>

enum { TOOL_OK = 0, TOOL_FAILED = 1, TOOL_USAGE = 2 };

// What a tool tells the helper about itself; the texts are the tool's own.
struct TOOL_Info {
    const char* name;   // "kelor-dump": the program name of every message
    const char* usage;  // the usage lines, the first shown by --help
    const char* help;   // what --help shows after them (options, where the README says more)
};
using TOOL_Work = int (*)(int argc, char** argv);

// The whole run of a tool: --help or --version among the arguments answer alone; otherwise the
// services start and work runs; a fatal message of a lower layer gives status 1.
int  TOOL_Main(const TOOL_Info& info, TOOL_Work work, int argc, char** argv);
int  TOOL_Usage_Error(const std::string& why);  // "NAME: why", the hint to --help; TOOL_USAGE
int  TOOL_Failure(const std::string& why);      // "NAME: why" on standard error; TOOL_FAILED
void TOOL_Warning(const std::string& why);      // "NAME: warning: why" on standard error

void TOOL_Start();                                   // messages, files, memory, OMF-96 reader
int  TOOL_Run(int (*work)(int argc, char** argv), int argc, char** argv);  // status 1 after a fatal
bool TOOL_Read_Text(const char* name, std::string* text);  // a text file read whole ("-": stdin)

// False with the reason ("not an OMF-96 object or library: first record ...") when the file's
// first record is no OMF-96 record: it is empty or too short for one, its first byte is no record
// type, or the record runs past the end of the file. Devices (standard input) are not tested; a
// file that cannot be opened is left to the reader's own message.
bool TOOL_Is_Omf96(const char* name, std::string* why);

// Writes bytes to a new file beside NAME (created exclusively) and renames it into place, so
// NAME is either what it was or the new bytes, never a part of them, and a link NAME is replaced
// rather than written through. An existing NAME keeps its permissions. False with the reason.
bool TOOL_Write_Replacing(const std::string& name, const std::string& bytes, std::string* why);

// A number of an option in the linker's syntax (2000H, 0FFH, 1024); 0x2000 is read as 2000H.
bool TOOL_Number(const std::string& text, uint32_t* value);

// True when both names are one existing file of the host (the same device and inode).
bool TOOL_Same_Host_File(const std::string& a, const std::string& b);

// The last extension of a host file name, its dot included and lower-cased (".hex" of "A.B/x.HEX");
// "" when the part after the last '/' has no dot.
std::string TOOL_Lower_Extension(const std::string& name);
// The name without its last extension, as written; the whole name when it has none.
std::string TOOL_Stem(const std::string& name);
