// path.h: path names of the tool set's host conventions on Linux. Both '\' and '/' separate
// directories in what users write; results use '/'. A drive prefix "X:" and a network root
// "\\host\" are kept by the joining rules; PATH_Host maps a name onto a Linux path just before
// it is opened (a drive prefix has no meaning here and is dropped).
#pragma once
#include <string>

char*       PATH_Join(const char* base, const char* name);            // new text (MEM)
char*       PATH_Absolute(const char* name);                          // joined to the current directory
char*       PATH_Program_Dir(const char* argv0, const char* program, const char* relative);
std::string PATH_Host(const char* name);                              // the name as Linux opens it
bool        PATH_Is_Separator(char c);
void        PATH_Initialize();                                        // the current directory is asked for again
void        PATH_Set_Current_Dir(const char* dir);                    // tests: fixes it; null: ask again
