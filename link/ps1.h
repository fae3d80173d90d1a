// ps1.h: pass 1: every input file read once, the link's tables built.
#pragma once
void PS1_Pass1();
bool PS1_Main_Seen();  // a module end with the main flag was met
