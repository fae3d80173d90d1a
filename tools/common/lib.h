// lib.h: the librarian. A library is a library header, the modules copied record for record,
// then the module names, their file positions and the dictionary of their publics. Every library
// it writes goes to a new file that is renamed into place, so a failed run leaves the old one.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Modules of object files (or of other libraries), in the order given, into one library file.
// False with a message in *error when a directory record would not fit into one record.
bool LBR_Build(const char* out_name, const std::vector<std::string>& inputs, std::string* error);
// Modules, positions and publics; false with the reason when the file is no library.
bool LBR_List(const char* library_name, FILE* out, std::string* error);

// The edits. Members are named by module name, ignoring case as the linker does; a name stands
// for the first member of that name (the one a link takes). Nothing is written unless all of it
// can be done.
// Each member named (every member when none is) to MODULE.obj in the current folder.
bool LBR_Extract(const char* library_name, const std::vector<std::string>& modules, std::string* error);
// The modules of the files replace the members of their names in place, or are appended; a
// library that does not exist yet is made.
bool LBR_Replace(const char* library_name, const std::vector<std::string>& files, std::string* error);
bool LBR_Delete(const char* library_name, const std::vector<std::string>& modules, std::string* error);
// Per module of the file (a library or an object file), its publics sorted by name, with the
// segment and offset of each ("expr" for a public defined by an expression).
bool LBR_Publics(const char* file_name, FILE* out, std::string* error);
