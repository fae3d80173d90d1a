// tool.cpp: text inputs of the tools are plain host files, read here whole rather than through
// the file layer's record streams; so are the files the tools write whole, which go through a new
// file and a rename.
#include "tools/common/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/kelor.h"
#include "invocation/inv.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
// Runs a command-line tool from its arguments to its exit status and gives it helpers for files,
// names and numbers. TOOL_Main records the tool's name in the shared state, answers --help and
// --version itself, and otherwise goes through TOOL_Run, which starts the services before the work
// and turns an exit request into a status. The message functions print that recorded name, so they
// carry the default name until TOOL_Main has run. TOOL_Write_Replacing builds on Create_Beside and
// Write_All, and the shared counter keeps its temporary names apart.
struct TOOL_State {
    const char* name = "kelor-tool";
    unsigned    temp_count = 0;  // makes the names of new files unique within the process
};
TOOL_State tool;

// --help and --version are words no file, option value or control of a tool can be, so they are
// recognised wherever they stand; the first one given answers.
bool Informational(const TOOL_Info& info, int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "--help") == 0) {
            fputs(info.usage, stdout);
            fputs(info.help, stdout);
            fputs("--help shows this text, --version the version. Exit status: 0 success, 1 failure,\n"
                  "2 a usage error.\n",
                  stdout);
            return true;
        }
        if (strcmp(argv[k], "--version") == 0) {
            SYS_Print(stdout, "%s v%sr%s Build %s\n%s\n", info.name, KELOR_VERSION, KELOR_REVISION, KELOR_BUILD,
                      KELOR_NOTICE);
            return true;
        }
    }
    return false;
}

std::string Folder_Of(const std::string& name) {
    // The slash stays on the result, so folder and base name can be joined directly: "out/a.hex"
    // gives "out/", and a bare "a.hex" gives "".
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Makes a hidden file in the folder of name, because rename cannot move a file between file
// systems. For "out/a.hex" in process 42 the first try is "out/.a.hex.42-1.new".
int Create_Beside(const std::string& name, std::string* temp) {
    for (;;) {
        std::string base = name.substr(Folder_Of(name).size());
        *temp = Folder_Of(name) + UTL_Sprintf(".%s.%d-%u.new", base, static_cast<int>(getpid()), ++tool.temp_count);
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A name already taken raises the counter and tries again. Any other failure returns the
        // negative descriptor with errno still set for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

bool Write_All(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal before anything was written is no failure; the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

int TOOL_Main(const TOOL_Info& info, TOOL_Work work, int argc, char** argv) {
    tool = TOOL_State{};
    tool.name = info.name;
    if (Informational(info, argc, argv)) {
        fflush(stdout);
        return TOOL_OK;
    }
    return TOOL_Run(work, argc, argv);
}

int TOOL_Usage_Error(const std::string& why) {
    SYS_Print(stderr, "%s: %s\nTry '%s --help' for the options.\n", tool.name, why, tool.name);
    return TOOL_USAGE;
}

int TOOL_Failure(const std::string& why) {
    SYS_Print(stderr, "%s: %s\n", tool.name, why);
    return TOOL_FAILED;
}

void TOOL_Warning(const std::string& why) { SYS_Print(stderr, "%s: warning: %s\n", tool.name, why); }

void TOOL_Start() { KELOR_Start_Services(); }

int TOOL_Run(int (*work)(int argc, char** argv), int argc, char** argv) {
    // Stays at failure if the services or the work throw an exit request before a status is
    // assigned.
    int status = TOOL_FAILED;
    try {
        TOOL_Start();
        status = work(argc, argv);
    } catch (const SYS_Exit_Request& request) {
        // A request to exit with status 0 still cut the work short, so it counts as a failure;
        // other statuses pass through.
        status = request.status != 0 ? request.status : TOOL_FAILED;
    }
    fflush(stdout);
    return status;
}

bool TOOL_Read_Text(const char* name, std::string* text) {
    bool  console = std::string(name) == "-";
    FILE* f = console ? stdin : fopen(name, "rb");
    if (f == nullptr) return false;
    char buffer[4096];
    // Appends to *text, so a caller wanting only the file passes an empty string. A zero count
    // means end or error, which ferror then tells apart.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
    bool ok = ferror(f) == 0;
    if (!console) fclose(f);
    return ok;
}

// The verdict is whether *why is still empty at the end, so it must be empty on entry.
bool TOOL_Is_Omf96(const char* name, std::string* why) {
    if (IOM_Is_Device(name)) return true;
    IOM_File_Image image;
    IOM_Load(name, &image);
    const char* const not_omf = "not an OMF-96 object or library: first record ";
    if (!IOM_Image_Has(&image, 4)) {
        *why = std::string(not_omf) + (image.size == 0 ? "missing: the file is empty"
                                                       : UTL_Sprintf("incomplete: the file holds %d byte(s)",
                                                                     static_cast<int>(image.size)));
    } else if (O96_Record_Class(image.bytes[0]) == O96_CLASS_ILLEGAL) {
        *why = not_omf + UTL_Sprintf("of type %02XH, which OMF-96 does not have", image.bytes[0]);
    } else {
        // The length is stored low byte first and counts what follows the 3-byte header: 05 00
        // means 5, so the file must hold at least 8 bytes. A length of 0 is refused as well.
        size_t length = image.bytes[1] | (image.bytes[2] << 8);
        if (length == 0 || !IOM_Image_Has(&image, 3 + length))
            *why = not_omf + UTL_Sprintf("of type %02XH claims %d byte(s), the file holds %d", image.bytes[0],
                                         static_cast<int>(length), static_cast<int>(image.size - 3));
    }
    IOM_Unload(&image);
    IOM_Free_Image(&image);
    return why->empty();
}

bool TOOL_Write_Replacing(const std::string& name, const std::string& bytes, std::string* why) {
    std::string temp;
    int         fd = Create_Beside(name, &temp);
    if (fd < 0) {
        *why = UTL_Sprintf("%s: cannot be written: %s", name, strerror(errno));
        return false;
    }
    struct stat old;
    bool        ok = Write_All(fd, bytes);
    // Saved at once, since the calls below may change errno before the message is made.
    int         error = errno;
    // Done before the rename, so the file appears under its final name with the old permissions.
    // The mask drops the file-type bits of st_mode.
    if (ok && stat(name.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. It can also report a write error that surfaces late, which then stops the rename.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // After any failure the temporary file is removed and NAME has not been touched.
        unlink(temp.c_str());
        *why = UTL_Sprintf("%s: cannot be written: %s", name, strerror(error));
    }
    return ok;
}

bool TOOL_Same_Host_File(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Two names that do not exist are not the same file, even when spelled alike, since both stat
    // calls must succeed.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string TOOL_Lower_Extension(const std::string& name) {
    size_t slash = name.find_last_of('/'), dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/x" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = name.substr(dot);
    for (char& ch : ext) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return ext;
}

std::string TOOL_Stem(const std::string& name) {
    // Lower-casing keeps the length, so the size of the extension can be cut from the original
    // spelling: "main.obj.o96" loses 4 of 12 characters and gives "main.obj".
    return name.substr(0, name.size() - TOOL_Lower_Extension(name).size());
}

bool TOOL_Number(const std::string& text, uint32_t* value) {
    std::string linker = text;
    // The inserted 0 lets a number that begins with a letter start with a digit: "0xFF" becomes
    // "0FFH", and "0x2000" becomes "02000H".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) linker = text.substr(2).insert(0, 1, '0') + "H";
    bool error = text.empty();
    *value = error ? 0 : INV_Parse_Number(linker.c_str(), &error);
    return !error;
}
