// path.cpp: the joining rules work on text only; the current directory is asked for once and
// kept, so relative names keep their meaning for the whole run.
#include "support/path.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "support/mem.h"

namespace {
struct PATH_State {
    std::string cwd;
    bool        cwd_known = false;
};
PATH_State path;

bool Is_Drive(const std::string& s) { return s.size() >= 2 && isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':'; }

// Length of the root of a name: "X:", "\\host\" (network root), or 0.
size_t Root_Length(const std::string& s) {
    if (Is_Drive(s)) return 2;
    if (s.size() >= 2 && PATH_Is_Separator(s[0]) && PATH_Is_Separator(s[1])) {
        size_t k = 2;
        while (k < s.size() && !PATH_Is_Separator(s[k])) ++k;
        if (k > 2 && k < s.size()) return k + 1;
    }
    return 0;
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Removes the last ordinary segment of built (which ends with a separator); segments start at or
// after protect, so a root is never removed. False when there is nothing to remove.
bool Remove_Last_Segment(std::string& built, size_t protect) {
    if (built.empty() || built.back() != '/' || built.size() - 1 < protect) return false;
    size_t end = built.size() - 1;
    size_t start = protect;
    for (size_t k = end; k > protect; --k) {
        if (built[k - 1] == '/') {
            start = k;
            break;
        }
    }
    // "." and ".." are no ordinary names: "./" + "../lib/" is "./../lib/", not "lib/"
    std::string last = built.substr(start, end - start);
    if (start >= end || last == ".." || last == ".") return false;
    built.erase(start);
    return true;
}

void Append_Segment(std::string& built, size_t protect, const std::string& seg, bool trailing_sep) {
    if (seg == "." || seg.empty()) return;
    if (seg == "..") {
        if (!Remove_Last_Segment(built, protect)) built += "../";
        return;
    }
    built += seg;
    if (trailing_sep) built += '/';
}
}  // namespace

bool PATH_Is_Separator(char c) { return c == '/' || c == '\\'; }

char* PATH_Join(const char* base_text, const char* name_text) {
    std::string base = Slashes(base_text != nullptr ? base_text : "");
    std::string name = Slashes(name_text != nullptr ? name_text : "");
    std::string built;
    size_t      k = Root_Length(name);
    if (k > 0) {
        built = name.substr(0, k);  // a drive or network root: the name stands on its own root
    } else if (!name.empty() && name[0] == '/') {
        built = base.substr(0, Root_Length(base));
    } else {
        built = base;
        if (built.size() > Root_Length(built) && built.back() != '/') built += '/';
    }
    if (k < name.size() && name[k] == '/') {
        if (built.empty() || built.back() != '/') built += '/';
        while (k < name.size() && name[k] == '/') ++k;
    }
    size_t protect = Root_Length(built);
    if (protect < built.size() && built[protect] == '/') ++protect;
    while (k < name.size()) {
        size_t e = name.find('/', k);
        bool   sep = e != std::string::npos;
        if (!sep) e = name.size();
        Append_Segment(built, protect, name.substr(k, e - k), sep);
        k = sep ? e + 1 : e;
    }
    return MEM_Strdup(built.c_str());
}

// The current folder is asked for again: a process may run several links from different folders.
void PATH_Initialize() { path = PATH_State{}; }

void PATH_Set_Current_Dir(const char* dir) {
    path.cwd = dir != nullptr ? dir : "";
    path.cwd_known = dir != nullptr;
}

char* PATH_Absolute(const char* name) {
    if (!path.cwd_known) {
        char buf[2048];
        if (getcwd(buf, sizeof buf) == nullptr) return MEM_Strdup(name);  // unknown: names stay as given
        path.cwd = buf;
        if (path.cwd.empty() || path.cwd.back() != '/') path.cwd += '/';
        path.cwd_known = true;
    }
    return PATH_Join(path.cwd.c_str(), name);
}

std::string PATH_Host(const char* name) {
    std::string s = Slashes(name);
    if (Is_Drive(s)) s.erase(0, 2);
    if (s.size() >= 2 && s[0] == '/' && s[1] == '/') s.erase(0, 1);
    if (s.empty()) s.assign(1, '.');
    return s;
}

namespace {
bool Is_File(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

char* PATH_Program_Dir(const char* argv0, const char* program, const char* relative) {
    std::string prog = (argv0 != nullptr && argv0[0] != '\0') ? argv0 : program;
    std::string dir;
    size_t      cut = prog.find_last_of("\\/:");
    if (cut != std::string::npos) {
        dir = prog.substr(0, cut + 1);
    } else {
        // a bare program name was found through the search path; on Linux that list is ':'-separated
        if (Is_File(prog)) {
            dir = "";
        } else if (const char* env = getenv("PATH")) {
            std::string list = env;
            size_t      start = 0;
            while (start <= list.size()) {
                size_t      end = list.find(':', start);
                std::string element = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!element.empty()) {
                    if (!PATH_Is_Separator(element.back())) element += '/';
                    if (Is_File(element + prog)) {
                        dir = element;
                        break;
                    }
                }
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    return PATH_Join(Slashes(dir).c_str(), relative);
}
