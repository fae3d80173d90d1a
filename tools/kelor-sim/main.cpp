// kelor-sim: runs a located module (or an image of one) on the 80C196 instruction-set simulator of
// tools/common/sim.h from reset until the stop asked for, and reports how it ended through the
// exit status: 0 the stop was reached, 1 an error, 2 a usage error, 3 an undefined opcode, 4 a
// word access at an odd address, 5 a read of unwritten memory, 6 the safety limit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kelor.h"
#include "invocation/inv.h"
#include "locate/mdl.h"
#include "support/sys.h"
#include "tools/common/hexuse.h"
#include "tools/common/sim.h"
#include "tools/common/simload.h"
#include "tools/common/tool.h"

namespace {
// Runs one program from reset on a simulated processor and turns the way it stopped into the exit
// status. Simulate keeps a fixed order: parse, settle the model, check values and dump ranges,
// load the program, resolve the stops, open the outputs, then initialize, load, reset and run.
// Later steps lean on earlier ones: the model sets the address limit and default base, and stops
// may be symbols of the loaded program. The SIM_ functions take no handle, so they share the
// simulator's state, and the report is read from it after the run.
const TOOL_Info info = {
    "kelor-sim",
    "Usage: kelor-sim [OPTION]... INPUT\n",
    "Runs a located OMF-96 module, or an image kelor-hex made of one, on an 80C196 instruction-set\n"
    "simulator from reset (see README.md, \"Disassembler and simulator\").\n"
    "  -m, --model NAME        the processor model, named as the linker names it (KC, NT-EF, ...)\n"
    "  -f FILE                 the model from the MODEL control of a link's command file\n"
    "      --steps N           stop after N instructions\n"
    "      --stop-at WHERE     stop when the program reaches an address or a symbol (repeatable)\n"
    "      --limit N           the safety limit of instructions (default 100000000)\n"
    "      --adc V,V,...       the A/D converter's results, one per conversion (10 bits each)\n"
    "      --adc-file FILE     the same, read from a file (separated by spaces, commas or lines)\n"
    "      --adc-time N        instructions from the start of a conversion to its end (default 20)\n"
    "      --serial-time N     instructions to send one character (default 20)\n"
    "      --serial FILE       the characters sent on the serial port (default: standard output)\n"
    "      --trace[=FILE]      one line per instruction: address, bytes, instruction, what it wrote\n"
    "      --dump START-END    the memory at the end, bytes never written shown as -- (repeatable)\n"
    "      --report-unwritten  a read of memory nothing wrote stops the run (status 5)\n"
    "      --base ADDRESS      where a binary image (.bin) starts (default 2000H, 0FF2000H for 24 bits)\n"
    "How the run ended goes to standard error: the stop, the registers, the dumps. Exit status:\n"
    "0 the stop was reached (an address, a symbol, the program idles, --steps), 1 an error,\n"
    "2 a usage error, 3 an undefined opcode, 4 a word access at an odd address, 5 a read of\n"
    "unwritten memory, 6 the safety limit reached first.\n"
    "Numbers take the linker's suffixes (2000H, 0FFH); 0x2000 is read as 2000H.\n",
};

// Stops and dump ranges stay text here, because they can be checked fully only once the program
// and the model are known. steps stays 0 when --steps is absent; Parse refuses 0 from the user, so
// the two cannot be confused.
struct Command {
    std::string              input, model, command_file, serial, adc_file, trace;
    bool                     trace_given = false, report_unwritten = false;
    uint64_t                 steps = 0, limit = 100000000;
    std::vector<std::string> stops;
    std::vector<std::string> dumps;
    std::string              adc;
    uint32_t                 adc_time = 20, serial_time = 20;
    bool                     base_given = false;
    uint32_t                 base = 0;
};

// Both ends belong to the range, so 600H-600H is accepted and 6FFH-600H is not. The ends are
// compared only when both were read.
bool Range_Of(const std::string& text, uint32_t* start, uint32_t* end) {
    size_t dash = text.find('-');
    return dash != std::string::npos && TOOL_Number(text.substr(0, dash), start) && TOOL_Number(text.substr(dash + 1), end) &&
           *start <= *end;
}

// Options with a value take it as the next argument or after "=".
bool Take_Value(const std::string& arg, const char* name, int argc, char** argv, int* k, std::string* value,
                std::string* why) {
    // The result is true when arg is this option, even if its value is missing; why is then set
    // and value stays empty, so callers that convert the value test why first. When the value is
    // the next argument, *k is moved on to it.
    size_t n = strlen(name);
    if (arg.compare(0, n, name) != 0) return false;
    // A longer option with the same beginning is not taken: for --adc-file and the name --adc, the
    // next character is a dash, not an equals sign, and the result is false. The order of the
    // tests in Parse therefore does not matter for such pairs.
    if (arg.size() > n && arg[n] == '=') *value = arg.substr(n + 1);
    else if (arg.size() == n && *k + 1 < argc) *value = argv[++*k];
    else if (arg.size() == n) *why = "option '" + arg + "' needs a value";
    else return false;
    return true;
}

// TOOL_Number fills 32 bits, so a count ends at 4294967295 although the fields are 64 bits wide.
bool Count_Of(const std::string& text, uint64_t* value) {
    uint32_t v = 0;
    if (!TOOL_Number(text, &v)) return false;
    *value = v;
    return true;
}

bool Parse(int argc, char** argv, Command* c, std::string* why) {
    // The loop ends at the first error. Options may also follow the input, but a second plain
    // argument is refused.
    for (int k = 1; k < argc && why->empty(); ++k) {
        std::string arg = argv[k], v;
        if (arg == "--report-unwritten") c->report_unwritten = true;
        else if (arg == "--trace") c->trace_given = true;
        else if (arg.compare(0, 8, "--trace=") == 0) c->trace_given = true, c->trace = arg.substr(8);
        else if (Take_Value(arg, "--model", argc, argv, &k, &v, why) || Take_Value(arg, "-m", argc, argv, &k, &v, why))
            c->model = v;
        else if (Take_Value(arg, "-f", argc, argv, &k, &v, why)) c->command_file = v;
        else if (Take_Value(arg, "--steps", argc, argv, &k, &v, why)) {
            if (why->empty() && (!Count_Of(v, &c->steps) || c->steps == 0)) *why = "the steps are a number above 0, not '" + v + "'";
        } else if (Take_Value(arg, "--limit", argc, argv, &k, &v, why)) {
            if (why->empty() && (!Count_Of(v, &c->limit) || c->limit == 0)) *why = "the limit is a number above 0, not '" + v + "'";
        } else if (Take_Value(arg, "--stop-at", argc, argv, &k, &v, why)) c->stops.push_back(v);
        else if (Take_Value(arg, "--dump", argc, argv, &k, &v, why)) c->dumps.push_back(v);
        else if (Take_Value(arg, "--adc-file", argc, argv, &k, &v, why)) c->adc_file = v;
        else if (Take_Value(arg, "--adc-time", argc, argv, &k, &v, why)) {
            if (why->empty() && !TOOL_Number(v, &c->adc_time)) *why = "the conversion time is a number, not '" + v + "'";
        } else if (Take_Value(arg, "--adc", argc, argv, &k, &v, why)) c->adc = v;
        else if (Take_Value(arg, "--serial-time", argc, argv, &k, &v, why)) {
            if (why->empty() && !TOOL_Number(v, &c->serial_time)) *why = "the character time is a number, not '" + v + "'";
        } else if (Take_Value(arg, "--serial", argc, argv, &k, &v, why)) c->serial = v;
        else if (Take_Value(arg, "--base", argc, argv, &k, &v, why)) {
            c->base_given = true;
            if (why->empty() && !TOOL_Number(v, &c->base)) *why = "the base is an address, not '" + v + "'";
        } else if (arg.size() > 1 && arg[0] == '-') *why = "unexpected option '" + arg + "'";
        else if (!c->input.empty()) *why = "unexpected argument '" + arg + "' after the input";
        else c->input = arg;
    }
    if (!why->empty()) return false;
    // The model must come from exactly one source: the two empty() results are equal both when
    // neither --model nor -f was given and when both were, and c->model then tells the two cases
    // apart.
    if (c->input.empty()) *why = "no input file";
    else if (c->model.empty() == c->command_file.empty())
        *why = c->model.empty() ? "no model: give --model NAME or -f FILE" : "--model and -f both give the model";
    return why->empty();
}

// Values separated by spaces, commas or line ends, each in the linker's number syntax.
bool Values_Of(const std::string& text, std::vector<uint16_t>* values, std::string* why) {
    std::string word;
    // Runs one step past the end with a space in place of the missing character, so that the last
    // word is closed like the others. In 1H,3FFH the comma closes 1H and the extra step closes
    // 3FFH, giving 1 and 1023.
    for (size_t k = 0; k <= text.size(); ++k) {
        char c = k < text.size() ? text[k] : ' ';
        if (c != ' ' && c != ',' && c != '\n' && c != '\r' && c != '\t') {
            word += c;
            continue;
        }
        // Separators in a row, such as a comma and a space, leave the word empty and add no value.
        if (word.empty()) continue;
        uint32_t v = 0;
        if (!TOOL_Number(word, &v) || v > 0x3FF) {
            *why = "an A/D value is a number from 0 to 3FFH, not '" + word + "'";
            return false;
        }
        values->push_back(static_cast<uint16_t>(v));
        word.clear();
    }
    return true;
}

bool Model_Of(const Command& c, SIM_Model* model, std::string* why) {
    if (!c.model.empty()) {
        if (!SIM_Model_Of(c.model.c_str(), model)) *why = "unknown model '" + c.model + "'";
        return why->empty();
    }
    std::vector<HXU_Range> ranges;
    bool                   separate = false;
    // Called for the model it leaves in the linker's state, which MDL_Model_Id gives below; the
    // ranges and the flag are not used here.
    if (!HXU_Read_Ranges({"-f", c.command_file}, &ranges, &separate)) {
        *why = c.command_file + ": the link's controls hold errors";
        return false;
    }
    if (!SIM_Model_Of_Id(MDL_Model_Id(), model)) *why = c.command_file + ": no model";
    return why->empty();
}

FILE* Open_Output(const std::string& name) {
    // Mode x makes fopen fail when the name exists, so a second run with the same --serial or
    // --trace file ends with an error until the old file is removed.
    FILE* f = fopen(name.c_str(), "wx");  // created new, never through an existing file
    return f;
}

bool Stops_Of(const Command& c, const SLD_Program& program, std::vector<uint32_t>* stops, std::string* why) {
    for (const std::string& s : c.stops) {
        uint32_t address = 0;
        // The symbol is looked up first, so a name that could also be read as a number means the
        // symbol.
        if (!SLD_Symbol(program, s, &address) && !TOOL_Number(s, &address)) {
            *why = "the stop '" + s + "' is neither an address nor a symbol of the program";
            return false;
        }
        stops->push_back(address);
    }
    return true;
}

int Status_Of(SIM_Stop stop) {
    switch (stop) {
        case SIM_UNDEFINED: return 3;
        case SIM_ODD: return 4;
        case SIM_UNWRITTEN: return 5;
        case SIM_LIMIT: return 6;
        // The other ways to stop count as success, so a new error stop needs its own case here.
        default: return 0;
    }
}

int Simulate(int argc, char** argv) {
    Command     c;
    std::string why;
    if (!Parse(argc, argv, &c, &why)) return TOOL_Usage_Error(why);
    SIM_Config config;
    if (!Model_Of(c, &config.model, &why)) return TOOL_Failure(why);
    config.report_unwritten = c.report_unwritten;
    config.adc_time = c.adc_time;
    config.serial_time = c.serial_time;
    std::string adc_text = c.adc;
    if (!c.adc_file.empty() && !TOOL_Read_Text(c.adc_file.c_str(), &adc_text)) return TOOL_Failure(c.adc_file + ": cannot be read");
    if (!Values_Of(adc_text, &config.adc_values, &why)) return TOOL_Usage_Error(why);
    std::vector<std::pair<uint32_t, uint32_t>> dumps;
    // The last valid address: end may equal it, so 0FF00H-0FFFFH fits a 16-bit model and an end of
    // 10000H does not.
    uint32_t                                   top = config.model.wide ? 0xFFFFFF : 0xFFFF;
    for (const std::string& d : c.dumps) {
        uint32_t start = 0, end = 0;
        if (!Range_Of(d, &start, &end)) return TOOL_Usage_Error("the dump range '" + d + "' is not START-END (600H-6FFH)");
        if (end > top) return TOOL_Usage_Error("the dump range '" + d + "' leaves the address space of " + config.model.name);
        dumps.emplace_back(start, end);
    }
    SLD_Program program;
    uint32_t    base = c.base_given ? c.base : config.model.wide ? 0xFF2000 : 0x2000;
    if (!SLD_Load(c.input, base, &program, &why)) return TOOL_Failure(c.input + ": " + why);
    std::vector<uint32_t> stops;
    if (!Stops_Of(c, program, &stops, &why)) return TOOL_Usage_Error(why);
    DIS_Names names = DIS_Names_Of(program.module, DIS_ALL_SECTIONS);
    names.wide = config.model.wide;
    // Only the address is stored, so names must live as long as the simulator uses config; as a
    // local of this function it outlasts the run.
    config.names = &names;
    FILE* serial = stdout;
    FILE* trace = c.trace_given ? stderr : nullptr;
    if (!c.serial.empty() && (serial = Open_Output(c.serial)) == nullptr) return TOOL_Failure(c.serial + ": cannot be created");
    if (!c.trace.empty() && (trace = Open_Output(c.trace)) == nullptr) return TOOL_Failure(c.trace + ": cannot be created");
    config.serial = serial;
    config.trace = trace;
    // Configuration comes before the memory is filled, and the reset after it, so the reset finds
    // the program already in place.
    SIM_Initialize(config);
    for (const HEX_Run& run : program.image.runs) SIM_Load(run.address, run.bytes.data(), run.bytes.size());
    SIM_Reset();
    SIM_Stop stop = SIM_Run(c.steps, stops, c.limit);
    if (serial != stdout) fclose(serial);
    if (trace != nullptr && trace != stderr) fclose(trace);
    // Characters the program sent to standard output are pushed out before the report starts on
    // standard error.
    fflush(stdout);
    SYS_Print(stderr, "kelor-sim: %s\n", SIM_Stop_Text(stop));
    SYS_Print(stderr, "%s", SIM_State_Text());
    for (const auto& d : dumps) SYS_Print(stderr, "%s", SIM_Dump_Text(d.first, d.second));
    return Status_Of(stop);
}
}  // namespace

int main(int argc, char** argv) { return TOOL_Main(info, Simulate, argc, argv); }
