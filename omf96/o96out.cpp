// o96out.cpp: the writer of the output module.
#include "omf96/o96out.h"

bool O96_Output_Is_Open() { return false; }
void O96_Put_Mod_End(bool, bool) {}
void O96_Close_Output() {}
