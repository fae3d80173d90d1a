// itp.h: symbol resolution after allocation: stack symbols, segments sorted by address, the
// output's segment, external and public definitions, expression evaluation, the initialisation
// table, and the listings that need final addresses.
#pragma once
#include <cstdint>

void    ITP_Resolve();
uint8_t ITP_Out_Seg_Type(uint8_t seg_byte);  // the type byte as the output module writes it
bool    ITP_Stack_Not_Placed();
