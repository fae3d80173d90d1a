// iom_names.cpp: the file layer's names: an ordinary name is checked, made absolute and mapped
// onto the host, and a name read that does not exist as written is found ignoring case. While
// listings are kept, what each lookup found is remembered until this layer makes or deletes a
// file of that name or in that folder; the streams (iom.cpp) say when they do.
#include "support/iom_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/iom.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/sys.h"

namespace {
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

struct IOM_Names_State {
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
    std::string tested_name;  // as given to IOM_Exists
    std::string tested_host;
    int         tested_fd = -1;
};
IOM_Names_State names;

// A name the mapping onto the host can place: a ':' only as the drive prefix "X:". Dots and the
// length of a name's parts are the host's business (app.v2.obj, main.obj.o96 are fine names).
bool Valid_File_Name(const char* name) {
    const char* colon = strchr(name, ':');
    return colon == nullptr || colon == name + 1;
}

void Drop_Tested() {
    if (names.tested_fd >= 0) close(names.tested_fd);
    names.tested_fd = -1;
    names.tested_name.clear();
    names.tested_host.clear();
}

// The kept descriptor when it is one of that file, else -1; either way none is kept after.
int Take_Tested(const std::string& host) {
    int fd = names.tested_host == host ? names.tested_fd : -1;
    if (fd >= 0) names.tested_fd = -1;
    Drop_Tested();
    return fd;
}

void Close_Folders() {
    for (const auto& entry : names.folder_fds)
        if (entry.second >= 0) close(entry.second);
    names.folder_fds.clear();
}

// The kept folder of a host path and the path's last part within it; false when the path is not
// to be reached that way (listings not kept, no folder part, a folder that cannot be opened).
bool Folder_Of(const std::string& host, int* folder, const char** last) {
    size_t cut = host.find_last_of('/');
    if (!names.keep || cut == std::string::npos || cut + 1 >= host.size()) return false;
    std::string where = host.substr(0, cut + 1);
    auto [entry, added] = names.folder_fds.try_emplace(where, -1);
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
    auto listed = names.listings.find(where);
    if (listed == names.listings.end()) {
        Dir_Listing l;
        if (!Read_Listing(where, &l)) return nullptr;
        listed = names.listings.emplace(where, std::move(l)).first;
    }
    return &listed->second;
}

// Whether the entry exists as spelt (a link counts, whatever it points to).
bool Entry_Exists(const std::string& directory, const std::string& name) {
    if (names.keep) {
        if (const Dir_Listing* l = Kept_Listing(directory.empty() ? "." : directory)) return l->names.count(name) != 0;
    }
    return IOM_Exists_Exactly(directory + name);
}

// The entry of a directory that matches a name ignoring case, the first in byte order; empty
// when there is none.
std::string Matching_Entry(const std::string& directory, const std::string& name) {
    std::string where = directory.empty() ? "." : directory;
    if (!names.keep) {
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
        if (!IOM_Exists_Exactly(built + part)) return false;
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
    if (names.last_directory_generation != names.generation || names.last_directory != directory) {
        std::string resolved = directory[0] == '/' ? "/" : "";
        bool        complete = Resolve_From(directory, directory[0] == '/' ? 1 : 0, resolved);
        names.last_directory = directory;
        names.last_directory_resolved = resolved;
        names.last_directory_complete = complete;
        names.last_directory_generation = names.generation;
    }
    built = names.last_directory_resolved;
    return names.last_directory_complete;
}

// Finds an existing path whose components match the given ones ignoring case; when several
// entries of one directory match, the exact spelling wins, else the first in byte order.
std::string Resolve_Uncached(const std::string& path) {
    // with listings kept the walk below finds an exact spelling without asking the system; the
    // names read are folded, so asking first would mostly be in vain
    if (!names.keep && IOM_Exists_Exactly(path)) return path;
    size_t      cut = path.find_last_of('/');
    std::string built;
    bool        complete;
    if (names.keep && cut != std::string::npos && cut > 0) {
        complete = Resolve_Directory(path.substr(0, cut + 1), built) && Resolve_Last(path, cut + 1, built);
    } else {
        built = path[0] == '/' ? "/" : "";
        complete = Resolve_From(path, path[0] == '/' ? 1 : 0, built);
    }
    return complete ? built : path;
}

Host_Info& Kept_Host(const char* name) {
    auto [entry, added] = names.hosts.try_emplace(name);
    if (!added) return entry->second;
    if (!Valid_File_Name(name)) {
        names.hosts.erase(entry);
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

constexpr int MAX_LINKS = 40;  // as the system follows them: a longer chain is a loop

int Lstat_Path(const std::string& host, struct stat* st) {
    int         folder;
    const char* last;
    if (Folder_Of(host, &folder, &last)) return fstatat(folder, last, st, AT_SYMLINK_NOFOLLOW);
    return lstat(host.c_str(), st);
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
            return target.empty() || target[0] == '/' ? target : IOM_Folder_Part(link) + target;
        }
        buffer.resize(buffer.size() * 2);
    }
}

Name_Key Make_Key(const std::string& host) {
    Name_Key    key;
    std::string path = host;
    struct stat st;
    if (IOM_Follow_Links(path, &st)) key.id = File_Id{true, st.st_dev, st.st_ino};
    size_t cut = path.find_last_of('/');
    key.folder = IOM_Folder_Part(path);
    key.last = cut == std::string::npos ? path : path.substr(cut + 1);
    return key;
}

const Name_Key& Key_Of(const char* name, Name_Key& scratch) {
    if (!names.keep) {
        scratch = Make_Key(IOM_Resolved_Host(name));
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
    if (!names.keep) return scratch = Resolve_Folder(folder);
    auto [entry, added] = names.real_folders.try_emplace(folder);
    if (added) entry->second = Resolve_Folder(folder);
    return entry->second;
}
}  // namespace

std::string IOM_Host_Path(const char* name) {
    if (names.keep) return Kept_Host(name).host;
    if (!Valid_File_Name(name)) SYS_Fatal(IOM_BAD_NAME, name);
    char*       absolute = PATH_Absolute(name);
    std::string host = PATH_Host(absolute);
    MEM_Free(absolute);
    return host;
}

bool IOM_Exists_Exactly(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {
// Everything kept is forgotten and the folders are closed.
void Forget_Resolutions() {
    Drop_Tested();
    Close_Folders();
    ++names.generation;
    names.hosts.clear();
    names.exists.clear();
    names.listings.clear();
    names.real_folders.clear();
}
}  // namespace

void IOM_Forget_File(const std::string& host) {
    Drop_Tested();
    ++names.generation;
    size_t      cut = host.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : host.substr(0, cut + 1);
    std::string folded_folder = Folded(folder.c_str()), folded_file = Folded(host.c_str());
    std::erase_if(names.listings, [&](const auto& e) {
        std::string f = Folded(e.first.c_str());
        return f == folded_folder || f + "/" == folded_folder;
    });
    std::erase_if(names.exists, [&](const auto& e) { return Touched(e.first, folded_file); });
    for (auto& entry : names.hosts) {
        Host_Info& info = entry.second;
        if (Touched(info.host, folded_file)) info.is_resolved = false;
        if (!info.is_resolved || Touched(info.resolved, folded_file)) {
            info.exists = -1;
            info.key_known = false;
        }
    }
}

std::string IOM_Resolved_Host(const char* name) {
    if (!names.keep) return Resolve_Uncached(IOM_Host_Path(name));
    return Resolved_Info(name).resolved;
}

void IOM_Reset_Names() {
    Forget_Resolutions();
    names = IOM_Names_State{};
}

void IOM_Keep_Listings(bool keep) {
    Forget_Resolutions();
    names.keep = keep;
}

bool IOM_Test_Exists(const char* name, const char* work_host) {
    // a name read keeps its answer with it; the work file's is kept by its host path
    Host_Info* info = work_host == nullptr && names.keep ? &Resolved_Info(name) : nullptr;
    if (info != nullptr && info->exists >= 0) return info->exists != 0;
    bool        work_kept = work_host != nullptr && names.keep;
    std::string host = work_host != nullptr ? work_host : info != nullptr ? info->resolved : IOM_Resolved_Host(name);
    if (work_kept) {
        auto known = names.exists.find(host);
        if (known != names.exists.end()) return known->second;
    }
    // opening for reading is the test, as a later open will do; no stream is needed for it
    int fd = Open_Reading(host);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) IOM_System_Fatal(errno, name);
    bool found = fd >= 0;
    if (info != nullptr) info->exists = found ? 1 : 0;
    else if (work_kept) names.exists.emplace(host, found);
    Drop_Tested();
    if (found && names.keep) {
        names.tested_name = name;
        names.tested_host = host;
        names.tested_fd = fd;
    } else if (found) {
        close(fd);
    }
    return found;
}

int IOM_Open_Read_Fd(const char* name) {
    // the name just tested is the usual case: its host path is known
    std::string host = names.tested_fd >= 0 && names.tested_name == name ? names.tested_host : IOM_Resolved_Host(name);
    int         fd = Take_Tested(host);
    return fd >= 0 ? fd : Open_Reading(host);
}

std::string IOM_Found_Name(const char* name) {
    if (IOM_Is_Device(name)) return "";
    std::string host = IOM_Resolved_Host(name);
    char*       here = PATH_Absolute("");
    std::string folder = PATH_Host(here);
    MEM_Free(here);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    bool below = folder.size() > 1 && host.size() > folder.size() && host.compare(0, folder.size(), folder) == 0;
    return below ? host.substr(folder.size()) : host;
}

std::string IOM_Folder_Part(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? "./" : path.substr(0, cut + 1);
}

bool IOM_Follow_Links(std::string& path, struct stat* st) {
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        if ((hop == 0 ? Lstat_Path(path, st) : lstat(path.c_str(), st)) != 0) return false;
        if (!S_ISLNK(st->st_mode)) return true;
        std::string target = Link_Target(path);
        if (target.empty()) return false;
        path = target;
    }
    return false;  // a loop of links: nothing can be written there
}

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
