// iom.h: every file of the run is opened, read, written, positioned, closed and deleted here, and
// every failure is a fatal message, so no caller tests a result. Device names: ":CO:"/"stdout"
// (standard output), ":CI:"/"stdin" (standard input), ":BB:" (the null device) and ":WORK:" (the
// work file, named at start-up). Names read are found by a case-insensitive match when they do
// not exist as written, since the invocation folds input names to upper case.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

void  IOM_Start();       // message handler, null device, work file name
void  IOM_Initialize();  // forgets the work file name and the unique-name state (tests)
// On: the folders of the inputs are taken to change during the run only through this layer, so
// the case-insensitive lookups of names read, IOM_Exists and IOM_Same_File remember what they
// found until this layer creates or deletes a file of that name (in any case) or in that folder.
// Off (the start state): every lookup reads the folders afresh.
void  IOM_Keep_Listings(bool keep);

FILE* IOM_Open_Write(const char* name);        // "w"
FILE* IOM_Open_Write_Bin(const char* name);    // "wb"; ":WORK:" is created exclusively
FILE* IOM_Open_Read(const char* name);         // "r"
FILE* IOM_Open_Read_Bin(const char* name);     // "rb"
// A staged file is written as a new file in the folder of the file it replaces (created
// exclusively, watched against signals from its creation on) and takes that file's name only at
// IOM_Commit_Staged; until then an earlier file of that name stays as it is, and a fatal message
// (IOM_Remove_Staged) or a signal takes the new file away. One file is staged at a time; a device
// name (":CO:", ":BB:", ...) is written directly.
// The located module: a regular file at the name (or at the end of a symbolic link there), or
// none yet, is replaced by the new file, which takes the old file's mode or the usual mode of a
// new file. A device and a FIFO there are written directly, and so is a writable file in a folder
// that takes no new file. An existing file that could not be opened for writing is refused, as a
// direct write would be.
FILE* IOM_Open_Staged(const char* name);            // "wb"
// The dependency file: whatever is at the name (a symbolic link too) is replaced by the new file,
// which has the usual mode of a new file; a failure to make it names the new file.
FILE* IOM_Open_Staged_Replacing(const char* name);  // "wb"
void  IOM_Commit_Staged();   // closes the stream if still open, renames; nothing staged: nothing
void  IOM_Remove_Staged();   // deletes the new file (its stream stays its owner's); safe to repeat
bool  IOM_Exists(const char* name);
// A file read into memory, for readers that walk records and seek within them: the bytes from
// where a fresh stream of it would start reading (start: that stream's position, 0 for a file). A
// regular file is read whole when it is loaded and closed at once; anything else (standard input,
// a device) stays open as a stream and is read on as IOM_Image_Has asks for more. The messages are
// the stream's: opening, reading, and IOM_End_Of_File for a read past the end.
struct IOM_File_Image {
    uint8_t* bytes = nullptr;  // reused by the next load into the same image
    size_t   size = 0;
    size_t   room = 0;
    uint32_t start = 0;
    FILE*    stream = nullptr;  // open while more may be read
    std::string name;           // as given to IOM_Load: the messages name it
};
void  IOM_Load(const char* name, IOM_File_Image* image);
bool  IOM_Image_Has(IOM_File_Image* image, size_t end);  // bytes [0, end) are there (reading on)
void  IOM_Unload(IOM_File_Image* image);                 // closes a stream still open; keeps the storage
void  IOM_Free_Image(IOM_File_Image* image);
[[noreturn]] void IOM_End_Of_File(const char* name);   // the fatal of a read past the end
void  IOM_Close(FILE* stream);
void  IOM_Flush(FILE* stream);                 // what is buffered is written, or the run fails
void  IOM_Discard(FILE* stream);               // closes without reporting: for files about to be deleted
void  IOM_Delete(const char* name);

uint8_t  IOM_Read_Byte(FILE* stream);
uint16_t IOM_Read_Word(FILE* stream);          // low byte first
void     IOM_Read_Block(FILE* stream, void* buffer, size_t count);
void     IOM_Write_Block(FILE* stream, const void* buffer, size_t count);
void     IOM_Write_Byte(FILE* stream, uint8_t byte);
long     IOM_Tell(FILE* stream);
enum { IOM_FROM_START = 0, IOM_FROM_CURRENT = 1 };
void     IOM_Seek(FILE* stream, long offset, int from);

bool  IOM_Is_Device(const char* name);         // ":CO:", ":CI:", ":BB:", ":WORK:", "stdout", "stdin"
bool  IOM_Is_Console_Out(const char* name);    // ":CO:" (any case) or "stdout"
char* IOM_Set_Extension(const char* name, const char* extension);  // new text; devices unchanged
void  IOM_Date_Text(char buffer[21]);          // "05-Mar-2024 09:07:03"; a valid SOURCE_DATE_EPOCH wins
// The text of SOURCE_DATE_EPOCH when it is set but no decimal number of seconds that the date text
// can show (up to 31-Dec-9999 23:59:59 UTC); null when it is unset, empty or valid.
const char* IOM_Invalid_Date_Epoch();
char* IOM_Unique_Name(const char* directory, const char* prefix, const char* extension);
// A new temporary file with a unique name, created exclusively (never through an existing file or
// link); its name is stored in *name (MEM).
FILE* IOM_Create_Temp(const char* directory, const char* prefix, const char* extension, char** name);
// The name of a file as the file system spells it (found ignoring case, as names read are):
// relative to the current folder when it lies below it, else absolute; "" for a device.
std::string IOM_Found_Name(const char* name);
const char* IOM_Work_Name();                   // the file behind ":WORK:"
// The one test of whether two names are one file, for every check that a file the run writes is
// none it reads or writes for another purpose. Each name is taken where it lands: found as names
// read are (ignoring case when it does not exist as written), its last part's symbolic links
// followed, even to where nothing exists yet. The names are one file when their folders resolve
// to the same absolute folder (links followed) and their last parts match ignoring case (names
// read are found ignoring case), or when both lead to one existing file (its identity on disk).
// A device name is no file: never the same as anything.
bool  IOM_Same_File(const char* a, const char* b);
// Something exists where the name lands (a device name always); only its metadata is asked for.
bool  IOM_Names_A_File(const char* name);
const char* IOM_Stream_Name(FILE* stream);     // the name a stream was opened with, or null
// Asks the system to map a block (aligned to and a whole number of large pages) with large pages;
// nothing happens where it cannot.
void  IOM_Prefer_Large_Pages(void* block, size_t size);
