// kelor-lib: the librarian's command line: the build and list forms, and the key-letter forms
// that edit a library in place (x extract, r replace or add, d delete, t list).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/lib.h"
#include "tools/common/tool.h"

namespace {
// Picks one of three command forms by the first argument and passes the work to the LBR_
// functions, which do the reading and writing of libraries. Librarian sends a key letter to
// Key_Form, --publics to Publics and the rest to Option_Form, which goes through argv again from
// its first argument. The forms check argument counts and combinations before an LBR_ call is
// made, and a failed call becomes a failure status with the error text it left.
const TOOL_Info info = {
    "kelor-lib",
    "Usage: kelor-lib -o OUT.lib IN.obj...     build a library from the modules of the inputs\n"
    "       kelor-lib -t X.lib                 list a library's modules, positions and publics\n"
    "       kelor-lib x|r|d|t X.lib [FILE|MODULE]...\n"
    "       kelor-lib --publics FILE...        each module's publics, sorted by name\n",
    "  x X.lib [MODULE]...  extract members (all when none is named), each to MODULE.obj here\n"
    "  r X.lib FILE...      replace the members of the same module names in place, append the\n"
    "                       others (X.lib is made when it does not exist)\n"
    "  d X.lib MODULE...    delete members\n"
    "  t X.lib              list, as -t\n"
    "Module names ignore case, as in the linker; a name means the first member of that name. An edit\n"
    "writes a new library beside the old one and renames it into place. Two members of one name, or\n"
    "two that define the same public, are legal but give a warning: the linker takes the first.\n"
    "See README.md, \"Object tools\".\n",
};

// error must stay a reference: callers put the LBR_ call and error in one argument list, and the
// text is read only here, after the call has filled it. A copy could be made before the call.
int Done(bool ok, const std::string& error) { return ok ? TOOL_OK : TOOL_Failure(error); }

// kelor-lib KEY LIB [NAME]...
int Key_Form(const std::string& key, const std::vector<std::string>& words) {
    if (words.empty()) return TOOL_Usage_Error("'" + key + "' needs a library");
    for (const std::string& w : words)
        if (w.size() > 1 && w[0] == '-') return TOOL_Usage_Error("unexpected argument '" + w + "'");
    const char*              library = words[0].c_str();
    std::vector<std::string> names(words.begin() + 1, words.end());
    std::string              error;
    if (key == "t") {
        if (!names.empty()) return TOOL_Usage_Error("'t' lists one library: unexpected '" + names[0] + "'");
        return Done(LBR_List(library, stdout, &error), error);
    }
    // Handled before the test for names, because x may have none, which means every member.
    if (key == "x") return Done(LBR_Extract(library, names, &error), error);
    if (names.empty()) return TOOL_Usage_Error("'" + key + "' needs " + (key == "r" ? "files" : "module names"));
    if (key == "r") return Done(LBR_Replace(library, names, &error), error);
    // Only d is left, as Librarian lets no other key through; a new key letter needs its own test
    // above, or it would delete members.
    return Done(LBR_Delete(library, names, &error), error);
}

int Publics(const std::vector<std::string>& files) {
    if (files.empty()) return TOOL_Usage_Error("--publics needs a file");
    std::string error;
    for (size_t k = 0; k < files.size(); ++k) {
        if (k > 0) fputs("\n", stdout);
        // Stops at the first file that fails; the publics of the files before it are already
        // printed.
        if (!LBR_Publics(files[k].c_str(), stdout, &error)) return TOOL_Failure(error);
    }
    return TOOL_OK;
}

// kelor-lib -o OUT IN... and kelor-lib -t LIB
int Option_Form(int argc, char** argv) {
    std::string              output, listed;
    std::vector<std::string> inputs;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "-o") == 0 && k + 1 < argc) output = argv[++k];
        else if (strcmp(argv[k], "-t") == 0 && k + 1 < argc) listed = argv[++k];
        else if (argv[k][0] == '-') return TOOL_Usage_Error(std::string("unexpected argument '") + argv[k] + "'");
        else inputs.push_back(argv[k]);
    }
    std::string error;
    // -t lists only when it stands alone; joined with -o or a plain name it reaches the usage
    // error below.
    if (!listed.empty() && output.empty() && inputs.empty()) return Done(LBR_List(listed.c_str(), stdout, &error), error);
    if (output.empty() || !listed.empty()) return TOOL_Usage_Error("name the library with -o OUT.lib, or list one with -t");
    return Done(LBR_Build(output.c_str(), inputs, &error), error);
}

int Librarian(int argc, char** argv) {
    if (argc < 2) return TOOL_Usage_Error("no operation");
    std::string              first = argv[1];
    // Needs the argc test above: with one argument, argv + 2 equals argv + argc and rest is empty.
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (first == "x" || first == "r" || first == "d" || first == "t") return Key_Form(first, rest);
    if (first == "--publics") return Publics(rest);
    return Option_Form(argc, argv);
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Librarian, argc, argv); }
