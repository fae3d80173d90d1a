// o96out.h: the writer of the one output module.
#pragma once
bool O96_Output_Is_Open();
void O96_Put_Mod_End(bool main_flag, bool error_flag);
void O96_Close_Output();
