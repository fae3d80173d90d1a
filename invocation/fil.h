// fil.h: the input files of one link in the order given, the output and print files, and the
// library directories in which input names are resolved.
#pragma once
#include <cstdint>

void  FIL_Initialize();
bool  FIL_Print_Is_Console();        // PRINT on and the print file is ":CO:" or "stdout"

void  LIB_Initialize();              // the library directory list, empty
// After the invocation: the directories of VANCLIB, then "../lib/" beside the program.
void  LIB_Complete_Dirs(const char* argv0);
