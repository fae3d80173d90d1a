// kelor-dump: prints an OMF-96 file in the object assembler's text form, whole or by record kind,
// or its code as 80C196 instructions.
#include <cstdio>
#include <string>

#include "tools/common/dis.h"
#include "tools/common/dump.h"
#include "tools/common/tool.h"

namespace {
// Prints an object file either as record text or as disassembled code. Dump collects the options
// into one bit mask through Select_Option, accepts a single file, and has TOOL_Is_Omf96 test it
// before any output is made. The mask then decides between DIS_Print and DMP_Dump, which write to
// standard output.
const TOOL_Info info = {
    "kelor-dump",
    "Usage: kelor-dump [-h] [-t] [-r] FILE\n"
    "       kelor-dump -d|--disassemble FILE\n",
    "Prints the records of an OMF-96 object file or library in the text form that kelor-as reads\n"
    "(see README.md, \"Object tools\"); assembling the whole dump gives the file back byte for byte.\n"
    "  -h, --segments   the segment definitions (Seg_Def) only\n"
    "  -t, --symbols    the publics and externals (Pub_Def, Pub2_Def, Ext_Def) only\n"
    "  -r, --fixups     the fixups (Fixup, Fixup2) only, each under its Content record's first line\n"
    "  -d, --disassemble  the code segments as 80C196 instructions instead (see README.md,\n"
    "                   \"Disassembler and simulator\")\n"
    "Selections combine (-ht); each module's header line stands before its records. A malformed\n"
    "file ends with the reader's fatal message and status 1.\n",
};

// Ties the two spellings of an option to the bits it sets, so a new option needs only a row in
// select_rows and its help text.
struct Select_Row {
    char        letter;
    const char* name;
    int         select;
};
// Disassembly is a view of its own, not a selection of records: it combines with none of them.
constexpr int DUMP_DISASSEMBLE = 0x10000;

const Select_Row select_rows[] = {
    {'h', "--segments", DMP_SEGMENTS},
    {'t', "--symbols", DMP_SYMBOLS},
    {'r', "--fixups", DMP_FIXUPS},
    {'d', "--disassemble", DUMP_DISASSEMBLE},
};

// One option word: a long name, or short letters that may stand together (-htr).
bool Select_Option(const std::string& arg, int* select) {
    // Long names are compared as whole words first. What remains is read as letters, so "-ht" sets
    // the bits of DMP_SEGMENTS and DMP_SYMBOLS.
    for (const Select_Row& row : select_rows) {
        if (arg != row.name) continue;
        *select |= row.select;
        return true;
    }
    // Refuses unknown long names here, before their letters could be taken for short options.
    if (arg.size() < 2 || arg[1] == '-') return false;
    for (size_t k = 1; k < arg.size(); ++k) {
        const Select_Row* found = nullptr;
        for (const Select_Row& row : select_rows)
            if (arg[k] == row.letter) found = &row;
        // One unknown letter refuses the whole word. Bits of earlier letters are already in
        // *select by then, which does no harm because Dump stops on false.
        if (found == nullptr) return false;
        *select |= found->select;
    }
    return true;
}

int Dump(int argc, char** argv) {
    int         select = DMP_ALL;
    std::string file;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        // A lone "-" is not an option; it is taken as the file name.
        if (arg.size() > 1 && arg[0] == '-') {
            if (!Select_Option(arg, &select)) return TOOL_Usage_Error("unknown option '" + arg + "'");
        } else if (file.empty()) {
            file = arg;
        } else {
            return TOOL_Usage_Error("one file at a time: '" + arg + "' follows '" + file + "'");
        }
    }
    if (file.empty()) return TOOL_Usage_Error("no input file");
    std::string why;
    if (!TOOL_Is_Omf96(file.c_str(), &why)) return TOOL_Failure(file + ": " + why);
    if ((select & DUMP_DISASSEMBLE) != 0) {
        // -d must be the only bit set: "-dh" leaves DMP_SEGMENTS beside it and is refused. The
        // comparison depends on the starting value DMP_ALL adding no bits of its own.
        if (select != DUMP_DISASSEMBLE) return TOOL_Usage_Error("-d combines with no selection of records");
        DIS_Print(file.c_str(), stdout);
    } else {
        DMP_Dump(file.c_str(), stdout, select);
    }
    return TOOL_OK;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Dump, argc, argv); }
