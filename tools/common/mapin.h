// mapin.h: reads a located module for its memory map: every segment of its Seg_Def, in that order
// (by address, the order of the print file's segment map), with the module that owns it. The
// located module names owners only indirectly, so each owner is found from what the link wrote:
// the module ancestor record of a module names its relocatable segments, the contents that follow
// that record belong to the same module (so its absolute segments with contents or local symbols
// are found), and
// the linker's own publics give the heap and the initialisation table. The stack and segments
// none of these name have no owner (an empty name).
#pragma once
#include <cstdint>
#include <string>
#include <vector>


struct MPI_Segment {
    uint8_t     seg_id;  // absolute: bits 0-4 the segment type as the output writes it
    uint32_t    base;
    uint32_t    size;
    std::string module;  // empty when the module does not tell
};
struct MPI_Module {
    std::string              name;
    std::vector<MPI_Segment> segments;
    uint32_t                 unplaced_stack = 0;  // size of a stack left relocatable, 0 when none
};

// The last address a segment occupies; an empty segment's is its base.
uint64_t MPI_Last(const MPI_Segment& s);

constexpr const char* MPI_HEAP_MODULE = "_HEAP_";
constexpr const char* MPI_INIT_TABLE_MODULE = "_STARTUP_DATA_";

// False with the reason in *error when the file is no located module (a library, several modules,
// a relocatable segment other than the stack); a malformed file ends the run with the reader's
// fatal message.
bool MPI_Read_Module(const char* file_name, MPI_Module* module, std::string* error);
