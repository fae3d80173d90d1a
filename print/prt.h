// prt.h: the print file writer. One print line is composed at a time in a line buffer; callers
// place text at columns, text that does not fit the page width continues on a continuation line
// (word mode: whole pieces move; split mode: text is cut at the margin, with a marker), names are
// padded with leaders on even columns, and every written line may be echoed to a second stream.
// The same state holds the invocation echo, the record of the files and controls given.
#pragma once
#include <cstdint>
#include <cstdio>

#include "support/utl.h"

void PRT_Initialize();               // start values; output suppressed until PRT_Open
void PRT_Open(const char* name);     // opens the print file and clears the line
void PRT_Close();                    // closes it and resets the state
bool PRT_Is_Open();
// The opening sequence of a link: open, enable, word mode; unless the print file is the console,
// the page header and the product identification; then the invocation echo.
void PRT_Start(const char* name, bool is_console);

void PRT_Set_Page_Length(int lines);
void PRT_Set_Page_Width(int width);
void PRT_Set_Tab_Width(int width);
void PRT_Set_Title(const char* left, const char* centre, const char* right, int page_number_column);
void PRT_Set_Header_Line(int index, const char* text);
void PRT_Set_Wrap(bool split, int continuation_column, char marker);
void PRT_Suppress();
void PRT_Enable();
bool PRT_Is_Suppressed();
void PRT_Set_Echo(FILE* stream);
void PRT_Clear_Echo();

void PRT_Tab(int column);
void PRT_Skip(int count);
void PRT_Put_Text(const char* text, int count);
void PRT_Put_String(const char* text);  // PRT_Put_Text of the whole text
void PRT_Put_Char(char c);
void PRT_Put_Repeat(char c, int count);
void PRT_Put_Tabbed(const char* text, int count);
void PRT_Put_Padded(const char* text, int width, char leader);
void PRT_Continue(bool with_marker);
void PRT_New_Line();
void PRT_Page_Header();

// printf-style output; every "\n" of the result ends a print line.
void PRT_Printf_Args(const char* format, const UTL_Arg* args, int nargs);
template <class... A>
void PRT_printf(const char* format, const A&... a) {
    const UTL_Arg args[] = {UTL_Arg(a)..., UTL_Arg()};
    PRT_Printf_Args(format, args, static_cast<int>(sizeof...(A)));
}

// Invocation echo: sections 0 "INPUT FILES: ", 1 "OUTPUT FILE: ", 2 controls; -1 closes a section.
void PRT_Echo_Init();
void PRT_Echo_Text(const char* text);
void PRT_Echo_Item(int section, const char* text);
void PRT_Echo_Print();
const char* PRT_Echo_Buffer();       // the echo text so far (tests)
