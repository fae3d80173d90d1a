// tool.h: what the object tools share around their work: the services of the reader started as
// in the linker, and one place that turns a fatal message into the exit status.
#pragma once
#include <string>

void TOOL_Start();                                   // messages, files, memory, OMF-96 reader
int  TOOL_Run(int (*work)(int argc, char** argv), int argc, char** argv);  // status 1 after a fatal
bool TOOL_Read_Text(const char* name, std::string* text);  // a text file read whole ("-": stdin)
