// sig.h: a run that a signal ends (an interrupt, a hang-up, a quit, a user signal, an alarm, a
// limit of processor time or file size) still deletes its temporary files and its unfinished
// output module. The handler may only make async-signal-safe calls, so the names it deletes are
// copied into fixed buffers beforehand; it unlinks them, writes one line to standard error and
// ends the process with 1. SIGPIPE is ignored during a run: a write to a closed pipe fails and is
// reported as any failed write is.
#pragma once

void SIG_Initialize();  // no names watched; the dispositions before SIG_Install come back
void SIG_Hold();        // the caught signals wait until SIG_Install or SIG_Release (a temporary file is being made)
void SIG_Release();     // the hold ends (nothing more is caught); a held signal arrives now
// Watches the two names (null or "" for none) and catches the signals; a held signal arrives
// now. A name too long for its buffer is not watched (deleting a cut name could hit another file).
void SIG_Install(const char* first, const char* second);
// The work file is watched from the moment this run creates it (its name may differ from the one
// made at start-up, when another run took that one); null: no longer.
void SIG_Watch_Work_File(const char* name);
// The file layer's staged file (the new output module or dependency file), from its creation
// until it takes its name; null: no longer.
void SIG_Watch_Staged(const char* name);
