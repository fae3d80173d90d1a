// maplay.h: the drawing plan of a memory map: one horizontal bar per memory of the link (ROM,
// ROMCODE, ROMDATA, RAM, the lower register file, the register windows), each a row of pieces
// that stand for address stretches, and the segments as boxes over them. A bar is to scale
// except where a scale break stands: between two ranges of one memory, and, in a 24-bit link,
// over the whole 64 KB pages that no segment touches; every piece keeps a minimum width, so a
// small segment or gap stays visible. A long free stretch (MPL_SQUEEZE_BYTES or more) that would
// take more than MPL_SQUEEZED_WIDTH is squeezed to that width behind a scale break too, so that a
// few hundred bytes of code in a large ROM still get boxes wide enough for their names. Overlapping segments go to lanes of their own, and the
// stretches where they overlap are marked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/hexuse.h"
#include "tools/common/mapin.h"

enum MPL_Bar_Kind : int { MPL_ROM, MPL_ROMCODE, MPL_ROMDATA, MPL_RAM, MPL_REGISTERS, MPL_WINDOWS, MPL_OUTSIDE, MPL_BAR_KINDS };
enum MPL_Piece_Kind : int { MPL_FREE, MPL_USED, MPL_RANGE_BREAK, MPL_PAGE_BREAK };

constexpr int      MPL_BAR_WIDTH = 1000;  // pixels the pieces of a bar share, breaks included
constexpr int      MPL_MIN_USED = 4;      // the narrowest box of a segment
constexpr int      MPL_MIN_FREE = 2;      // the narrowest free gap
constexpr int      MPL_RANGE_BREAK_WIDTH = 14;
constexpr int      MPL_PAGE_BREAK_WIDTH = 22;
constexpr uint64_t MPL_SQUEEZE_BYTES = 0x1000;
constexpr int      MPL_SQUEEZED_WIDTH = 160;
constexpr uint32_t MPL_PAGE = 0x10000;
constexpr uint32_t MPL_UPPER_REGISTERS = 0x100;  // registers from here on are reached through windows

struct MPL_Piece {
    int      kind;
    uint64_t first, last;  // addresses, inclusive; a range break stands for the addresses between two ranges
    int      x, width;
    bool     squeezed;  // a free stretch drawn narrower than the scale, behind a break
};
struct MPL_Box {
    int      seg;      // index into the module's segments
    bool     primary;  // the bar of the segment's own memory; false: it also lies in this bar's addresses
    uint64_t first, last;  // the part inside the bar; for a segment of size 0 both are its base
    int      lane;
    int      x, width;
    bool     empty;  // size 0: drawn as a thin mark at its address
};
struct MPL_Overlap {
    uint64_t first, last;
    bool     shared_registers;  // overlay registers only: the link shares them on purpose
    int      x, width;
};
struct MPL_Bar {
    int                      kind;
    std::vector<HXU_Range>   ranges;  // the bar's address ranges, ascending (for MPL_OUTSIDE: where its segments lie)
    std::vector<MPL_Piece>   pieces;
    std::vector<MPL_Box>     boxes;
    std::vector<MPL_Overlap> overlaps;
    int                      lanes = 1;
    int                      width = 0;
};
struct MPL_Input {
    const std::vector<MPI_Segment>* segments = nullptr;
    std::vector<HXU_Range>          ranges;    // as HXU_Read_Ranges gives them
    bool                            separate = false;  // INST: code and data in separate spaces
    bool                            wide = false;      // 24-bit addresses
};

const char* MPL_Bar_Name(int kind);  // "ROM", ..., "REGISTER WINDOWS", "OUTSIDE THE RANGES"

// The bars that have ranges (and the bar of the segments outside them, when there are any), in
// MPL_Bar_Kind order. A segment has one primary box, in the first bar of its memory that it lies
// in, and a further box in every other bar of its address space that it meets. Segments of the
// NULL types occupy no memory and get no box.
std::vector<MPL_Bar> MPL_Layout(const MPL_Input& input);

// The register window size the link used (0: none), found as the link finds it: from the end of
// the global registers, the WINDOWSIZE control (0 when not given) and ABSSTACK.
int MPL_Window_Size(const std::vector<MPI_Segment>& segments, bool upper_registers, int window_given, bool absstack);

// The x position of an address in a bar (an address past the last piece maps to the bar's end).
int MPL_X_Of(const MPL_Bar& bar, uint64_t address);
