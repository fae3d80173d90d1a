// usg.h: how full each memory range of a link is. The ranges are those of the memory map before
// allocation takes from it (as the range controls gave them, or the model's defaults); the bytes
// used are those the placed segments cover, counted as the union of their addresses, never as a
// sum of sizes: overlaid segments share bytes, and register space lies inside RAM by default.
// The linker's summary and the image tool's both take their numbers from here.
#pragma once
#include <cstdint>
#include <vector>

struct USG_Range {
    int      kind;        // M96_Mem_Kind
    uint32_t start, end;  // inclusive
};
struct USG_Segment {
    uint8_t  seg_id;  // bits 0-4 the segment type
    uint32_t base;
    uint32_t size;
};
struct USG_Usage {
    USG_Range range;
    uint64_t  size;  // bytes of the range
    uint64_t  used;  // of them, covered by a segment
};

// The free blocks of the memory map as they stand, kind by kind in the order ROM, ROMCODE, ROMDATA,
// RAM, REGISTERS (as range controls are usually written); adjacent ranges of a kind are one block.
std::vector<USG_Range> USG_Map_Ranges();
const char*            USG_Control_Name(int kind);  // "ROM", "ROMCODE", "ROMDATA", "RAM", "REGISTERS"

// A segment counts in every range it meets, except the NULL ones (no memory) and segments of size
// 0; with separate spaces (INST) ROM and ROMCODE ranges count the code segments only, the other
// ranges every other segment.
std::vector<USG_Usage> USG_Count(const std::vector<USG_Segment>& segments, const std::vector<USG_Range>& ranges,
                                 bool separate);
// The bytes of segments that lie in no range of their side.
uint64_t USG_Outside(const std::vector<USG_Segment>& segments, const std::vector<USG_Range>& ranges, bool separate);
// The share used in hundredths of a percent, rounded half up: a small program in a large ROM
// still shows as more than nothing. 0 for an empty range.
uint64_t USG_Hundredths(uint64_t used, uint64_t size);

// The link's own summary, asked for with --print-memory-usage.
void                   USG_Initialize();        // no ranges kept
void                   USG_Keep_Link_Ranges();  // at the end of the invocation, when asked for
std::vector<USG_Usage> USG_Link_Usage();        // the kept ranges and the segments allocation placed
