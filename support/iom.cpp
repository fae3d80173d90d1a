// iom.cpp: names are classified first (device, work file, or a file name that must pass the name
// check), then made absolute and mapped onto the host. Streams opened here are remembered with
// their names, so that an end of file or a write failure can name the file.
#include "support/iom.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/mem.h"
#include "support/path.h"
#include "support/sig.h"
#include "support/sys.h"

namespace {
enum : uint16_t {
    IOM_EOF = 0x1000,
    IOM_WRITE_STDIN = 0x1001,
    IOM_READ_STDOUT = 0x1002,
    IOM_NAME_TOO_LONG = 0x1003,
    IOM_BAD_NAME = 0x1004,
    IOM_READ_NULL = 0x1005,
};

const SYS_Msg_Entry iom_messages[] = {
    {0x1000, "Unexpected end of file detected"},
    {0x1001, "Cannot write to standard input"},
    {0x1002, "Cannot read from standard output"},
    {0x1003, "Filename to long"},
    {0x1004, "Filename not conform DOS standard"},
    {0x1005, "Cannot read from null device"},
    {0x1006, "Cannot rename :WORK:"},
    {SYS_TABLE_END, nullptr},
};

constexpr size_t WRITE_BUFFER = 64 * 1024;

struct Open_File {
    FILE*       stream;
    std::string name;
    char*       buffer;  // the stream's own buffer, or null for the C library's; freed after closing
};

// The entries of one directory by their names folded to lower case: for each, the first entry in
// byte order.
struct Dir_Listing {
    std::unordered_map<std::string, std::string> first;
    std::unordered_set<std::string>              names;  // every entry as spelt
};

struct File_Id {
    bool  exists;
    dev_t dev;
    ino_t ino;
};

// Where a name lands: its path with the symbolic links of its last part followed (a dangling
// link leads to the file that writing through it would make), as folder and last part, and the
// identity of the file there when there is one.
struct Name_Key {
    std::string folder;  // up to and including its last '/'
    std::string last;
    File_Id     id{false, 0, 0};
};

// What is kept about one name read: its host path, and until this layer makes or deletes a file
// of that name, its resolution, whether it exists and where it lands.
struct Host_Info {
    std::string host;
    std::string resolved;
    bool        is_resolved = false;
    int8_t      exists = -1;  // -1: not tested yet
    bool        key_known = false;
    Name_Key    key;
};

struct IOM_State {
    FILE*                  null_stream = nullptr;
    std::string            work_name;
    bool                   work_created = false;  // by this run: only then is it ours to delete
    std::string            stamp;        // 7 hexadecimal digits, made on first use
    char                   letters[5] = {0, 0, 0, 0, 0};
    std::vector<Open_File> open;
    // Input names are folded to upper case and looked up several times each. While listings are
    // kept, each name's resolution, existence and identity, and directory listings are
    // remembered; a file this layer creates or deletes forgets what was kept about its folder and
    // its name.
    bool                                         keep = false;
    std::unordered_map<std::string, bool>        exists;  // of the work file
    std::unordered_map<std::string, Dir_Listing> listings;
    std::unordered_map<std::string, Host_Info>   hosts;   // by the name as given
    // the directory part of the last path resolved, and what it resolved to (empty: nothing)
    std::string last_directory;
    std::string last_directory_resolved;
    bool        last_directory_complete = false;
    uint32_t    last_directory_generation = 0;
    uint32_t    generation = 1;  // changes whenever this layer makes or deletes a file
    // folders as written and as they resolve (links followed), while listings are kept
    std::unordered_map<std::string, std::string> real_folders;
    // The descriptor IOM_Exists opened for its test, kept for the load that follows it at once
    // (every input is tested, then read): a second open of the same file is spared.
    // While listings are kept, the folders of the names read, opened (as paths) once each: a file
    // is then opened or measured by its last part within its folder, not walked to from the root.
    std::unordered_map<std::string, int> folder_fds;  // -1: the folder could not be opened
    // the output module's new file until it takes its name: where it is, the file it replaces
    // (the end of a link at the name), the name as given (messages name it) and its stream
    std::string staged_temp;
    std::string staged_target;
    std::string staged_name;
    FILE*       staged_stream = nullptr;
    std::string tested_name;  // as given to IOM_Exists
    std::string tested_host;
    int         tested_fd = -1;
};
IOM_State iom;

const SYS_Titles iom_titles = {"FATAL I/O ERROR", "I/O ERROR", "I/O WARNING", "I/O MESSAGE"};

bool IOM_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    const SYS_Msg_Entry* e = SYS_Find_Msg(code, iom_messages);
    if (e == nullptr) {
        SYS_Print(stream, "\n\nINTERNAL ERROR: Unknown error code %d in I/O manager\n", code & 0x0FFF);
        SYS_Exit(1);
    }
    SYS_Print(stream, "\n\n%s %d: %s", SYS_Class_Title(iom_titles, msg_class), code & 0x0FFF, e->text);
    if (nargs > 0 && args[0].kind == UTL_Arg::STR && args[0].s != nullptr) SYS_Print(stream, ": %s", args[0].s);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}

[[noreturn]] void System_Fatal(int number, const char* name) {
    SYS_Fatal(static_cast<uint16_t>(number & 0x0FFF), name != nullptr ? name : "");
}

bool Equal_Ignoring_Case(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

enum Device { NOT_DEVICE, DEV_CO, DEV_CI, DEV_BB, DEV_WORK };

Device Device_Of(const char* name) {
    // every name is classified, and only these two first letters can start a device name
    if (name[0] != ':' && name[0] != 's') return NOT_DEVICE;
    if (Equal_Ignoring_Case(name, ":CO:") || strcmp(name, "stdout") == 0) return DEV_CO;
    if (Equal_Ignoring_Case(name, ":CI:") || strcmp(name, "stdin") == 0) return DEV_CI;
    if (Equal_Ignoring_Case(name, ":BB:")) return DEV_BB;
    if (Equal_Ignoring_Case(name, ":WORK:")) return DEV_WORK;
    return NOT_DEVICE;
}

// A name the mapping onto the host can place: a ':' only as the drive prefix "X:". Dots and the
// length of a name's parts are the host's business (app.v2.obj, main.obj.o96 are fine names).
bool Valid_File_Name(const char* name) {
    const char* colon = strchr(name, ':');
    return colon == nullptr || colon == name + 1;
}

// The host path of an ordinary file name: checked, absolute, mapped. It follows from the name
// and the current directory alone, so while listings are kept it is worked out once per name
// (every input name is asked for several times).
Host_Info& Kept_Host(const char* name);

std::string Host_Path(const char* name) {
    if (iom.keep) return Kept_Host(name).host;
    if (!Valid_File_Name(name)) SYS_Fatal(IOM_BAD_NAME, name);
    char*       absolute = PATH_Absolute(name);
    std::string host = PATH_Host(absolute);
    MEM_Free(absolute);
    return host;
}

bool Exists_Exactly(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void Drop_Tested() {
    if (iom.tested_fd >= 0) close(iom.tested_fd);
    iom.tested_fd = -1;
    iom.tested_name.clear();
    iom.tested_host.clear();
}

// The kept descriptor when it is one of that file, else -1; either way none is kept after.
int Take_Tested(const std::string& host) {
    int fd = iom.tested_host == host ? iom.tested_fd : -1;
    if (fd >= 0) iom.tested_fd = -1;
    Drop_Tested();
    return fd;
}

void Close_Folders() {
    for (const auto& entry : iom.folder_fds)
        if (entry.second >= 0) close(entry.second);
    iom.folder_fds.clear();
}

// The kept folder of a host path and the path's last part within it; false when the path is not
// to be reached that way (listings not kept, no folder part, a folder that cannot be opened).
bool Folder_Of(const std::string& host, int* folder, const char** last) {
    size_t cut = host.find_last_of('/');
    if (!iom.keep || cut == std::string::npos || cut + 1 >= host.size()) return false;
    std::string where = host.substr(0, cut + 1);
    auto [entry, added] = iom.folder_fds.try_emplace(where, -1);
    if (added) entry->second = open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (entry->second < 0) return false;
    *folder = entry->second;
    *last = host.c_str() + cut + 1;
    return true;
}

int Open_Reading(const std::string& host) {
    int         folder;
    const char* last;
    if (Folder_Of(host, &folder, &last)) return openat(folder, last, O_RDONLY | O_CLOEXEC);
    return open(host.c_str(), O_RDONLY | O_CLOEXEC);
}

void Forget_Resolutions() {
    Drop_Tested();
    Close_Folders();
    ++iom.generation;
    iom.hosts.clear();
    iom.exists.clear();
    iom.listings.clear();
    iom.real_folders.clear();
}

std::string Folded(const char* name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A name is touched by a change to the file when it names that file, or a path below it, in any
// case: only such lookups can find something else now.
// (Every kept name is tested this way when a file is made: no folded copy of each is made.)
bool Touched(const std::string& name, const std::string& folded_file) {
    size_t n = folded_file.size();
    if (name.size() < n || (name.size() > n && name[n] != '/')) return false;
    for (size_t k = 0; k < n; ++k) {
        char c = name[k];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != folded_file[k]) return false;
    }
    return true;
}

// This layer made or removed the file (a host path): what was kept about its folder and its name
// is forgotten, the rest stays valid.
void Forget_File(const std::string& host) {
    Drop_Tested();
    ++iom.generation;
    size_t      cut = host.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : host.substr(0, cut + 1);
    std::string folded_folder = Folded(folder.c_str()), folded_file = Folded(host.c_str());
    std::erase_if(iom.listings, [&](const auto& e) {
        std::string f = Folded(e.first.c_str());
        return f == folded_folder || f + "/" == folded_folder;
    });
    std::erase_if(iom.exists, [&](const auto& e) { return Touched(e.first, folded_file); });
    for (auto& entry : iom.hosts) {
        Host_Info& info = entry.second;
        if (Touched(info.host, folded_file)) info.is_resolved = false;
        if (!info.is_resolved || Touched(info.resolved, folded_file)) {
            info.exists = -1;
            info.key_known = false;
        }
    }
}

bool Read_Listing(const std::string& directory, Dir_Listing* l) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return false;
    while (dirent* entry = readdir(d)) {
        auto [slot, added] = l->first.try_emplace(Folded(entry->d_name), entry->d_name);
        if (!added && strcmp(entry->d_name, slot->second.c_str()) < 0) slot->second = entry->d_name;
        l->names.emplace(entry->d_name);
    }
    closedir(d);
    return true;
}

// The kept listing of a directory, read on first use; null when it cannot be read.
const Dir_Listing* Kept_Listing(const std::string& where) {
    auto listed = iom.listings.find(where);
    if (listed == iom.listings.end()) {
        Dir_Listing l;
        if (!Read_Listing(where, &l)) return nullptr;
        listed = iom.listings.emplace(where, std::move(l)).first;
    }
    return &listed->second;
}

// Whether the entry exists as spelt (a link counts, whatever it points to).
bool Entry_Exists(const std::string& directory, const std::string& name) {
    if (iom.keep) {
        if (const Dir_Listing* l = Kept_Listing(directory.empty() ? "." : directory)) return l->names.count(name) != 0;
    }
    return Exists_Exactly(directory + name);
}

// The entry of a directory that matches a name ignoring case, the first in byte order; empty
// when there is none.
std::string Matching_Entry(const std::string& directory, const std::string& name) {
    std::string where = directory.empty() ? "." : directory;
    if (!iom.keep) {
        std::string best;
        if (DIR* d = opendir(where.c_str())) {
            while (dirent* entry = readdir(d)) {
                if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
                if (best.empty() || strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
            }
            closedir(d);
        }
        return best;
    }
    const Dir_Listing* l = Kept_Listing(where);
    if (l == nullptr) return "";
    auto found = l->first.find(Folded(name.c_str()));
    return found != l->first.end() ? found->second : "";
}

// Walks the components of path from offset k on, appending what each resolves to onto built;
// false when one matches nothing.
bool Resolve_From(const std::string& path, size_t k, std::string& built) {
    while (k <= path.size()) {
        size_t      e = path.find('/', k);
        std::string comp = path.substr(k, e == std::string::npos ? std::string::npos : e - k);
        if (!comp.empty()) {
            std::string exact = built + comp;
            if (!Entry_Exists(built, comp) && comp != "." && comp != "..") {
                std::string best = Matching_Entry(built, comp);
                if (best.empty()) return false;
                exact = built + best;
            }
            built = exact;
            if (e != std::string::npos) built += '/';
        }
        if (e == std::string::npos) break;
        k = e + 1;
    }
    return true;
}

// Resolve_From for the last part of a path (no '/' from k on) while listings are kept: the same
// answers, with the folder's listing looked up once.
bool Resolve_Last(const std::string& path, size_t k, std::string& built) {
    if (k >= path.size()) return true;
    const char* part = path.c_str() + k;
    if (strcmp(part, ".") == 0 || strcmp(part, "..") == 0) {
        built += part;
        return true;
    }
    const Dir_Listing* l = Kept_Listing(built.empty() ? "." : built);
    if (l == nullptr) {
        // a folder that cannot be read: only the exact spelling can be found
        if (!Exists_Exactly(built + part)) return false;
        built += part;
        return true;
    }
    std::string spelt(part, path.size() - k);
    if (l->names.count(spelt) != 0) {
        built += spelt;
        return true;
    }
    auto found = l->first.find(Folded(part));
    if (found == l->first.end()) return false;
    built += found->second;
    return true;
}

// The folder of the names read is mostly the same from one to the next: while listings are kept,
// the last folder's resolution is kept too, until this layer makes or deletes a file. False when
// a component of the folder matches nothing.
bool Resolve_Directory(const std::string& directory, std::string& built) {
    if (iom.last_directory_generation != iom.generation || iom.last_directory != directory) {
        std::string resolved = directory[0] == '/' ? "/" : "";
        bool        complete = Resolve_From(directory, directory[0] == '/' ? 1 : 0, resolved);
        iom.last_directory = directory;
        iom.last_directory_resolved = resolved;
        iom.last_directory_complete = complete;
        iom.last_directory_generation = iom.generation;
    }
    built = iom.last_directory_resolved;
    return iom.last_directory_complete;
}

// Finds an existing path whose components match the given ones ignoring case; when several
// entries of one directory match, the exact spelling wins, else the first in byte order.
std::string Resolve_Uncached(const std::string& path) {
    // with listings kept the walk below finds an exact spelling without asking the system; the
    // names read are folded, so asking first would mostly be in vain
    if (!iom.keep && Exists_Exactly(path)) return path;
    size_t      cut = path.find_last_of('/');
    std::string built;
    bool        complete;
    if (iom.keep && cut != std::string::npos && cut > 0) {
        complete = Resolve_Directory(path.substr(0, cut + 1), built) && Resolve_Last(path, cut + 1, built);
    } else {
        built = path[0] == '/' ? "/" : "";
        complete = Resolve_From(path, path[0] == '/' ? 1 : 0, built);
    }
    return complete ? built : path;
}

Host_Info& Kept_Host(const char* name) {
    auto [entry, added] = iom.hosts.try_emplace(name);
    if (!added) return entry->second;
    if (!Valid_File_Name(name)) {
        iom.hosts.erase(entry);
        SYS_Fatal(IOM_BAD_NAME, name);
    }
    char* absolute = PATH_Absolute(name);
    entry->second.host = PATH_Host(absolute);
    MEM_Free(absolute);
    return entry->second;
}

// The kept facts of a name read, with its resolution found (listings are kept).
Host_Info& Resolved_Info(const char* name) {
    Host_Info& info = Kept_Host(name);
    if (!info.is_resolved) {
        info.resolved = Resolve_Uncached(info.host);
        info.is_resolved = true;
    }
    return info;
}

// The host path of a name read, found ignoring case: while listings are kept, one lookup of the
// name stands for the mapping and the resolution.
std::string Resolved_Host(const char* name) {
    if (!iom.keep) return Resolve_Uncached(Host_Path(name));
    return Resolved_Info(name).resolved;
}

FILE* Remember(FILE* stream, const char* name, char* buffer = nullptr) {
    iom.open.push_back(Open_File{stream, name, buffer});
    return stream;
}

// The buffer of a stream this layer remembers, which leaves the list of open streams.
char* Forget_Stream(FILE* stream) {
    for (size_t k = 0; k < iom.open.size(); ++k) {
        if (iom.open[k].stream != stream) continue;
        char* buffer = iom.open[k].buffer;
        iom.open.erase(iom.open.begin() + static_cast<long>(k));
        return buffer;
    }
    return nullptr;
}

// The output module and the print file of a big link are tens of megabytes: written in pieces of
// a larger buffer of their own (the C library would take the file system's block).
FILE* Buffered(FILE* f, const char* name) {
    char* buffer = static_cast<char*>(MEM_Alloc(static_cast<int32_t>(WRITE_BUFFER)));
    setvbuf(f, buffer, _IOFBF, WRITE_BUFFER);
    return Remember(f, name, buffer);
}

FILE* Open_Host(const char* name, const char* mode, bool reading) {
    std::string host = reading ? Resolved_Host(name) : Host_Path(name);
    FILE* f = fopen(host.c_str(), mode);
    if (f == nullptr) System_Fatal(errno, name);
    if (reading) return Remember(f, name);
    Forget_File(host);
    return Buffered(f, name);
}

void Make_Work_Name();

// The work file is named at start-up but created only when it is first written; another run in
// the same folder may have taken that name meanwhile, so a taken name gives way to the next one.
FILE* Open_Work(const char* mode, bool create) {
    if (iom.work_name.empty()) SYS_Fatal(2, ":WORK:");
    if (!create) {
        FILE* f = fopen(iom.work_name.c_str(), mode);
        if (f == nullptr) System_Fatal(errno, iom.work_name.c_str());
        return Remember(f, iom.work_name.c_str());
    }
    int fd;
    while ((fd = open(iom.work_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) < 0) {
        if (errno != EEXIST) System_Fatal(errno, iom.work_name.c_str());
        Make_Work_Name();
    }
    Forget_File(iom.work_name);
    iom.work_created = true;
    SIG_Watch_Work_File(iom.work_name.c_str());
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) System_Fatal(errno, iom.work_name.c_str());
    return Remember(f, iom.work_name.c_str());
}

FILE* Open_For_Write(const char* name, const char* mode) {
    switch (Device_Of(name)) {
        case DEV_CI: SYS_Fatal(IOM_WRITE_STDIN, name);
        case DEV_CO: return stdout;
        case DEV_BB: return iom.null_stream;
        case DEV_WORK: return Open_Work(mode, true);
        default: return Open_Host(name, mode, false);
    }
}

FILE* Open_For_Read(const char* name, const char* mode) {
    switch (Device_Of(name)) {
        case DEV_CO: SYS_Fatal(IOM_READ_STDOUT, name);
        case DEV_BB: SYS_Fatal(IOM_READ_NULL, name);
        case DEV_CI: return stdin;
        case DEV_WORK: return Open_Work(mode, false);
        default: return Open_Host(name, mode, true);
    }
}

[[noreturn]] void Read_Failure(FILE* stream) {
    if (ferror(stream)) System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
    SYS_Fatal(IOM_EOF, IOM_Stream_Name(stream));
}

void Make_Stamp() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t ms = static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
    int32_t  signed_ms = static_cast<int32_t>(ms);
    uint32_t stamp = static_cast<uint32_t>(signed_ms / 50) & 0x0FFFFFFF;
    iom.stamp = UTL_Sprintf("%07x", stamp);
}

void Advance_Letters() {
    for (int k = 0; k < 4; ++k) {
        char& c = iom.letters[k];
        if (c == 0) {
            c = 'a';
            return;
        }
        if (c != 'z') {
            ++c;
            return;
        }
        c = 'a';
    }
}

std::string Next_Candidate(const char* directory, const char* prefix, const char* extension) {
    if (iom.stamp.empty()) Make_Stamp();
    Advance_Letters();
    std::string stamp = iom.stamp + iom.letters;
    size_t      room = strlen(prefix) < 8 ? 8 - strlen(prefix) : 0;
    if (stamp.size() > room) stamp = stamp.substr(stamp.size() - room);
    std::string name = directory != nullptr ? directory : "";
    if (!name.empty() && !PATH_Is_Separator(name.back()) && name.back() != ':') name += '/';
    return name + prefix + stamp + extension;
}
}  // namespace

namespace {
void Make_Work_Name() {
    char* work = IOM_Unique_Name(nullptr, "xx", ".tmp");
    char* absolute = PATH_Absolute(work);
    iom.work_name = PATH_Host(absolute);
    MEM_Free(absolute);
    MEM_Free(work);
}
}  // namespace

void IOM_Start() {
    SYS_Set_Handler(0x1000, IOM_Handler);
    if (iom.null_stream == nullptr) {
        iom.null_stream = fopen("/dev/null", "wb");
        if (iom.null_stream == nullptr) System_Fatal(errno, "nul");
    }
    Make_Work_Name();
}

void IOM_Initialize() {
    Forget_Resolutions();
    FILE* null_stream = iom.null_stream;
    iom = IOM_State{};
    iom.null_stream = null_stream;
}

void IOM_Keep_Listings(bool keep) {
    Forget_Resolutions();
    iom.keep = keep;
}

FILE* IOM_Open_Write(const char* name) { return Open_For_Write(name, "w"); }
FILE* IOM_Open_Write_Bin(const char* name) { return Open_For_Write(name, "wb"); }
FILE* IOM_Open_Read(const char* name) { return Open_For_Read(name, "r"); }
FILE* IOM_Open_Read_Bin(const char* name) { return Open_For_Read(name, "rb"); }

bool IOM_Exists(const char* name) {
    Device d = Device_Of(name);
    if (d != NOT_DEVICE && d != DEV_WORK) return true;
    if (d == DEV_WORK && !iom.work_created) return false;  // another run's file of that name is not ours
    // a name read keeps its answer with it; the work file's is kept by its host path
    Host_Info* info = d != DEV_WORK && iom.keep ? &Resolved_Info(name) : nullptr;
    if (info != nullptr && info->exists >= 0) return info->exists != 0;
    bool        work_kept = d == DEV_WORK && iom.keep;
    std::string host = d == DEV_WORK ? iom.work_name : info != nullptr ? info->resolved : Resolved_Host(name);
    if (work_kept) {
        auto known = iom.exists.find(host);
        if (known != iom.exists.end()) return known->second;
    }
    // opening for reading is the test, as a later open will do; no stream is needed for it
    int fd = Open_Reading(host);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) System_Fatal(errno, name);
    bool found = fd >= 0;
    if (info != nullptr) info->exists = found ? 1 : 0;
    else if (work_kept) iom.exists.emplace(host, found);
    Drop_Tested();
    if (found && iom.keep) {
        iom.tested_name = name;
        iom.tested_host = host;
        iom.tested_fd = fd;
    } else if (found) {
        close(fd);
    }
    return found;
}

namespace {
void Image_Room(IOM_File_Image* image, size_t need) {
    if (need <= image->room) return;
    size_t room = image->room < 4096 ? 4096 : image->room;
    while (room < need) room *= 2;
    if (room > 0x7FFFFFFF) room = need;
    image->bytes = static_cast<uint8_t*>(MEM_Realloc(image->bytes, static_cast<int32_t>(room)));
    image->room = room;
}

// A regular file is read whole with one request (its size is known); the loop only covers a read
// that the system splits.
void Read_Whole(int fd, size_t size, IOM_File_Image* image) {
    Image_Room(image, size);
    while (image->size < size) {
        ssize_t n = read(fd, image->bytes + image->size, size - image->size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            System_Fatal(saved != 0 ? saved : EIO, image->name.c_str());
        }
        if (n == 0) break;  // it shrank since it was measured: what is there counts
        image->size += static_cast<size_t>(n);
    }
}

// Not a regular file: read as a stream, on demand, from where the stream stands.
void Load_Stream(FILE* stream, IOM_File_Image* image) {
    if (const char* name = IOM_Stream_Name(stream)) image->name = name;
    image->stream = stream;
    image->start = static_cast<uint32_t>(IOM_Tell(stream));
}
}  // namespace

void IOM_Load(const char* name, IOM_File_Image* image) {
    IOM_Unload(image);
    image->size = 0;
    image->start = 0;
    image->name = name;
    if (Device_Of(name) != NOT_DEVICE) return Load_Stream(Open_For_Read(name, "rb"), image);
    // the name just tested is the usual case: its host path is known
    std::string host = iom.tested_fd >= 0 && iom.tested_name == name ? iom.tested_host : Resolved_Host(name);
    int         fd = Take_Tested(host);
    if (fd < 0) fd = Open_Reading(host);
    if (fd < 0) System_Fatal(errno, name);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FILE* f = fdopen(fd, "rb");
        if (f == nullptr) System_Fatal(errno, name);
        return Load_Stream(Remember(f, name), image);
    }
    Read_Whole(fd, static_cast<size_t>(st.st_size), image);
    if (close(fd) != 0) System_Fatal(errno, name);
}

bool IOM_Image_Has(IOM_File_Image* image, size_t end) {
    if (end <= image->size) return true;
    if (image->stream == nullptr) return false;
    Image_Room(image, end);
    size_t got = fread(image->bytes + image->size, 1, end - image->size, image->stream);
    image->size += got;
    if (ferror(image->stream)) System_Fatal(errno != 0 ? errno : EIO, image->name.c_str());
    return end <= image->size;
}

void IOM_Unload(IOM_File_Image* image) {
    FILE* stream = image->stream;
    image->stream = nullptr;
    if (stream != nullptr) IOM_Close(stream);
}

void IOM_Free_Image(IOM_File_Image* image) {
    IOM_Unload(image);
    MEM_Free(image->bytes);
    *image = IOM_File_Image{};
}

void IOM_End_Of_File(const char* name) { SYS_Fatal(IOM_EOF, name); }

void IOM_Close(FILE* stream) {
    if (stream == nullptr || stream == iom.null_stream) return;
    const char* name = IOM_Stream_Name(stream);
    std::string kept = name != nullptr ? name : "";
    if (stream == stdout || stream == stdin || stream == stderr) {
        // the standard streams stay usable: later output of the run may still need them
        if (stream != stdin && fflush(stream) != 0) System_Fatal(errno, kept.c_str());
        return;
    }
    if (stream == iom.staged_stream) iom.staged_stream = nullptr;
    char* buffer = Forget_Stream(stream);
    bool  had_error = ferror(stream) != 0;
    int   saved = errno;
    int   closed = fclose(stream);
    int   close_error = errno;
    MEM_Free(buffer);
    if (closed != 0) System_Fatal(close_error, kept.c_str());
    if (had_error) System_Fatal(saved != 0 ? saved : EIO, kept.c_str());
}

void IOM_Flush(FILE* stream) {
    if (fflush(stream) != 0 || ferror(stream)) System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
}

void IOM_Discard(FILE* stream) {
    if (stream == nullptr || stream == iom.null_stream || stream == stdout || stream == stdin || stream == stderr) return;
    if (stream == iom.staged_stream) iom.staged_stream = nullptr;
    char* buffer = Forget_Stream(stream);
    fclose(stream);
    MEM_Free(buffer);
}

void IOM_Delete(const char* name) {
    Device d = Device_Of(name);
    if (d == DEV_WORK) {
        // a run that never wrote its work file must not delete another run's file of that name
        if (!iom.work_created) return;
        unlink(iom.work_name.c_str());
        iom.work_created = false;
        SIG_Watch_Work_File(nullptr);
        Forget_File(iom.work_name);
        return;
    }
    if (d != NOT_DEVICE) return;
    std::string host = Host_Path(name);
    int         failed = unlink(host.c_str());
    Forget_File(host);
    if (failed != 0) System_Fatal(errno, name);
}

uint8_t IOM_Read_Byte(FILE* stream) {
    int c = getc(stream);
    if (c == EOF) Read_Failure(stream);
    return static_cast<uint8_t>(c);
}

uint16_t IOM_Read_Word(FILE* stream) {
    uint16_t lo = IOM_Read_Byte(stream);
    return static_cast<uint16_t>(lo | (IOM_Read_Byte(stream) << 8));
}

void IOM_Read_Block(FILE* stream, void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        size_t piece = count < 0x7FFF ? count : 0x7FFF;
        if (fread(p, 1, piece, stream) != piece || ferror(stream)) Read_Failure(stream);
        p += piece;
        count -= piece;
    }
}

void IOM_Write_Block(FILE* stream, const void* buffer, size_t count) {
    auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        size_t piece = count < 0x7FFF ? count : 0x7FFF;
        if (fwrite(p, 1, piece, stream) != piece || ferror(stream))
            System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
        p += piece;
        count -= piece;
    }
}

void IOM_Write_Byte(FILE* stream, uint8_t byte) {
    if (putc(byte, stream) == EOF) System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
}

long IOM_Tell(FILE* stream) {
    long pos = ftell(stream);
    if (pos < 0) System_Fatal(errno, IOM_Stream_Name(stream));
    return pos;
}

void IOM_Seek(FILE* stream, long offset, int from) {
    if (fseek(stream, offset, from == IOM_FROM_CURRENT ? SEEK_CUR : SEEK_SET) != 0)
        System_Fatal(errno, IOM_Stream_Name(stream));
}

bool IOM_Is_Device(const char* name) { return Device_Of(name) != NOT_DEVICE; }

bool IOM_Is_Console_Out(const char* name) { return Device_Of(name) == DEV_CO; }

char* IOM_Set_Extension(const char* name, const char* extension) {
    if (IOM_Is_Device(name)) return MEM_Strdup(name);
    std::string s = name;
    // only a dot of the last part of the name starts an extension, not one of a folder
    size_t last_sep = s.find_last_of("\\/");
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && last_sep != std::string::npos && dot < last_sep) dot = std::string::npos;
    if (dot == std::string::npos) s += '.';
    else s.erase(dot + 1);
    s += extension;
    if (s.size() >= 256) SYS_Fatal(IOM_NAME_TOO_LONG, s.c_str());
    return MEM_Strdup(s.c_str());
}

namespace {
// The last instant the date text can show, 31-Dec-9999 23:59:59 UTC: its year has four digits.
constexpr long long LAST_DATE_SECOND = 253402300799LL;

enum Epoch { EPOCH_UNSET, EPOCH_VALID, EPOCH_INVALID };

// SOURCE_DATE_EPOCH: unset (or empty), or decimal digits only that count seconds up to the last
// instant the date text can show.
Epoch Date_Epoch(long long* seconds) {
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return EPOCH_UNSET;
    long long value = 0;
    for (const char* p = epoch; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return EPOCH_INVALID;
        value = value * 10 + (*p - '0');
        if (value > LAST_DATE_SECOND) return EPOCH_INVALID;  // also keeps the sum from overflowing
    }
    *seconds = value;
    return EPOCH_VALID;
}
}  // namespace

const char* IOM_Invalid_Date_Epoch() {
    long long seconds = 0;
    return Date_Epoch(&seconds) == EPOCH_INVALID ? getenv("SOURCE_DATE_EPOCH") : nullptr;
}

void IOM_Date_Text(char buffer[21]) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t {};
    long long seconds = 0;
    if (Date_Epoch(&seconds) == EPOCH_VALID) {
        // reproducible builds: the given instant, in UTC
        time_t when = static_cast<time_t>(seconds);
        gmtime_r(&when, &t);
    } else {
        time_t now = time(nullptr);
        localtime_r(&now, &t);
    }
    int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    const UTL_Arg args[] = {t.tm_mday, months[month], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
    UTL_Format(buffer, 21, "%02d-%3s-%04d %02d:%02d:%02d", args, 6);
}

char* IOM_Unique_Name(const char* directory, const char* prefix, const char* extension) {
    for (;;) {
        std::string candidate = Next_Candidate(directory, prefix, extension);
        if (!Exists_Exactly(PATH_Host(candidate.c_str()))) return MEM_Strdup(candidate.c_str());
    }
}

namespace {
// A new file of a unique name in the directory, created exclusively with the given permissions
// (less the umask).
FILE* Create_Exclusive(const char* directory, const char* prefix, const char* extension, mode_t mode, char** name) {
    for (;;) {
        std::string candidate = Next_Candidate(directory, prefix, extension);
        char*       absolute = PATH_Absolute(candidate.c_str());
        std::string host = PATH_Host(absolute);
        MEM_Free(absolute);
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) System_Fatal(errno, candidate.c_str());
        Forget_File(host);
        FILE* f = fdopen(fd, "w");
        if (f == nullptr) System_Fatal(errno, candidate.c_str());
        *name = MEM_Strdup(host.c_str());
        return Remember(f, host.c_str());
    }
}
}  // namespace

FILE* IOM_Create_Temp(const char* directory, const char* prefix, const char* extension, char** name) {
    return Create_Exclusive(directory, prefix, extension, 0600, name);
}

FILE* IOM_Create_Beside(const char* name, char** temp) {
    std::string host = Host_Path(name);
    size_t      cut = host.find_last_of('/');
    std::string folder = cut == std::string::npos ? "" : host.substr(0, cut + 1);
    return Create_Exclusive(folder.c_str(), "xx", ".tmp", 0666, temp);
}

void IOM_Replace_With(const char* temp, const char* name) {
    std::string target = Host_Path(name);
    int         failed = rename(temp, target.c_str());
    int         number = errno;
    Forget_File(temp);
    Forget_File(target);
    if (failed != 0) System_Fatal(number, name);
}

void IOM_Remove_Temp(const char* temp) {
    unlink(temp);
    Forget_File(temp);
}

std::string IOM_Found_Name(const char* name) {
    if (IOM_Is_Device(name)) return "";
    std::string host = Resolved_Host(name);
    char*       here = PATH_Absolute("");
    std::string folder = PATH_Host(here);
    MEM_Free(here);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    bool below = folder.size() > 1 && host.size() > folder.size() && host.compare(0, folder.size(), folder) == 0;
    return below ? host.substr(folder.size()) : host;
}

const char* IOM_Work_Name() { return iom.work_name.c_str(); }

namespace {
constexpr int MAX_LINKS = 40;  // as the system follows them: a longer chain is a loop

int Lstat_Path(const std::string& host, struct stat* st) {
    int         folder;
    const char* last;
    if (Folder_Of(host, &folder, &last)) return fstatat(folder, last, st, AT_SYMLINK_NOFOLLOW);
    return lstat(host.c_str(), st);
}

std::string Folder_Part(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? "./" : path.substr(0, cut + 1);
}

// The path a symbolic link points to (a relative one taken from the link's folder); empty when it
// cannot be read.
std::string Link_Target(const std::string& link) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string target(buffer.data(), static_cast<size_t>(n));
            return target.empty() || target[0] == '/' ? target : Folder_Part(link) + target;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows the symbolic links of the path's last part to where they lead, whether anything is
// there or not; true, with its metadata, when something that is no link is there. One metadata
// request for a name that is no link (the usual case).
bool Follow_Links(std::string& path, struct stat* st) {
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        if ((hop == 0 ? Lstat_Path(path, st) : lstat(path.c_str(), st)) != 0) return false;
        if (!S_ISLNK(st->st_mode)) return true;
        std::string target = Link_Target(path);
        if (target.empty()) return false;
        path = target;
    }
    return false;  // a loop of links: nothing can be written there
}

Name_Key Make_Key(const std::string& host) {
    Name_Key    key;
    std::string path = host;
    struct stat st;
    if (Follow_Links(path, &st)) key.id = File_Id{true, st.st_dev, st.st_ino};
    size_t cut = path.find_last_of('/');
    key.folder = Folder_Part(path);
    key.last = cut == std::string::npos ? path : path.substr(cut + 1);
    return key;
}

const Name_Key& Key_Of(const char* name, Name_Key& scratch) {
    if (!iom.keep) {
        scratch = Make_Key(Resolved_Host(name));
        return scratch;
    }
    Host_Info& info = Resolved_Info(name);
    if (!info.key_known) {
        info.key = Make_Key(info.resolved);
        info.key_known = true;
    }
    return info.key;
}

// The folder with its symbolic links, "." and ".." resolved as far as it exists; the parts that
// do not exist follow the resolved part as written.
std::string Resolve_Folder(const std::string& folder) {
    std::string head = folder, rest;
    for (;;) {
        if (char* real = realpath(head.empty() ? "." : head.c_str(), nullptr)) {
            std::string resolved = real;
            free(real);
            if (resolved.back() != '/') resolved += '/';
            return resolved + rest;
        }
        while (!head.empty() && head.back() == '/') head.pop_back();
        size_t cut = head.find_last_of('/');
        if (head.empty()) return folder;  // not even the current folder resolves
        rest = head.substr(cut == std::string::npos ? 0 : cut + 1) + "/" + rest;
        head.erase(cut == std::string::npos ? 0 : cut + 1);
    }
}

const std::string& Real_Folder(const std::string& folder, std::string& scratch) {
    if (!iom.keep) return scratch = Resolve_Folder(folder);
    auto [entry, added] = iom.real_folders.try_emplace(folder);
    if (added) entry->second = Resolve_Folder(folder);
    return entry->second;
}
}  // namespace

bool IOM_Same_File(const char* a, const char* b) {
    if (IOM_Is_Device(a) || IOM_Is_Device(b)) return false;
    Name_Key        scratch_a, scratch_b;
    const Name_Key& ka = Key_Of(a, scratch_a);
    const Name_Key& kb = Key_Of(b, scratch_b);
    if (ka.id.exists && kb.id.exists && ka.id.dev == kb.id.dev && ka.id.ino == kb.id.ino) return true;
    // most names differ in their last part: the folders are resolved only when they do not
    if (strcasecmp(ka.last.c_str(), kb.last.c_str()) != 0) return false;
    std::string folder_a, folder_b;
    return Real_Folder(ka.folder, folder_a) == Real_Folder(kb.folder, folder_b);
}

bool IOM_Names_A_File(const char* name) {
    if (IOM_Is_Device(name)) return true;
    Name_Key scratch;
    return Key_Of(name, scratch).id.exists;
}

namespace {
// An existing file that could not be written in place is refused as before, with the system's
// message: replacing it by a rename would get round its protection.
void Check_Writable(const std::string& target, const char* name) {
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) System_Fatal(errno, name);
    close(fd);
}

// The new file beside the target, created exclusively; *mode_from: the old file, or null. -1
// when the folder takes no new file although the old one may be written.
int Create_Beside(const std::string& target, const struct stat* mode_from, const char* name) {
    std::string folder = Folder_Part(target);
    for (;;) {
        std::string candidate = Next_Candidate(folder.c_str(), "xx", ".tmp");
        int         fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && mode_from != nullptr && (errno == EACCES || errno == EPERM)) return -1;
        if (fd < 0) System_Fatal(errno, name);
        iom.staged_temp = candidate;
        SIG_Watch_Output(candidate.c_str());
        if (mode_from != nullptr && fchmod(fd, mode_from->st_mode & 07777) != 0) System_Fatal(errno, name);
        Forget_File(candidate);
        return fd;
    }
}
}  // namespace

FILE* IOM_Open_Staged(const char* name) {
    if (Device_Of(name) != NOT_DEVICE) return Open_For_Write(name, "wb");
    IOM_Remove_Staged();
    std::string target = Host_Path(name);
    struct stat st;
    bool        exists = Follow_Links(target, &st);
    if (exists && !S_ISREG(st.st_mode)) return Open_Host(name, "wb", false);  // a device, a FIFO
    if (exists) Check_Writable(target, name);
    int fd = Create_Beside(target, exists ? &st : nullptr, name);
    if (fd < 0) return Open_Host(name, "wb", false);  // a writable file in a closed folder: in place
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) System_Fatal(errno, name);
    iom.staged_target = target;
    iom.staged_name = name;
    iom.staged_stream = Buffered(f, name);
    return f;
}

void IOM_Commit_Staged() {
    if (iom.staged_temp.empty()) return;
    if (iom.staged_stream != nullptr) IOM_Close(iom.staged_stream);
    if (rename(iom.staged_temp.c_str(), iom.staged_target.c_str()) != 0) System_Fatal(errno, iom.staged_name.c_str());
    SIG_Watch_Output(nullptr);
    Forget_File(iom.staged_temp);
    Forget_File(iom.staged_target);
    iom.staged_temp.clear();
    iom.staged_target.clear();
    iom.staged_name.clear();
}

void IOM_Remove_Staged() {
    if (iom.staged_temp.empty()) return;
    std::string temp = iom.staged_temp;
    iom.staged_temp.clear();
    iom.staged_stream = nullptr;  // its owner closes it; what it writes now goes nowhere
    unlink(temp.c_str());
    SIG_Watch_Output(nullptr);
    Forget_File(temp);
}

const char* IOM_Stream_Name(FILE* stream) {
    for (const Open_File& f : iom.open)
        if (f.stream == stream) return f.name.c_str();
    if (stream == stdout) return "stdout";
    if (stream == stdin) return "stdin";
    return nullptr;
}

void IOM_Prefer_Large_Pages(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
    madvise(block, size, MADV_HUGEPAGE);  // a refusal only leaves the small pages
#else
    (void)block;
    (void)size;
#endif
}
