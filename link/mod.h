// mod.h: the module table: module records hanging off module identifiers, chained per file.
#pragma once
void MOD_Initialize();
