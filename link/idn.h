// idn.h: the identifier table: every file, module and symbol name of the link in one chained hash
// table, each node carrying its kind's record.
#pragma once
void IDN_Initialize();
