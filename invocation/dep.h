// dep.h: the dependency file of a link (--dependency-file=FILE): a make rule by which the output
// module and the print file depend on every file the link read, each once, in the order read:
// command files, then the input files as they were found (libraries in their folders, the
// register definitions of SFR last). Names are kept as the file system spells them.
#pragma once

void DEP_Initialize();                      // nothing read yet, nothing being written
void DEP_Note_Command_File(const char* name);  // read by the argument reader (standard input is no file)
void DEP_Note_Input(const char* found);     // an input file as pass 1 found it, before it is read
// After a completed link: writes the rule when a dependency file was asked for, into the file
// layer's staged file, which then replaces it, so a reader never sees half a rule.
void DEP_Write();
// The clean-up of a fatal message: the rule being written is dropped (its new file is the file
// layer's to delete, IOM_Remove_Staged).
void DEP_Abandon();
