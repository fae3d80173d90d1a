// kelor.h: the program driver: product identity, the fixed order of the phases of a link, the
// clean-up that every fatal exit runs, and the exit status.
#pragma once

#define KELOR_PROGRAM_NAME_LOWER "kelor"
#define KELOR_PROGRAM_NAME "KELOR"

extern const char* const KELOR_TITLE;        // brand word, blank, "80C196 relocater/linker"
extern const char* const KELOR_NOTICE;       // the maker's notice line
extern const char* const KELOR_VERSION;      // "?.?" unless given at build time
extern const char* const KELOR_REVISION;     // "0" unless given at build time
extern const char* const KELOR_BUILD;        // "186"
extern const char* const KELOR_FAMILY;       // "MCS-96"

int  KELOR_Main(int argc, char** argv);      // the whole run; returns the exit status
// Start-up of the services and tables, interrupts caught; KELOR_Main runs it before the phases,
// tests that run the phases one by one call it themselves (and SIG_Initialize when done).
void KELOR_Start();
void KELOR_Cleanup();                        // deletes the temporary files; run before every fatal exit
void KELOR_Print_Identification();           // two lines at the head of the print file
void KELOR_Set_Exit_Status(int status);
