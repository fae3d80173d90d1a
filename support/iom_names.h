// iom_names.h: what the file layer's streams (iom.cpp) ask of its names (iom_names.cpp): the host
// path of a name, a name read found ignoring case, and the facts kept about names while listings
// are kept. Only the file layer includes it.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

// The codes of the file layer's own messages (the handler's table is in iom.cpp).
enum : uint16_t {
    IOM_EOF = 0x1000,
    IOM_WRITE_STDIN = 0x1001,
    IOM_READ_STDOUT = 0x1002,
    IOM_NAME_TOO_LONG = 0x1003,
    IOM_BAD_NAME = 0x1004,
    IOM_READ_NULL = 0x1005,
};
[[noreturn]] void IOM_System_Fatal(int number, const char* name);  // the system's error, naming the file

void IOM_Reset_Names();  // nothing kept, listings not kept
// The host path of an ordinary file name: checked (fatal 4 otherwise), absolute, mapped. It
// follows from the name and the current folder alone, so while listings are kept it is worked out
// once per name (every input name is asked for several times).
std::string IOM_Host_Path(const char* name);
// The host path of a name read, found ignoring case when it does not exist as written: while
// listings are kept, one lookup of the name stands for the mapping and the resolution.
std::string IOM_Resolved_Host(const char* name);
bool        IOM_Exists_Exactly(const std::string& path);  // something is there as spelt (a link counts)
// Whether a name read exists (work_host null), or the work file at work_host: opening it for
// reading is the test; while listings are kept the answer is kept, and so is the descriptor for
// the load that follows.
bool        IOM_Test_Exists(const char* name, const char* work_host);
int         IOM_Open_Read_Fd(const char* name);  // of a name read: the kept descriptor or a new one; -1 with errno
// This layer made or removed the file (a host path): what was kept about its folder and its name
// is forgotten, the rest stays valid.
void        IOM_Forget_File(const std::string& host);
std::string IOM_Folder_Part(const std::string& path);  // up to and including its last '/' ("./" for none)
// Follows the symbolic links of the path's last part to where they lead, whether anything is
// there or not; true, with its metadata, when something that is no link is there. One metadata
// request for a name that is no link (the usual case).
bool        IOM_Follow_Links(std::string& path, struct stat* st);
