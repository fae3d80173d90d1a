// lib.h: the librarian. A library is a library header, the modules copied record for record,
// then the module names, their file positions and the dictionary of their publics.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Modules of object files (or of other libraries), in the order given, into one library file.
// False with a message in *error when a directory record would not fit into one record.
bool LBR_Build(const char* out_name, const std::vector<std::string>& inputs, std::string* error);
void LBR_List(const char* library_name, FILE* out);  // modules, positions, publics
