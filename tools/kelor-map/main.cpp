// kelor-map: the memory map of a link as an HTML page, and the difference between two links as a
// page and a plain-text summary. The ranges are the link's own, read from its controls or its
// command file by the linker's invocation reader, as kelor-hex --usage reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/kelor.h"
#include "invocation/inv.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "support/sys.h"
#include "tools/common/hexuse.h"
#include "tools/common/mapdiff.h"
#include "tools/common/mapin.h"
#include "tools/common/maplay.h"
#include "tools/common/mappage.h"
#include "tools/common/tool.h"

namespace {
// Reads one located module, or two with --diff, lays each out over the memory ranges of the link
// and writes an HTML page. Run reads the modules first, then the controls; HXU_Read_Ranges leaves
// the link's model and memory map in shared linker state, which Model_Name, Wide and Window_Size
// consult, so they must run after it. Draw makes one map and its page, while Compare makes two
// maps from the same Link_Facts, adds the list of changes and prints a summary. Put_Page decides
// where the page goes.
const TOOL_Info info = {
    "kelor-map",
    "Usage: kelor-map [OPTION]... INPUT [CONTROL]...\n"
    "       kelor-map --diff [OPTION]... OLD NEW [CONTROL]...\n",
    "Draws the memory map of a located OMF-96 module as one self-contained HTML page: a bar per\n"
    "memory with a box per segment, the totals per range, the bytes per module and segment type\n"
    "(see README.md, \"Memory map pages\"). With --diff, compares two links of the same ranges:\n"
    "what grew, shrank, appeared or vanished, per module and segment type, on standard output and\n"
    "in the page.\n"
    "  -o FILE     the page (\"-\": standard output, not with --diff); default: INPUT with the\n"
    "              extension .html, or NEW with .diff.html\n"
    "  --diff      compare OLD with NEW\n"
    "The CONTROLs are the link's ROM(...) ROMCODE(...) ROMDATA(...) RAM(...) REGISTERS(...) MODEL(...)\n"
    "INST WINDOWSIZE(...) in the linker's syntax, or -f FILE to read them from the link's command\n"
    "file; a memory no control gives has the link's default ranges.\n"};

struct MAP_Command {
    bool                     diff = false;
    std::string              output;
    std::vector<std::string> inputs;    // one, or OLD and NEW
    std::vector<std::string> controls;  // the link's, after the inputs
};

int Refuse(const std::string& text) { return TOOL_Failure(text); }

// Options stand before the inputs; whatever follows them are the link's controls.
bool Parse(int argc, char** argv, MAP_Command* c, std::string* why) {
    int k = 1;
    // The number of inputs wanted is worked out again on each pass, as --diff raises it from 1 to
    // 2. Without it the loop ends after one input, so a --diff placed after that input lands among
    // the controls.
    for (; k < argc && c->inputs.size() < (c->diff ? 2u : 1u); ++k) {
        std::string arg = argv[k];
        if (arg == "--diff") c->diff = true;
        else if (arg == "-o" && k + 1 < argc) c->output = argv[++k];
        else if (arg == "-o") *why = "option '-o' needs a file name";
        else if (arg.size() > 1 && arg[0] == '-') *why = "unrecognized option '" + arg + "'";
        else c->inputs.push_back(arg);
        if (!why->empty()) return false;
    }
    for (; k < argc; ++k) c->controls.push_back(argv[k]);
    if (c->inputs.size() < (c->diff ? 2u : 1u)) *why = c->diff ? "--diff needs two inputs, OLD and NEW" : "no input file";
    else if (c->diff && c->output == "-") *why = "the summary goes to standard output; the page of --diff needs a file";
    return why->empty();
}

int Put_Page(const MAP_Command& c, const std::string& default_name, const std::string& page) {
    std::string output = c.output.empty() ? default_name : c.output;
    if (output == "-") {
        fwrite(page.data(), 1, page.size(), stdout);
        return 0;
    }
    // With --diff both OLD and NEW are tested, as the page may replace neither.
    for (const std::string& input : c.inputs)
        if (TOOL_Same_Host_File(input, output)) return Refuse(output + ": the page would overwrite its input");
    std::string why;
    return TOOL_Write_Replacing(output, page, &why) ? TOOL_OK : Refuse(why);
}

// One set of facts serves both links of a comparison, so OLD and NEW are measured against the same
// ranges and model.
struct Link_Facts {  // what the controls of the link say about its memory
    std::vector<HXU_Range> ranges;
    bool                   separate = false;
    std::string            model;
};

std::string Model_Name() {
    for (int k = 0; k < MDL_Row_Count(); ++k)
        if (MDL_Row(k)->id == MDL_Model_Id()) return MDL_Row(k)->name;
    // Reached when no row of the table carries the current model's id; the map then gets a
    // question mark as its model.
    return "?";
}

bool Wide(const MPI_Module& module) {
    if (MDL_Is_24_Bit()) return true;
    // Base plus size is the first address after the segment: base 0FF00H with size 100H gives
    // 10000H and still fits 16 bits, size 101H does not. The sum is made in 64 bits so that it
    // cannot wrap and hide a high segment.
    for (const MPI_Segment& s : module.segments)
        if (static_cast<uint64_t>(s.base) + s.size > 0x10000) return true;
    return false;
}

// The memory map HXU_Read_Ranges left holds the link's ranges, so it tells whether there are upper registers.
int Window_Size(const MPI_Module& module) {
    const INV_Settings_Rec& s = INV_Settings();
    // 0 stands for no WINDOWSIZE control; the value in the settings is used only when the control
    // was given.
    int                     given = INV_Given(INV_ID_WINDOWSIZE) ? s.window_size : 0;
    return MPL_Window_Size(module.segments, M96_Has_Upper_Regs(), given, s.ABSSTACK);
}

MPP_Map Map_Of(const std::string& file, const MPI_Module& module, const Link_Facts& link, bool wide) {
    return MPP_Make_Map(file, module, link.ranges, link.separate, wide, link.model, Window_Size(module));
}

int Draw(const MAP_Command& c, const Link_Facts& link, const MPI_Module& module) {
    MPP_Map map = Map_Of(c.inputs[0], module, link, Wide(module));
    return Put_Page(c, TOOL_Stem(c.inputs[0]) + ".html", MPP_Map_Page(map));
}

int Compare(const MAP_Command& c, const Link_Facts& link, const MPI_Module& old_module, const MPI_Module& new_module) {
    // One answer for both maps: if either module needs addresses above 0FFFFH, both are made wide
    // and the two stay comparable in the page.
    bool    wide = Wide(old_module) || Wide(new_module);
    MPP_Map old_map = Map_Of(c.inputs[0], old_module, link, wide), new_map = Map_Of(c.inputs[1], new_module, link, wide);
    std::vector<MPD_Change> changes = MPD_Changes(MPD_Totals(old_module.segments), MPD_Totals(new_module.segments));
    MPD_Side old_side{c.inputs[0], old_module.name, old_map.usage}, new_side{c.inputs[1], new_module.name, new_map.usage};
    int      status = Put_Page(c, TOOL_Stem(c.inputs[1]) + ".diff.html", MPP_Diff_Page(old_map, new_map, changes));
    // The summary follows only a page that was written, so a failed run prints no differences.
    if (status == 0) SYS_Print(stdout, "%s", MPD_Summary_Text(old_side, new_side, changes));
    return status;
}

int Run(int argc, char** argv) {
    MAP_Command c;
    std::string why;
    if (!Parse(argc, argv, &c, &why)) return TOOL_Usage_Error(why);
    // Sized at once so that modules[k] exists for each input: OLD at 0 and NEW at 1, or the single
    // one at 0.
    std::vector<MPI_Module> modules(c.inputs.size());
    for (size_t k = 0; k < c.inputs.size(); ++k)
        if (!TOOL_Is_Omf96(c.inputs[k].c_str(), &why) || !MPI_Read_Module(c.inputs[k].c_str(), &modules[k], &why))
            return Refuse(c.inputs[k] + ": " + why);
    Link_Facts link;
    if (!HXU_Read_Ranges(c.controls, &link.ranges, &link.separate)) return TOOL_FAILED;
    link.model = Model_Name();
    return c.diff ? Compare(c, link, modules[0], modules[1]) : Draw(c, link, modules[0]);
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Run, argc, argv); }
