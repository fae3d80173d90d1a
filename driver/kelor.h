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
// The start state of every module, in one list kept by the driver and run in these parts:
void KELOR_Start_Services();           // messages on standard error, files, memory, OMF-96 records
// What reading an invocation fills: the program's messages (counted; no collection file), the
// settings, the argument reader, the dependency notes, identifiers, files, library folders,
// modules, models, the memory map and the print state.
void KELOR_Start_Invocation_Tables();
// What the phases of a link fill: symbols, types, expressions, pass 1, allocation, the usage
// summary, resolution, pass 2 and the listings.
void KELOR_Start_Link_Tables();
// All of it for a link: what an earlier link of the process left open is closed, the services
// and every table start, interrupts are caught and the collection file is made. KELOR_Main runs
// it before the phases; tests that run the phases one by one call it themselves (and
// SIG_Initialize when done), and so start afresh before each link.
void KELOR_Start();
void KELOR_Cleanup();                        // deletes the temporary files; run before every fatal exit
void KELOR_Print_Identification();           // two lines at the head of the print file
void KELOR_Set_Exit_Status(int status);
