// kelor-hex: the device image converter's command line: a located module becomes an Intel HEX,
// Motorola S-record or raw binary image, and, on request, a summary of how full each memory is.
// Every number is read with the linker's own number syntax (0FFH; 0xFF is taken as well).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "invocation/inv.h"
#include "support/sys.h"
#include "tools/common/hex.h"
#include "tools/common/hexin.h"
#include "tools/common/hexuse.h"
#include "tools/common/tool.h"

namespace {
// Turns the command line into a HEX_Command, reads the module it names, then writes its image,
// prints its memory summary, or does both in that order. Parse sends --name=value options through
// option_rows to small functions that check a value and store it in the encoder's options. Convert
// loads the module once and hands it to Write_Image and Print_Usage. Failures travel as a false
// result plus a text in why; several functions derive their result from why being empty, so it
// must be empty when they are entered.
const TOOL_Info info = {
    "kelor-hex",
    "Usage: kelor-hex [OPTION]... INPUT\n"
    "       kelor-hex --usage [OPTION]... INPUT [CONTROL]...\n",
    "Turns a located OMF-96 module into a device image (see README.md, \"Device images\").\n"
    "  -o FILE                 the image (\"-\": standard output); default: INPUT with the extension\n"
    "                          .hex, .srec or .bin of the format\n"
    "  --format=ihex|srec|bin  default: by the extension of -o (.hex .ihx .ihex; .srec .s19 .s28 .s37\n"
    "                          .mot; .bin), else ihex\n"
    "  --range=START-END       the image covers these addresses only; contents outside are refused\n"
    "  --fill=BYTE             the byte of the gaps: binary images always fill them (default 0FFH),\n"
    "                          Intel HEX and S-records only when --fill is given\n"
    "  --record-size=N         data bytes per record (default 16)\n"
    "  --ihex-address=linear|segment  extended address records above 64 KB: linear (type 04, the\n"
    "                          default) or segment (type 02, up to 0FFFFFH)\n"
    "  --srec-type=1|2|3       S1, S2 or S3 records (default: the narrowest that holds every address)\n"
    "  --usage                 print the memory usage of INPUT per range; the CONTROLs are the link's\n"
    "                          ROM(...) RAM(...) REGISTERS(...) MODEL(...) INST in the linker's syntax,\n"
    "                          or -f FILE to read them from the link's command file; the image is\n"
    "                          written only when -o is given too\n"
    "  --allow-errors          convert a module whose link gave errors (its module end marks it\n"
    "                          erroneous), with a warning; such a module is refused otherwise\n"
    "Numbers take the linker's suffixes (2000H, 0FFH, 377Q, 1010B); 0x2000 is read as 2000H.\n",
};

// An empty input or output means it was not given. format_given separates a format chosen with
// --format from the default in options, which the extension of -o may still replace.
struct HEX_Command {
    std::string              input;
    std::string              output;
    bool                     format_given = false;
    HEX_Options              options;
    bool                     usage = false;
    bool                     allow_errors = false;
    std::vector<std::string> controls;  // the link's, after INPUT
};

// Splits at the first dash: 2000H-3FFFH gives range_start 2000H and range_end 3FFFH. The end
// belongs to the range, so equal ends name one address and HEX_ADDRESS_MAX itself is still
// accepted.
bool Range_Of(const std::string& text, HEX_Options* o, std::string* why) {
    size_t dash = text.find('-');
    if (dash == std::string::npos || !TOOL_Number(text.substr(0, dash), &o->range_start) ||
        !TOOL_Number(text.substr(dash + 1), &o->range_end)) {
        *why = "the range '" + text + "' is not START-END (2000H-0FFFFH)";
        return false;
    }
    if (o->range_end < o->range_start) *why = "the range " + text + " ends before it starts";
    else if (o->range_end > HEX_ADDRESS_MAX)
        *why = "the range " + text + " does not fit the 24-bit address space (0H-" + HEX_Address_Text(HEX_ADDRESS_MAX) + ")";
    o->range_given = why->empty();
    return o->range_given;
}

bool Small_Number(const std::string& text, uint32_t low, uint32_t high, uint32_t* value) {
    return TOOL_Number(text, value) && *value >= low && *value <= high;
}

bool Format_Option(const std::string& value, HEX_Command* c, std::string* why) {
    HEX_Format& f = c->options.format;
    if (value == "ihex") f = HEX_IHEX;
    else if (value == "srec") f = HEX_SREC;
    else if (value == "bin") f = HEX_BIN;
    else *why = "the format is ihex, srec or bin, not '" + value + "'";
    // Write_Image looks at the extension of -o only while this is false, so an accepted --format
    // wins wherever it stands among the options.
    c->format_given = why->empty();
    return c->format_given;
}

bool Range_Option(const std::string& value, HEX_Command* c, std::string* why) { return Range_Of(value, &c->options, why); }

bool Fill_Option(const std::string& value, HEX_Command* c, std::string* why) {
    uint32_t n = 0;
    if (!Small_Number(value, 0, 0xFF, &n)) *why = "the fill byte is a number from 0 to 0FFH, not '" + value + "'";
    c->options.fill = static_cast<uint8_t>(n);
    // The flag is kept apart from the byte because 0 is a legal fill and there is a default: the
    // byte alone cannot tell whether --fill was given.
    c->options.fill_given = why->empty();
    return c->options.fill_given;
}

bool Record_Size_Option(const std::string& value, HEX_Command* c, std::string* why) {
    uint32_t n = 0;
    // Intel HEX counts a record's data bytes in one byte, hence 255 as the top. The final format
    // is not yet known here: --format may follow, or the extension of -o may decide later.
    if (!Small_Number(value, 1, HEX_IHEX_RECORD_MAX, &n)) *why = "the record size is a number from 1 to 255, not '" + value + "'";
    c->options.record_size = static_cast<int>(n);
    return why->empty();
}

bool Ihex_Address_Option(const std::string& value, HEX_Command* c, std::string* why) {
    if (value != "linear" && value != "segment") *why = "the extended addresses are linear or segment, not '" + value + "'";
    c->options.ihex_mode = value == "segment" ? HEX_IHEX_SEGMENT : HEX_IHEX_LINEAR;
    return why->empty();
}

bool Srec_Type_Option(const std::string& value, HEX_Command* c, std::string* why) {
    uint32_t n = 0;
    if (!Small_Number(value, 1, 3, &n)) *why = "the S-record type is 1, 2 or 3, not '" + value + "'";
    c->options.srec_type = static_cast<int>(n);
    return why->empty();
}

using Option_Fn = bool (*)(const std::string& value, HEX_Command* c, std::string* why);
struct Option_Row {
    const char* name;
    Option_Fn   fn;
};
// A new --name=value option needs a row here and a function of the Option_Fn shape. Names are
// compared whole, so the order of the rows does not matter.
const Option_Row option_rows[] = {
    {"--format", Format_Option},           {"--range", Range_Option},
    {"--fill", Fill_Option},               {"--record-size", Record_Size_Option},
    {"--ihex-address", Ihex_Address_Option}, {"--srec-type", Srec_Type_Option},
};

// One --name=value option (or --usage); false with the reason when it is not one of ours or its
// value is wrong.
bool Long_Option(const std::string& arg, HEX_Command* c, std::string* why) {
    if (arg == "--usage") return c->usage = true;
    if (arg == "--allow-errors") return c->allow_errors = true;
    // The first equals sign ends the name: --fill=0 has eq 6, name --fill and value 0, and later
    // equals signs stay in the value. An option of the table written without one, such as --fill
    // 0, is refused as unexpected.
    size_t eq = arg.find('=');
    if (eq != std::string::npos)
        for (const Option_Row& row : option_rows)
            if (arg.compare(0, eq, row.name) == 0) return row.fn(arg.substr(eq + 1), c, why);
    *why = "unexpected argument '" + arg + "'";
    return false;
}

// Options stand before INPUT; whatever follows it are the link's controls (with --usage only).
bool Parse(int argc, char** argv, HEX_Command* c, std::string* why) {
    int k = 1;
    // The loop ends right after the argument that fills input, with k already on the next one. In
    // --usage app.omf -f link.cmd the input is app.omf and the controls become -f and link.cmd.
    for (; k < argc && c->input.empty(); ++k) {
        std::string arg = argv[k];
        // The next argument is taken whatever it looks like, so -o - selects standard output. A
        // last -o without a name falls through to Long_Option and is refused there.
        if (arg == "-o" && k + 1 < argc) c->output = argv[++k];
        else if (arg.size() > 1 && arg[0] == '-') {
            if (!Long_Option(arg, c, why)) return false;
        } else c->input = arg;
    }
    for (; k < argc; ++k) c->controls.push_back(argv[k]);
    if (c->input.empty()) *why = "no input file";
    else if (!c->controls.empty() && !c->usage) *why = "unexpected argument '" + c->controls[0] + "' after the input";
    else if (c->usage && c->output == "-") *why = "the image and the summary cannot both go to standard output";
    return why->empty();
}

// Whatever is not listed comes out as Intel HEX, so .hex, .ihx and .ihex need no test of their
// own.
HEX_Format Format_By_Extension(const std::string& name) {
    std::string ext = TOOL_Lower_Extension(name);
    for (const char* e : {".srec", ".s19", ".s28", ".s37", ".mot"})
        if (ext == e) return HEX_SREC;
    return ext == ".bin" ? HEX_BIN : HEX_IHEX;
}

std::string Default_Output(const std::string& input, HEX_Format format) {
    return TOOL_Stem(input) + (format == HEX_SREC ? ".srec" : format == HEX_BIN ? ".bin" : ".hex");
}

// A link that gave errors still writes its module, marked erroneous in its module end: its bytes
// may hold operands that did not fit, so it becomes an image only when asked for explicitly.
int Write_Image(const HEX_Command& c, const HXI_Module& module) {
    if (module.erroneous && !c.allow_errors)
        return TOOL_Failure(c.input +
                            ": the module end marks the link erroneous (it gave errors); no image is made of it"
                            " (--allow-errors converts it anyway)");
    if (module.erroneous) TOOL_Warning(c.input + ": the module end marks the link erroneous; converted as asked");
    HEX_Options o = c.options;
    // Three sources decide the format: --format, else the extension of a named -o file, else the
    // default in HEX_Options. Standard output has no extension to go by.
    if (!c.format_given && !c.output.empty() && c.output != "-") o.format = Format_By_Extension(c.output);
    o.header = module.name;
    std::string image, why;
    // The whole image is built in memory before an output is touched, so an encoding error leaves
    // an existing file as it was.
    if (!HEX_Encode(module.image, o, &image, &why)) return TOOL_Failure(c.input + ": " + why);
    std::string output = c.output.empty() ? Default_Output(c.input, o.format) : c.output;
    if (output == "-") {
        fwrite(image.data(), 1, image.size(), stdout);
        return 0;
    }
    // Tested before the write, since replacing the output would destroy the module when both names
    // mean one file.
    if (TOOL_Same_Host_File(c.input, output)) return TOOL_Failure(output + ": the image would overwrite its input");
    // an image is a file of the host, for the host's tools: its name follows the host's rules, not
    // those of object file names (app.v2.hex is a fine name for it)
    return TOOL_Write_Replacing(output, image, &why) ? TOOL_OK : TOOL_Failure(why);
}

int Print_Usage(const HEX_Command& c, const HXI_Module& module) {
    std::vector<HXU_Range> ranges;
    bool                   separate = false;
    // HXU_Read_Ranges hands back no error text, so the failure status is returned without a
    // message from here.
    if (!HXU_Read_Ranges(c.controls, &ranges, &separate)) return 1;
    std::vector<HXU_Usage> counted = USG_Count(module.segments, ranges, separate);
    std::string text = HXU_Summary_Text(c.input, module.name, counted, USG_Outside(module.segments, ranges, separate));
    SYS_Print(stdout, "%s", text);
    return 0;
}

int Convert(int argc, char** argv) {
    HEX_Command c;
    std::string why;
    if (!Parse(argc, argv, &c, &why)) return TOOL_Usage_Error(why);
    if (!TOOL_Is_Omf96(c.input.c_str(), &why)) return TOOL_Failure(c.input + ": " + why);
    HXI_Module module;
    if (!HXI_Read_Module(c.input.c_str(), &module, &why)) return TOOL_Failure(c.input + ": " + why);
    // Without --usage the image is written, whether -o names it or not; with --usage, only when -o
    // was given. A failed image ends the run, so no summary is printed after it.
    if (!c.usage || !c.output.empty())
        if (int status = Write_Image(c, module); status != 0) return status;
    return c.usage ? Print_Usage(c, module) : 0;
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Convert, argc, argv); }
