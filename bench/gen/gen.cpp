// gen.cpp: kelor-bench-gen, the generator of synthetic links. It writes one OMF-96 object file per
// module with the linker's own writer, libraries through the librarian, and (with --elf) the same
// shape as assembler sources for the host's ELF tools. Everything follows from the shape and a
// fixed seed, so two runs with one shape write the same bytes: output checksums stay comparable.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "omf96/o96out.h"
#include "omf96/o96util.h"
#include "support/iom.h"
#include "support/sys.h"
#include "tools/common/lib.h"
#include "tools/common/tool.h"

namespace {
// Put_Contents also passes this value as the target of segment fixups, so the segment definition,
// the publics, the content and those fixups must all go on using the same one.
constexpr uint8_t  CODE_SEG = SEG_RELOCATABLE | SEG_FARCODE;  // far code of a 24-bit model
constexpr uint8_t  TRANSLATOR = 0x08;                         // OMF-96 version 8, not written by kelor
// Put_Contents shifts it left by two to form the fixup's kind byte: 15 << 2 is 0x3C, and 0xBC once
// the 0x80 bit of an external reference is added.
constexpr uint8_t  FIX_KIND_DWORD = 15;
constexpr uint32_t DICTIONARY_LIMIT = 65534;  // one library's dictionary is one record body
constexpr int      LIB_NAME_LIMIT = 65534;
// Fixed text instead of the clock, because it goes into each module header and two runs of one
// shape must give the same bytes.
const char* const  DATE_TEXT = "01-Jan-2024 00:00:00";

// Parse stores the options straight into these fields, so the defaults have to pass its closing
// test as well: 120 fixups need 120 * 8 + 8 = 968 bytes and 30 publics need 960, both within 1024.
struct GEN_Shape {
    int         modules = 200;
    int         publics = 30;
    int         externals = 30;
    int         fixups = 120;
    int         code = 1024;
    int         chain = 5;       // library members per chain: the rounds a search needs
    int         lib_percent = 50;
    uint32_t    seed = 1;
    bool        elf = false;
    std::string out = "bench-out";
};

// One module of the link: who it is and what it refers to.
struct GEN_Module {
    std::string              name;      // module name
    std::string              prefix;    // of its publics: PREFIX_NN
    // The position in this list is the external's index in the object file: Put_Module defines the
    // names in this order and Fixup_External picks by position. Reordering it between the two
    // would redirect fixups.
    std::vector<std::string> externals;
    bool                     main = false;
};

// Shared by every stage. Plan fills the modules and library bounds from the shape, the writers
// read them and append to omf_inputs, and the last steps report the totals.
struct GEN_State {
    GEN_Shape               shape;
    std::vector<GEN_Module> objects;
    std::vector<GEN_Module> members;  // library members in library order
    std::vector<int>        lib_first;  // first member of each library file, then the end
    uint64_t                random = 0;
    // Summed by Write_Command_File from the finished files and reported by Write_Shape, so it
    // stays 0 until the former has run.
    uint64_t                omf_bytes = 0;
    std::vector<std::string> omf_inputs;  // in link order
};
GEN_State gen;

// All picks come from this one stream, so an extra call or a changed order of calls alters every
// later reference and with it the output bytes for a given seed.
uint32_t Next_Random() {
    // xorshift64*: quick, and the same sequence on every host
    gen.random ^= gen.random >> 12;
    gen.random ^= gen.random << 25;
    gen.random ^= gen.random >> 27;
    return static_cast<uint32_t>((gen.random * 2685821657736338717ull) >> 32);
}

// Two digits are enough because Parse allows at most 64 publics. With a prefix of six characters
// the name has nine, as in F00012_07, and Plan_Library_Files counts on that length.
std::string Public_Name(const std::string& prefix, int j) { return UTL_Sprintf("%s_%02d", prefix, j); }

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// References to publics of other object modules, picked at random: their names are looked up
// all over the identifier table, as in a real link.
void Add_Object_References(GEN_Module* m, int self, int wanted) {
    const GEN_Shape& s = gen.shape;
    // The size includes references planted earlier, so chain references use up part of the quota:
    // a member with five of them and 30 wanted gets 25 random ones. A duplicate name is dropped
    // and drawn again.
    while (static_cast<int>(m->externals.size()) < wanted) {
        int target = static_cast<int>(Next_Random() % static_cast<uint32_t>(s.modules));
        // Library members pass -1 as self, which matches no target. With a single object module
        // there is no other target, so it may refer to its own publics.
        if (target == self && s.modules > 1) continue;
        std::string name = Public_Name(gen.objects[static_cast<size_t>(target)].prefix,
                                       static_cast<int>(Next_Random() % static_cast<uint32_t>(s.publics)));
        if (!Contains(m->externals, name)) m->externals.push_back(name);
    }
}

// Chains never cross a library file: a searched library is not visited again.
void Plan_Library_Files() {
    const GEN_Shape& s = gen.shape;
    // For 30 publics this is 301 bytes, so room is 217 members, which makes 43 chains of five and
    // 215 members in a file.
    uint32_t per_member = static_cast<uint32_t>(s.publics) * 10u + 1u;  // names of 9 characters
    int      room = static_cast<int>(DICTIONARY_LIMIT / per_member);
    int      chains_per_file = room / s.chain;
    if (chains_per_file < 1) chains_per_file = 1;
    // A multiple of the chain length, and the first file starts at member 0, so each file begins
    // with the first member of a chain.
    int per_file = chains_per_file * s.chain;
    if (per_file * 10 > LIB_NAME_LIMIT) per_file = LIB_NAME_LIMIT / 10 / s.chain * s.chain;
    int count = static_cast<int>(gen.members.size());
    for (int first = 0; first < count; first += per_file) gen.lib_first.push_back(first);
    // The end mark lets a reader take the members of file l as lib_first[l] up to lib_first[l +
    // 1]. Without members the list is just this 0, which means no library files.
    gen.lib_first.push_back(count);
}

// Works in a fixed order: all modules are named, then the chains are linked, then the random
// references fill up the lists. The references need the prefixes, and the fill has to see what the
// chains already put there.
void Plan() {
    const GEN_Shape& s = gen.shape;
    // The seed has 32 bits and cannot clear the upper half of the constant, so the state starts
    // non-zero. From zero the shifts and exclusive-ors would yield nothing but zeros.
    gen.random = 0x9E3779B97F4A7C15ull ^ s.seed;
    for (int i = 0; i < s.modules; ++i) {
        GEN_Module m;
        m.name = UTL_Sprintf("MOD%05d", i);
        m.prefix = UTL_Sprintf("F%05d", i);
        m.main = i == 0;
        gen.objects.push_back(m);
    }
    // Rounded down to whole chains: 200 modules at 33 percent give 66 members, cut to 65 for
    // chains of five. A result below one chain gives no members at all.
    int member_count = s.modules * s.lib_percent / 100 / s.chain * s.chain;
    for (int k = 0; k < member_count; ++k) {
        GEN_Module m;
        m.name = UTL_Sprintf("LIB%05d", k);
        m.prefix = UTL_Sprintf("L%05d", k);
        gen.members.push_back(m);
    }
    // a chain's last member is wanted by an object module; every member wants the one before it
    int chains = member_count / s.chain;
    for (int c = 0; c < chains; ++c) {
        int last = c * s.chain + s.chain - 1;
        // Chains are dealt out to the object modules in turn. The link enters a chain at its last
        // member, and each member found asks for one placed earlier in the library, so a search
        // from front to back has to start again for the next.
        gen.objects[static_cast<size_t>(c % s.modules)].externals.push_back(
            Public_Name(gen.members[static_cast<size_t>(last)].prefix, 0));
    }
    for (int i = 0; i < s.modules; ++i) Add_Object_References(&gen.objects[static_cast<size_t>(i)], i, s.externals);
    for (int k = 0; k < member_count; ++k) {
        GEN_Module* m = &gen.members[static_cast<size_t>(k)];
        // The first member of a chain has no predecessor to ask for, which is where the chain
        // ends.
        if (k % s.chain != 0) {
            // Bounded by publics so that the names exist in the predecessor, and by externals so
            // that the list does not outgrow the shape.
            for (int j = 0; j < 5 && j < s.publics && j < s.externals; ++j)
                m->externals.push_back(Public_Name(gen.members[static_cast<size_t>(k - 1)].prefix, j));
        }
        Add_Object_References(m, -1, s.externals);
    }
    Plan_Library_Files();
}

// Offsets within a module's code: publics every 32 bytes, fixup fields every 8 bytes from 4.
uint32_t Public_Offset(int j) { return static_cast<uint32_t>(j) * 32u % static_cast<uint32_t>(gen.shape.code); }
// A field covers bytes 4 to 7 of its group of eight while publics start at multiples of 32, so no
// label falls inside a field.
uint32_t Fixup_Offset(int f) { return static_cast<uint32_t>(f) * 8u + 4u; }
// One fixup in four points into the module's own code. The OMF and the ELF writer both ask here,
// which keeps their relocations alike.
bool     Is_Segment_Fixup(int f) { return f % 4 == 3; }
// Subtracting f / 4 closes the gaps left by segment fixups: f = 0, 1, 2, 4, 5 gives 0, 1, 2, 3, 4.
// The externals are thus used in turn, and 90 such fixups over 30 names use each three times. The
// count must not be zero.
int      Fixup_External(int f, int count) { return (f - f / 4) % count; }
int16_t  Fixup_Addend(int f) { return static_cast<int16_t>((f % 3) * 2); }

// Depends on nothing but its arguments, so both output formats get the same filler. Offset 10 with
// seed 2 gives 1310 + 34 = 1344, and shifted right by three that is 168.
uint8_t Code_Byte(int module_seed, uint32_t offset) {
    return static_cast<uint8_t>((offset * 131u + static_cast<uint32_t>(module_seed) * 17u) >> 3);
}

// The four bytes of each fixup field are cleared, since target and addend are given with the fixup
// and filler left there would be a second value in the field.
std::vector<uint8_t> Code_Bytes(int module_seed) {
    std::vector<uint8_t> code(static_cast<size_t>(gen.shape.code));
    for (size_t k = 0; k < code.size(); ++k) code[k] = Code_Byte(module_seed, static_cast<uint32_t>(k));
    for (int f = 0; f < gen.shape.fixups; ++f)
        for (uint32_t b = 0; b < 4; ++b) code[Fixup_Offset(f) + b] = 0;
    return code;
}

// Content in pieces of 512 bytes, each with the fixups that fall into it.
void Put_Contents(const GEN_Module& m, int module_seed) {
    std::vector<uint8_t> code = Code_Bytes(module_seed);
    const uint32_t       piece = 512;
    // Runs on across the pieces: fixup offsets ascend, so each piece continues where the previous
    // one stopped.
    int                  f = 0;
    for (uint32_t start = 0; start < code.size(); start += piece) {
        uint32_t n = static_cast<uint32_t>(code.size()) - start < piece ? static_cast<uint32_t>(code.size()) - start : piece;
        O96_Put_Content(CODE_SEG, start);
        O96_Put_Data(code.data() + start, static_cast<int>(n));
        // No field straddles two pieces, because fields end at multiples of eight and so do full
        // pieces. Fixup 63 ends exactly at 512 and still belongs to the first piece; fixup 64 at
        // 516 goes into the second.
        for (; f < gen.shape.fixups && Fixup_Offset(f) + 4 <= start + n; ++f) {
            // Relative to the piece, not to the segment: offset 516 in the piece starting at 512
            // becomes 4.
            uint16_t location = static_cast<uint16_t>(Fixup_Offset(f) - start);
            uint8_t  kind = static_cast<uint8_t>(FIX_KIND_DWORD << 2);
            if (Is_Segment_Fixup(f)) {
                O96_Put_Fixup(kind, location, CODE_SEG, static_cast<uint16_t>(Public_Offset(f % gen.shape.publics)));
            } else {
                int ext = Fixup_External(f, static_cast<int>(m.externals.size()));
                // With the 0x80 bit the third argument is an index into the module's externals,
                // where a segment fixup gives the segment.
                O96_Put_Fixup(static_cast<uint8_t>(0x80 | kind), location, static_cast<uint16_t>(ext),
                              static_cast<uint16_t>(Fixup_Addend(f)));
            }
        }
        O96_End_Record();
    }
}

// Definitions precede the content because fixups name externals by their place among the
// definitions. Write_Libraries calls this repeatedly on one open output to put several modules
// into a file.
void Put_Module(const GEN_Module& m, int module_seed) {
    const GEN_Shape& s = gen.shape;
    O96_Put_Mod_Hdr(m.name.c_str(), TRANSLATOR, DATE_TEXT);
    O96_Put_Seg_Def_Rel(CODE_SEG, 1, static_cast<uint32_t>(s.code));
    for (const std::string& e : m.externals) O96_Put_Ext_Def(SEG_FARCODE, e.c_str(), 0);
    for (int j = 0; j < s.publics; ++j) O96_Put_Pub_Def(CODE_SEG, Public_Offset(j), Public_Name(m.prefix, j).c_str(), 0);
    Put_Contents(m, module_seed);
    O96_Put_Mod_End(m.main, false);
}

// A file that cannot be examined counts as 0 bytes.
uint64_t File_Size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void Write_Objects() {
    for (size_t i = 0; i < gen.objects.size(); ++i) {
        std::string path = UTL_Sprintf("%s/omf/m%05d.obj", gen.shape.out, static_cast<int>(i));
        O96_Open_Output(path.c_str());
        Put_Module(gen.objects[i], static_cast<int>(i));
        O96_Close_Output();
        gen.omf_inputs.push_back(UTL_Sprintf("m%05d.obj", static_cast<int>(i)));
    }
}

// The members of one library go into one object file first; the librarian makes the library.
void Write_Libraries() {
    // Stops one short of the list's end, since the last entry is the end mark and starts no file.
    for (size_t l = 0; l + 1 < gen.lib_first.size(); ++l) {
        std::string staging = UTL_Sprintf("%s/omf/staging.obj", gen.shape.out);
        O96_Open_Output(staging.c_str());
        for (int k = gen.lib_first[l]; k < gen.lib_first[l + 1]; ++k)
            Put_Module(gen.members[static_cast<size_t>(k)], 100000 + k);
        O96_Close_Output();
        std::string library = UTL_Sprintf("%s/omf/lib%02d.lib", gen.shape.out, static_cast<int>(l));
        std::string error;
        if (!LBR_Build(library.c_str(), {staging}, &error)) {
            SYS_Print(stderr, "kelor-bench-gen: %s\n", error);
            SYS_Exit(1);
        }
        // The next library uses the same staging name, and the staging file is not an input of the
        // link.
        IOM_Delete(staging.c_str());
        gen.omf_inputs.push_back(UTL_Sprintf("lib%02d.lib", static_cast<int>(l)));
    }
}

// Exits on failure, so callers use the stream without testing it.
FILE* Open_Text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        SYS_Print(stderr, "kelor-bench-gen: cannot write %s\n", path);
        SYS_Exit(1);
    }
    return f;
}

// Runs after the objects and libraries are written: it lists omf_inputs and measures the files.
// Inputs are joined by commas, each line continued with an ampersand, and the last one has no
// comma because TO follows.
void Write_Command_File() {
    FILE* f = Open_Text(gen.shape.out + "/omf/link.cmd");
    for (size_t k = 0; k < gen.omf_inputs.size(); ++k)
        SYS_Print(f, "%s%s &\n", gen.omf_inputs[k], k + 1 < gen.omf_inputs.size() ? "," : "");
    SYS_Print(f, "TO out.abs MODEL(NT-E) ROM(2000H-0FFFFFFH)\n");
    fclose(f);
    f = Open_Text(gen.shape.out + "/omf/inputs.txt");
    for (const std::string& name : gen.omf_inputs) SYS_Print(f, "%s\n", name);
    fclose(f);
    for (const std::string& name : gen.omf_inputs) gen.omf_bytes += File_Size(gen.shape.out + "/omf/" + name);
}

// One assembler source per module: the same code bytes, publics and 32-bit absolute relocations.
void Write_Elf_Module(const std::string& path, const GEN_Module& m, int module_seed) {
    const GEN_Shape&     s = gen.shape;
    std::vector<uint8_t> code = Code_Bytes(module_seed);
    std::string          text = "\t.text\n\t.p2align 1\n.Lcode:\n";
    for (int j = 0; j < s.publics; ++j) text += "\t.globl " + Public_Name(m.prefix, j) + "\n";
    int next_public = 0, next_fixup = 0;
    for (uint32_t k = 0; k < code.size();) {
        // A label takes no space, so k stays and the loop looks at the same offset again. The next
        // label can be compared alone because Parse keeps publics * 32 within the code, so offsets
        // ascend without wrapping.
        if (next_public < s.publics && Public_Offset(next_public) == k) {
            text += Public_Name(m.prefix, next_public++) + ":\n";
            continue;
        }
        if (next_fixup < s.fixups && Fixup_Offset(next_fixup) == k) {
            int f = next_fixup++;
            if (Is_Segment_Fixup(f))
                text += UTL_Sprintf("\t.long .Lcode+%d\n", static_cast<int>(Public_Offset(f % s.publics)));
            else
                text += UTL_Sprintf("\t.long %s+%d\n", m.externals[static_cast<size_t>(Fixup_External(f, static_cast<int>(m.externals.size())))],
                                    static_cast<int>(Fixup_Addend(f)));
            // The directive stands for the four cleared bytes of the field, which are therefore
            // not written as .byte lines.
            k += 4;
            continue;
        }
        text += UTL_Sprintf("\t.byte %d\n", static_cast<int>(code[k]));
        ++k;
    }
    FILE* f = Open_Text(path);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void Write_Elf() {
    for (size_t i = 0; i < gen.objects.size(); ++i)
        Write_Elf_Module(UTL_Sprintf("%s/elf/m%05d.s", gen.shape.out, static_cast<int>(i)), gen.objects[i], static_cast<int>(i));
    for (size_t k = 0; k < gen.members.size(); ++k)
        Write_Elf_Module(UTL_Sprintf("%s/elf/lib/l%05d.s", gen.shape.out, static_cast<int>(k)), gen.members[k],
                         100000 + static_cast<int>(k));
    // The entry symbol is the first public of object module 0, the one Plan marks as main.
    FILE* f = Open_Text(gen.shape.out + "/elf/entry.txt");
    SYS_Print(f, "%s\n", Public_Name(gen.objects[0].prefix, 0));
    fclose(f);
}

void Write_Shape() {
    const GEN_Shape& s = gen.shape;
    int64_t          all = static_cast<int64_t>(gen.objects.size() + gen.members.size());
    FILE*            f = Open_Text(s.out + "/shape.json");
    SYS_Print(f, "{\"modules\": %d, \"library_modules\": %d, \"library_files\": %d, \"publics\": %d, ",
              s.modules, static_cast<int>(gen.members.size()), static_cast<int>(gen.lib_first.size() - 1), s.publics);
    SYS_Print(f, "\"externals\": %d, \"fixups_per_module\": %d, \"code\": %d, \"chain\": %d, ", s.externals, s.fixups,
              s.code, s.chain);
    // Counts fixups over object and library modules together: 200 + 100 modules with 120 each give
    // 36000.
    SYS_Print(f, "\"fixups\": %lld, \"omf_input_bytes\": %llu}\n", static_cast<long long>(all * s.fixups),
              static_cast<unsigned long long>(gen.omf_bytes));
    fclose(f);
}

// Makes one level only, so Generate creates a parent before its children.
void Make_Dir(const std::string& path) { mkdir(path.c_str(), 0755); }

const char* const usage =
    "Usage: kelor-bench-gen [--modules N] [--publics N] [--externals N] [--fixups N] [--code BYTES]\n"
    "                       [--chain N] [--lib-percent P] [--seed N] [--elf] --out DIR\n"
    "Writes DIR/omf (object files, libraries, link.cmd), DIR/elf (assembler sources) and\n"
    "DIR/shape.json. DIR must be new or empty of earlier shapes.\n";

bool Parse(int argc, char** argv) {
    GEN_Shape& s = gen.shape;
    struct Option { const char* name; int* value; int low, high; };
    // The table points into gen.shape, so a value is stored before its range is checked. A refused
    // value does no harm because Generate then stops before planning.
    const Option options[] = {
        {"--modules", &s.modules, 1, 60000}, {"--publics", &s.publics, 1, 64}, {"--externals", &s.externals, 1, 200},
        {"--fixups", &s.fixups, 0, 1000},     {"--code", &s.code, 16, 8000},    {"--chain", &s.chain, 1, 50},
        {"--lib-percent", &s.lib_percent, 0, 200},
    };
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (arg == "--elf") { s.elf = true; continue; }
        // Past this point every option takes a value, so a name at the end of the line is refused.
        if (k + 1 >= argc) return false;
        const char* value = argv[++k];
        if (arg == "--out") { s.out = value; continue; }
        if (arg == "--seed") { s.seed = static_cast<uint32_t>(strtoul(value, nullptr, 10)); continue; }
        bool known = false;
        for (const Option& o : options) {
            if (arg != o.name) continue;
            *o.value = atoi(value);
            known = *o.value >= o.low && *o.value <= o.high;
            if (!known) return false;
        }
        if (!known) return false;
    }
    // publics every 32 bytes and fixup fields every 8 bytes must fit the code
    return static_cast<uint32_t>(s.fixups) * 8u + 8u <= static_cast<uint32_t>(s.code) &&
           static_cast<uint32_t>(s.publics) * 32u <= static_cast<uint32_t>(s.code) && s.externals >= 5;
}

// Directories come before the files in them, the plan before any writer, and the shape file last
// because it reports sizes measured on the way.
int Generate(int argc, char** argv) {
    gen = GEN_State{};
    if (!Parse(argc, argv)) {
        fputs(usage, stderr);
        return 1;
    }
    Make_Dir(gen.shape.out);
    Make_Dir(gen.shape.out + "/omf");
    Plan();
    Write_Objects();
    Write_Libraries();
    Write_Command_File();
    if (gen.shape.elf) {
        Make_Dir(gen.shape.out + "/elf");
        Make_Dir(gen.shape.out + "/elf/lib");
        Write_Elf();
    }
    Write_Shape();
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Run(Generate, argc, argv); }
