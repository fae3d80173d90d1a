// dep.cpp: the names are noted as the files are opened, so the rule lists what the link read
// even where a later lookup would find another file (an output written into a library folder).
// The rule is written into the file layer's staged file, which replaces the dependency file only
// once the rule is complete (a fatal message or a signal before that takes it away).
#include "invocation/dep.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "invocation/fil.h"
#include "invocation/inv.h"
#include "support/iom.h"

namespace {
struct DEP_State {
    std::vector<std::string>        read;  // as the file system spells them, in the order read
    std::unordered_set<std::string> seen;
    FILE*                           stream = nullptr;  // on the new file while the rule is written
};
DEP_State dep;

void Note(const char* name) {
    std::string found = IOM_Found_Name(name);
    if (found.empty() || !dep.seen.insert(found).second) return;  // a device, or read before
    dep.read.push_back(found);
}

// A name as make (and Ninja) read it: a blank, '#' and ':' are escaped with a backslash, '$' is
// doubled. The names come from the host's paths, which hold no backslash.
std::string Escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '$') out += '$';
        else if (c == ' ' || c == '\t' || c == '#' || c == ':') out += '\\';
        out += c;
    }
    return out;
}

// The output module first (Ninja takes the first target for the edge's output), then the print
// file; devices are no targets.
std::string Targets() {
    std::string targets;
    for (IDN_Nd* f : {FIL_Output_File(), INV_Settings().PRINT ? FIL_Print_File() : nullptr}) {
        if (f == nullptr || IOM_Is_Device(f->name)) continue;
        if (!targets.empty()) targets += ' ';
        targets += Escaped(IOM_Found_Name(f->name));
    }
    return targets;
}

// Every prerequisite also gets an empty rule of its own: make then takes a file that is gone as
// changed instead of stopping for want of a rule to make it.
std::string Rule_Text() {
    std::string text, targets = Targets();
    if (!targets.empty()) {
        text = targets + ":";
        for (const std::string& name : dep.read) text += " \\\n  " + Escaped(name);
        text += "\n";
    }
    for (const std::string& name : dep.read) text += "\n" + Escaped(name) + ":\n";
    return text;
}
}  // namespace

void DEP_Initialize() {
    DEP_Abandon();
    dep = DEP_State{};
}

void DEP_Note_Command_File(const char* name) { Note(name); }

void DEP_Note_Input(const char* found) {
    if (FIL_Dependency_File() != nullptr) Note(found);
}

void DEP_Write() {
    IDN_Nd* file = FIL_Dependency_File();
    if (file == nullptr) return;
    std::string text = Rule_Text();
    dep.stream = IOM_Open_Staged_Replacing(file->name);
    IOM_Write_Block(dep.stream, text.data(), text.size());
    FILE* written = dep.stream;
    dep.stream = nullptr;
    IOM_Close(written);
    IOM_Commit_Staged();
}

void DEP_Abandon() {
    // the new file itself is the file layer's to delete
    FILE* stream = dep.stream;
    dep.stream = nullptr;
    if (stream != nullptr) IOM_Discard(stream);
}
