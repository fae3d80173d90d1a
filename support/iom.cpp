// iom.cpp: the streams and devices. A name is classified first (device, work file, or a file name,
// whose host path iom_names.cpp gives); streams opened here are remembered with their names, so
// that an end of file or a write failure can name the file. Every file this layer makes or
// deletes is told to the names, which forget what they kept about it.
#include "support/iom.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <vector>

#include "support/iom_names.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/sig.h"
#include "support/sys.h"

namespace {
const SYS_Msg_Entry iom_messages[] = {
    {0x1000, "Unexpected end of file detected"},
    {0x1001, "Cannot write to standard input"},
    {0x1002, "Cannot read from standard output"},
    {0x1003, "Filename to long"},
    {0x1004, "Filename not conform DOS standard"},
    {0x1005, "Cannot read from null device"},
    {0x1006, "Cannot rename :WORK:"},
    {SYS_TABLE_END, nullptr},
};

constexpr size_t WRITE_BUFFER = 64 * 1024;

struct Open_File {
    FILE*       stream;
    std::string name;
    char*       buffer;  // the stream's own buffer, or null for the C library's; freed after closing
};


struct IOM_State {
    FILE*                  null_stream = nullptr;
    std::string            work_name;
    bool                   work_created = false;  // by this run: only then is it ours to delete
    std::string            stamp;        // 7 hexadecimal digits, made on first use
    char                   letters[5] = {0, 0, 0, 0, 0};
    std::vector<Open_File> open;
    // the staged file (the output module's or the dependency file's) until it takes its name:
    // where it is, the file it replaces, the name as given (messages name it) and its stream
    std::string staged_temp;
    std::string staged_target;
    std::string staged_name;
    FILE*       staged_stream = nullptr;
};
IOM_State iom;

const SYS_Titles iom_titles = {"FATAL I/O ERROR", "I/O ERROR", "I/O WARNING", "I/O MESSAGE"};

bool IOM_Handler(FILE* stream, uint16_t code, unsigned msg_class, const UTL_Arg* args, int nargs) {
    const SYS_Msg_Entry* e = SYS_Find_Msg(code, iom_messages);
    if (e == nullptr) {
        SYS_Print(stream, "\n\nINTERNAL ERROR: Unknown error code %d in I/O manager\n", code & 0x0FFF);
        SYS_Exit(1);
    }
    SYS_Print(stream, "\n\n%s %d: %s", SYS_Class_Title(iom_titles, msg_class), code & 0x0FFF, e->text);
    if (nargs > 0 && args[0].kind == UTL_Arg::STR && args[0].s != nullptr) SYS_Print(stream, ": %s", args[0].s);
    SYS_Print(stream, "\n");
    return msg_class == SYS_CLASS_FATAL;
}


}  // namespace

void IOM_System_Fatal(int number, const char* name) {
    SYS_Fatal(static_cast<uint16_t>(number & 0x0FFF), name != nullptr ? name : "");
}

namespace {
bool Equal_Ignoring_Case(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

enum Device { NOT_DEVICE, DEV_CO, DEV_CI, DEV_BB, DEV_WORK };

Device Device_Of(const char* name) {
    // every name is classified, and only these two first letters can start a device name
    if (name[0] != ':' && name[0] != 's') return NOT_DEVICE;
    if (Equal_Ignoring_Case(name, ":CO:") || strcmp(name, "stdout") == 0) return DEV_CO;
    if (Equal_Ignoring_Case(name, ":CI:") || strcmp(name, "stdin") == 0) return DEV_CI;
    if (Equal_Ignoring_Case(name, ":BB:")) return DEV_BB;
    if (Equal_Ignoring_Case(name, ":WORK:")) return DEV_WORK;
    return NOT_DEVICE;
}


FILE* Remember(FILE* stream, const char* name, char* buffer = nullptr) {
    iom.open.push_back(Open_File{stream, name, buffer});
    return stream;
}

// The buffer of a stream this layer remembers, which leaves the list of open streams.
char* Forget_Stream(FILE* stream) {
    for (size_t k = 0; k < iom.open.size(); ++k) {
        if (iom.open[k].stream != stream) continue;
        char* buffer = iom.open[k].buffer;
        iom.open.erase(iom.open.begin() + static_cast<long>(k));
        return buffer;
    }
    return nullptr;
}

// The output module and the print file of a big link are tens of megabytes: written in pieces of
// a larger buffer of their own (the C library would take the file system's block).
FILE* Buffered(FILE* f, const char* name) {
    char* buffer = static_cast<char*>(MEM_Alloc(static_cast<int32_t>(WRITE_BUFFER)));
    setvbuf(f, buffer, _IOFBF, WRITE_BUFFER);
    return Remember(f, name, buffer);
}

FILE* Open_Host(const char* name, const char* mode, bool reading) {
    std::string host = reading ? IOM_Resolved_Host(name) : IOM_Host_Path(name);
    FILE* f = fopen(host.c_str(), mode);
    if (f == nullptr) IOM_System_Fatal(errno, name);
    if (reading) return Remember(f, name);
    IOM_Forget_File(host);
    return Buffered(f, name);
}

void Make_Work_Name();

// The work file is named at start-up but created only when it is first written; another run in
// the same folder may have taken that name meanwhile, so a taken name gives way to the next one.
FILE* Open_Work(const char* mode, bool create) {
    if (iom.work_name.empty()) SYS_Fatal(2, ":WORK:");
    if (!create) {
        FILE* f = fopen(iom.work_name.c_str(), mode);
        if (f == nullptr) IOM_System_Fatal(errno, iom.work_name.c_str());
        return Remember(f, iom.work_name.c_str());
    }
    int fd;
    while ((fd = open(iom.work_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) < 0) {
        if (errno != EEXIST) IOM_System_Fatal(errno, iom.work_name.c_str());
        Make_Work_Name();
    }
    IOM_Forget_File(iom.work_name);
    iom.work_created = true;
    SIG_Watch_Work_File(iom.work_name.c_str());
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) IOM_System_Fatal(errno, iom.work_name.c_str());
    return Remember(f, iom.work_name.c_str());
}

FILE* Open_For_Write(const char* name, const char* mode) {
    switch (Device_Of(name)) {
        case DEV_CI: SYS_Fatal(IOM_WRITE_STDIN, name);
        case DEV_CO: return stdout;
        case DEV_BB: return iom.null_stream;
        case DEV_WORK: return Open_Work(mode, true);
        default: return Open_Host(name, mode, false);
    }
}

FILE* Open_For_Read(const char* name, const char* mode) {
    switch (Device_Of(name)) {
        case DEV_CO: SYS_Fatal(IOM_READ_STDOUT, name);
        case DEV_BB: SYS_Fatal(IOM_READ_NULL, name);
        case DEV_CI: return stdin;
        case DEV_WORK: return Open_Work(mode, false);
        default: return Open_Host(name, mode, true);
    }
}

[[noreturn]] void Read_Failure(FILE* stream) {
    if (ferror(stream)) IOM_System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
    SYS_Fatal(IOM_EOF, IOM_Stream_Name(stream));
}

void Make_Stamp() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t ms = static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
    int32_t  signed_ms = static_cast<int32_t>(ms);
    uint32_t stamp = static_cast<uint32_t>(signed_ms / 50) & 0x0FFFFFFF;
    iom.stamp = UTL_Sprintf("%07x", stamp);
}

void Advance_Letters() {
    for (int k = 0; k < 4; ++k) {
        char& c = iom.letters[k];
        if (c == 0) {
            c = 'a';
            return;
        }
        if (c != 'z') {
            ++c;
            return;
        }
        c = 'a';
    }
}

std::string Next_Candidate(const char* directory, const char* prefix, const char* extension) {
    if (iom.stamp.empty()) Make_Stamp();
    Advance_Letters();
    std::string stamp = iom.stamp + iom.letters;
    size_t      room = strlen(prefix) < 8 ? 8 - strlen(prefix) : 0;
    if (stamp.size() > room) stamp = stamp.substr(stamp.size() - room);
    std::string name = directory != nullptr ? directory : "";
    if (!name.empty() && !PATH_Is_Separator(name.back()) && name.back() != ':') name += '/';
    return name + prefix + stamp + extension;
}
}  // namespace

namespace {
void Make_Work_Name() {
    char* work = IOM_Unique_Name(nullptr, "xx", ".tmp");
    char* absolute = PATH_Absolute(work);
    iom.work_name = PATH_Host(absolute);
    MEM_Free(absolute);
    MEM_Free(work);
}
}  // namespace

void IOM_Start() {
    SYS_Set_Handler(0x1000, IOM_Handler);
    if (iom.null_stream == nullptr) {
        iom.null_stream = fopen("/dev/null", "wb");
        if (iom.null_stream == nullptr) IOM_System_Fatal(errno, "nul");
    }
    Make_Work_Name();
}

void IOM_Initialize() {
    IOM_Reset_Names();
    FILE* null_stream = iom.null_stream;
    iom = IOM_State{};
    iom.null_stream = null_stream;
}


FILE* IOM_Open_Write(const char* name) { return Open_For_Write(name, "w"); }
FILE* IOM_Open_Write_Bin(const char* name) { return Open_For_Write(name, "wb"); }
FILE* IOM_Open_Read(const char* name) { return Open_For_Read(name, "r"); }
FILE* IOM_Open_Read_Bin(const char* name) { return Open_For_Read(name, "rb"); }

bool IOM_Exists(const char* name) {
    Device d = Device_Of(name);
    if (d != NOT_DEVICE && d != DEV_WORK) return true;
    if (d == DEV_WORK && !iom.work_created) return false;  // another run's file of that name is not ours
    return IOM_Test_Exists(name, d == DEV_WORK ? iom.work_name.c_str() : nullptr);
}


namespace {
void Image_Room(IOM_File_Image* image, size_t need) {
    if (need <= image->room) return;
    size_t room = image->room < 4096 ? 4096 : image->room;
    while (room < need) room *= 2;
    if (room > 0x7FFFFFFF) room = need;
    image->bytes = static_cast<uint8_t*>(MEM_Realloc(image->bytes, static_cast<int32_t>(room)));
    image->room = room;
}

// A regular file is read whole with one request (its size is known); the loop only covers a read
// that the system splits.
void Read_Whole(int fd, size_t size, IOM_File_Image* image) {
    Image_Room(image, size);
    while (image->size < size) {
        ssize_t n = read(fd, image->bytes + image->size, size - image->size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            IOM_System_Fatal(saved != 0 ? saved : EIO, image->name.c_str());
        }
        if (n == 0) break;  // it shrank since it was measured: what is there counts
        image->size += static_cast<size_t>(n);
    }
}

// Not a regular file: read as a stream, on demand, from where the stream stands.
void Load_Stream(FILE* stream, IOM_File_Image* image) {
    if (const char* name = IOM_Stream_Name(stream)) image->name = name;
    image->stream = stream;
    image->start = static_cast<uint32_t>(IOM_Tell(stream));
}
}  // namespace

void IOM_Load(const char* name, IOM_File_Image* image) {
    IOM_Unload(image);
    image->size = 0;
    image->start = 0;
    image->name = name;
    if (Device_Of(name) != NOT_DEVICE) return Load_Stream(Open_For_Read(name, "rb"), image);
    int fd = IOM_Open_Read_Fd(name);
    if (fd < 0) IOM_System_Fatal(errno, name);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FILE* f = fdopen(fd, "rb");
        if (f == nullptr) IOM_System_Fatal(errno, name);
        return Load_Stream(Remember(f, name), image);
    }
    Read_Whole(fd, static_cast<size_t>(st.st_size), image);
    if (close(fd) != 0) IOM_System_Fatal(errno, name);
}

bool IOM_Image_Has(IOM_File_Image* image, size_t end) {
    if (end <= image->size) return true;
    if (image->stream == nullptr) return false;
    Image_Room(image, end);
    size_t got = fread(image->bytes + image->size, 1, end - image->size, image->stream);
    image->size += got;
    if (ferror(image->stream)) IOM_System_Fatal(errno != 0 ? errno : EIO, image->name.c_str());
    return end <= image->size;
}

void IOM_Unload(IOM_File_Image* image) {
    FILE* stream = image->stream;
    image->stream = nullptr;
    if (stream != nullptr) IOM_Close(stream);
}

void IOM_Free_Image(IOM_File_Image* image) {
    IOM_Unload(image);
    MEM_Free(image->bytes);
    *image = IOM_File_Image{};
}

void IOM_End_Of_File(const char* name) { SYS_Fatal(IOM_EOF, name); }

void IOM_Close(FILE* stream) {
    if (stream == nullptr || stream == iom.null_stream) return;
    const char* name = IOM_Stream_Name(stream);
    std::string kept = name != nullptr ? name : "";
    if (stream == stdout || stream == stdin || stream == stderr) {
        // the standard streams stay usable: later output of the run may still need them
        if (stream != stdin && fflush(stream) != 0) IOM_System_Fatal(errno, kept.c_str());
        return;
    }
    if (stream == iom.staged_stream) iom.staged_stream = nullptr;
    char* buffer = Forget_Stream(stream);
    bool  had_error = ferror(stream) != 0;
    int   saved = errno;
    int   closed = fclose(stream);
    int   close_error = errno;
    MEM_Free(buffer);
    if (closed != 0) IOM_System_Fatal(close_error, kept.c_str());
    if (had_error) IOM_System_Fatal(saved != 0 ? saved : EIO, kept.c_str());
}

void IOM_Flush(FILE* stream) {
    if (fflush(stream) != 0 || ferror(stream)) IOM_System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
}

void IOM_Discard(FILE* stream) {
    if (stream == nullptr || stream == iom.null_stream || stream == stdout || stream == stdin || stream == stderr) return;
    if (stream == iom.staged_stream) iom.staged_stream = nullptr;
    char* buffer = Forget_Stream(stream);
    fclose(stream);
    MEM_Free(buffer);
}

void IOM_Delete(const char* name) {
    Device d = Device_Of(name);
    if (d == DEV_WORK) {
        // a run that never wrote its work file must not delete another run's file of that name
        if (!iom.work_created) return;
        unlink(iom.work_name.c_str());
        iom.work_created = false;
        SIG_Watch_Work_File(nullptr);
        IOM_Forget_File(iom.work_name);
        return;
    }
    if (d != NOT_DEVICE) return;
    std::string host = IOM_Host_Path(name);
    int         failed = unlink(host.c_str());
    IOM_Forget_File(host);
    if (failed != 0) IOM_System_Fatal(errno, name);
}

uint8_t IOM_Read_Byte(FILE* stream) {
    int c = getc(stream);
    if (c == EOF) Read_Failure(stream);
    return static_cast<uint8_t>(c);
}

uint16_t IOM_Read_Word(FILE* stream) {
    uint16_t lo = IOM_Read_Byte(stream);
    return static_cast<uint16_t>(lo | (IOM_Read_Byte(stream) << 8));
}

void IOM_Read_Block(FILE* stream, void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        size_t piece = count < 0x7FFF ? count : 0x7FFF;
        if (fread(p, 1, piece, stream) != piece || ferror(stream)) Read_Failure(stream);
        p += piece;
        count -= piece;
    }
}

void IOM_Write_Block(FILE* stream, const void* buffer, size_t count) {
    auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        size_t piece = count < 0x7FFF ? count : 0x7FFF;
        if (fwrite(p, 1, piece, stream) != piece || ferror(stream))
            IOM_System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
        p += piece;
        count -= piece;
    }
}

void IOM_Write_Byte(FILE* stream, uint8_t byte) {
    if (putc(byte, stream) == EOF) IOM_System_Fatal(errno != 0 ? errno : EIO, IOM_Stream_Name(stream));
}

long IOM_Tell(FILE* stream) {
    long pos = ftell(stream);
    if (pos < 0) IOM_System_Fatal(errno, IOM_Stream_Name(stream));
    return pos;
}

void IOM_Seek(FILE* stream, long offset, int from) {
    if (fseek(stream, offset, from == IOM_FROM_CURRENT ? SEEK_CUR : SEEK_SET) != 0)
        IOM_System_Fatal(errno, IOM_Stream_Name(stream));
}

bool IOM_Is_Device(const char* name) { return Device_Of(name) != NOT_DEVICE; }

bool IOM_Is_Console_Out(const char* name) { return Device_Of(name) == DEV_CO; }

char* IOM_Set_Extension(const char* name, const char* extension) {
    if (IOM_Is_Device(name)) return MEM_Strdup(name);
    std::string s = name;
    // only a dot of the last part of the name starts an extension, not one of a folder
    size_t last_sep = s.find_last_of("\\/");
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && last_sep != std::string::npos && dot < last_sep) dot = std::string::npos;
    if (dot == std::string::npos) s += '.';
    else s.erase(dot + 1);
    s += extension;
    if (s.size() >= 256) SYS_Fatal(IOM_NAME_TOO_LONG, s.c_str());
    return MEM_Strdup(s.c_str());
}

namespace {
// The last instant the date text can show, 31-Dec-9999 23:59:59 UTC: its year has four digits.
constexpr long long LAST_DATE_SECOND = 253402300799LL;

enum Epoch { EPOCH_UNSET, EPOCH_VALID, EPOCH_INVALID };

// SOURCE_DATE_EPOCH: unset (or empty), or decimal digits only that count seconds up to the last
// instant the date text can show.
Epoch Date_Epoch(long long* seconds) {
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return EPOCH_UNSET;
    long long value = 0;
    for (const char* p = epoch; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return EPOCH_INVALID;
        value = value * 10 + (*p - '0');
        if (value > LAST_DATE_SECOND) return EPOCH_INVALID;  // also keeps the sum from overflowing
    }
    *seconds = value;
    return EPOCH_VALID;
}
}  // namespace

const char* IOM_Invalid_Date_Epoch() {
    long long seconds = 0;
    return Date_Epoch(&seconds) == EPOCH_INVALID ? getenv("SOURCE_DATE_EPOCH") : nullptr;
}

void IOM_Date_Text(char buffer[21]) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t {};
    long long seconds = 0;
    if (Date_Epoch(&seconds) == EPOCH_VALID) {
        // reproducible builds: the given instant, in UTC
        time_t when = static_cast<time_t>(seconds);
        gmtime_r(&when, &t);
    } else {
        time_t now = time(nullptr);
        localtime_r(&now, &t);
    }
    int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    const UTL_Arg args[] = {t.tm_mday, months[month], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
    UTL_Format(buffer, 21, "%02d-%3s-%04d %02d:%02d:%02d", args, 6);
}

char* IOM_Unique_Name(const char* directory, const char* prefix, const char* extension) {
    for (;;) {
        std::string candidate = Next_Candidate(directory, prefix, extension);
        if (!IOM_Exists_Exactly(PATH_Host(candidate.c_str()))) return MEM_Strdup(candidate.c_str());
    }
}

// A new file of a unique name in the directory, created exclusively and readable by its owner only.
FILE* IOM_Create_Temp(const char* directory, const char* prefix, const char* extension, char** name) {
    for (;;) {
        std::string candidate = Next_Candidate(directory, prefix, extension);
        char*       absolute = PATH_Absolute(candidate.c_str());
        std::string host = PATH_Host(absolute);
        MEM_Free(absolute);
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) IOM_System_Fatal(errno, candidate.c_str());
        IOM_Forget_File(host);
        FILE* f = fdopen(fd, "w");
        if (f == nullptr) IOM_System_Fatal(errno, candidate.c_str());
        *name = MEM_Strdup(host.c_str());
        return Remember(f, host.c_str());
    }
}

const char* IOM_Work_Name() { return iom.work_name.c_str(); }


namespace {
// An existing file that could not be written in place is refused as before, with the system's
// message: replacing it by a rename would get round its protection.
void Check_Writable(const std::string& target, const char* name) {
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) IOM_System_Fatal(errno, name);
    close(fd);
}

// The staged file: a new file in the target's folder, created exclusively and watched from its
// creation on (the signals wait in between, so that none can leave it behind); *mode_from: the
// file it replaces, whose mode it takes, or null for the usual mode of a new file. A failure
// names the file given (name), or the new file itself when name is null. -1 when the folder
// takes no new file although the old one may be written.
int Create_Staged(const std::string& folder, const struct stat* mode_from, const char* name) {
    for (;;) {
        std::string candidate = Next_Candidate(folder.c_str(), "xx", ".tmp");
        SIG_Hold();
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int number = errno;
        if (fd >= 0) {
            iom.staged_temp = candidate;
            SIG_Watch_Staged(candidate.c_str());
        }
        SIG_Release();
        if (fd < 0 && number == EEXIST) continue;
        if (fd < 0 && mode_from != nullptr && (number == EACCES || number == EPERM)) return -1;
        if (fd < 0) IOM_System_Fatal(number, name != nullptr ? name : candidate.c_str());
        if (mode_from != nullptr && fchmod(fd, mode_from->st_mode & 07777) != 0) IOM_System_Fatal(errno, name);
        IOM_Forget_File(candidate);
        return fd;
    }
}

// The stream of the staged file, which takes the target's name at IOM_Commit_Staged.
FILE* Staged_Stream(int fd, const std::string& target, const char* name) {
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) IOM_System_Fatal(errno, name);
    iom.staged_target = target;
    iom.staged_name = name;
    iom.staged_stream = Buffered(f, name);
    return f;
}
}  // namespace

FILE* IOM_Open_Staged(const char* name) {
    if (Device_Of(name) != NOT_DEVICE) return Open_For_Write(name, "wb");
    IOM_Remove_Staged();
    std::string target = IOM_Host_Path(name);
    struct stat st;
    bool        exists = IOM_Follow_Links(target, &st);
    if (exists && !S_ISREG(st.st_mode)) return Open_Host(name, "wb", false);  // a device, a FIFO
    if (exists) Check_Writable(target, name);
    int fd = Create_Staged(IOM_Folder_Part(target), exists ? &st : nullptr, name);
    if (fd < 0) return Open_Host(name, "wb", false);  // a writable file in a closed folder: in place
    return Staged_Stream(fd, target, name);
}

FILE* IOM_Open_Staged_Replacing(const char* name) {
    if (Device_Of(name) != NOT_DEVICE) return Open_For_Write(name, "wb");
    IOM_Remove_Staged();
    std::string target = IOM_Host_Path(name);
    int         fd = Create_Staged(IOM_Folder_Part(target), nullptr, nullptr);
    return Staged_Stream(fd, target, name);
}

void IOM_Commit_Staged() {
    if (iom.staged_temp.empty()) return;
    if (iom.staged_stream != nullptr) IOM_Close(iom.staged_stream);
    if (rename(iom.staged_temp.c_str(), iom.staged_target.c_str()) != 0) IOM_System_Fatal(errno, iom.staged_name.c_str());
    SIG_Watch_Staged(nullptr);
    IOM_Forget_File(iom.staged_temp);
    IOM_Forget_File(iom.staged_target);
    iom.staged_temp.clear();
    iom.staged_target.clear();
    iom.staged_name.clear();
}

void IOM_Remove_Staged() {
    if (iom.staged_temp.empty()) return;
    std::string temp = iom.staged_temp;
    iom.staged_temp.clear();
    iom.staged_stream = nullptr;  // its owner closes it; what it writes now goes nowhere
    unlink(temp.c_str());
    SIG_Watch_Staged(nullptr);
    IOM_Forget_File(temp);
}

const char* IOM_Stream_Name(FILE* stream) {
    for (const Open_File& f : iom.open)
        if (f.stream == stream) return f.name.c_str();
    if (stream == stdout) return "stdout";
    if (stream == stdin) return "stdin";
    return nullptr;
}

void IOM_Prefer_Large_Pages(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
    madvise(block, size, MADV_HUGEPAGE);  // a refusal only leaves the small pages
#else
    (void)block;
    (void)size;
#endif
}
