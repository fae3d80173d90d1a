// asmcheck.h: what the object assembler tells its users before a linker does: contents that a
// link refuses or places wrongly, found in the facts the assembler gathered (asm.h). Each finding
// names the source line and says what to do instead.
#pragma once
#include <string>
#include <vector>

#include "tools/common/asm.h"

struct ASC_Finding {
    int         line;
    std::string text;  // what is wrong; what to do
};

// Per module: contents in a segment type that holds none, contents or fixups beyond their
// segment, publics outside their segment, and missing bytes (a gap inside the contents of a CODE
// or CONST segment, a fixup whose bytes its content record does not hold). In source order.
std::vector<ASC_Finding> ASC_Check(const std::vector<ASM_Fact>& facts);
