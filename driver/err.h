// err.h: the program's own messages: their handler, the counts of errors and warnings, the
// message collection file in TMPDIR, and the completion line that fixes the exit status.
#pragma once
#include <cstdint>
#include <cstdio>

#include "support/utl.h"

void        ERR_Initialize();           // counters 0, handlers registered, no collection file
void        ERR_Open_Collection();      // the collection file created in TMPDIR (a link's, not a tool's)
void        ERR_Remove_Message_File();  // close and delete the collection file; safe to repeat
void        ERR_Conclude();             // messages into the print file, completion line, exit status
const char* ERR_Message_File_Name();    // null once the collection file is removed
int32_t     ERR_Warning_Count();
int32_t     ERR_Error_Count();

bool KELOR_SYS_error_handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs);
bool KELOR_SYS_system_handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs);
