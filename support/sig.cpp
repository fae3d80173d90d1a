// sig.cpp: the names (the collection file, the work file, the staged file) live in
// fixed arrays that the handler reads; they are written only while the signals are held or not
// yet caught, so the handler never sees half a name.
#include "support/sig.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {
// every signal whose default action ends the process and that a user, a shell, a build tool or a
// limit sends to a link that runs too long
constexpr int    SIGNALS = 9;
constexpr int    CAUGHT[SIGNALS] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
constexpr size_t NAME_ROOM = PATH_MAX;
enum { COLLECTION_SLOT, WORK_SLOT, STAGED_SLOT, SLOTS };

struct SIG_State {
    char             names[SLOTS][NAME_ROOM] = {};
    bool             installed = false;
    bool             held = false;
    struct sigaction previous[SIGNALS] = {};
    struct sigaction previous_pipe = {};
    sigset_t         previous_mask = {};
};
SIG_State sig;

void Write_Text(const char* text) {
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

extern "C" void On_Signal(int number) {
    for (const char* name : sig.names)
        if (name[0] != '\0') unlink(name);
    // the number by hand: no formatter is async-signal-safe
    char digits[4] = {0, 0, 0, 0};
    int  n = number > 0 && number < 1000 ? number : 0;
    int  k = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (int i = k - 1; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    Write_Text("\n\nFATAL KELOR ERROR: Interrupted by signal ");
    Write_Text(digits);
    Write_Text("\n");
    _exit(1);
}

sigset_t Caught_Set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CAUGHT) sigaddset(&set, s);
    return set;
}

void Watch(char* slot, const char* name) {
    slot[0] = '\0';
    if (name != nullptr && strlen(name) < NAME_ROOM) strcpy(slot, name);
}

// A name that changes while the handler may run: the signals wait meanwhile.
void Watch_Now(int slot, const char* name) {
    sigset_t set = Caught_Set(), before;
    sigprocmask(SIG_BLOCK, &set, &before);
    Watch(sig.names[slot], name);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
}  // namespace

void SIG_Initialize() {
    if (sig.installed) {
        for (int k = 0; k < SIGNALS; ++k) sigaction(CAUGHT[k], &sig.previous[k], nullptr);
        sigaction(SIGPIPE, &sig.previous_pipe, nullptr);
    }
    if (sig.held) sigprocmask(SIG_SETMASK, &sig.previous_mask, nullptr);
    sig = SIG_State{};
}

void SIG_Hold() {
    if (sig.held) return;
    sigset_t set = Caught_Set();
    sigprocmask(SIG_BLOCK, &set, &sig.previous_mask);
    sig.held = true;
}

void SIG_Install(const char* first, const char* second) {
    SIG_Hold();  // the names change while the handler cannot run
    Watch(sig.names[COLLECTION_SLOT], first);
    Watch(sig.names[WORK_SLOT], second);
    if (!sig.installed) {
        struct sigaction action {};
        action.sa_handler = On_Signal;
        sigemptyset(&action.sa_mask);
        for (int s : CAUGHT) sigaddset(&action.sa_mask, s);
        for (int k = 0; k < SIGNALS; ++k) sigaction(CAUGHT[k], &action, &sig.previous[k]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &sig.previous_pipe);
        sig.installed = true;
    }
    // a signal that came while held is handled here
    SIG_Release();
}

void SIG_Release() {
    if (!sig.held) return;
    sigprocmask(SIG_SETMASK, &sig.previous_mask, nullptr);
    sig.held = false;
}

void SIG_Watch_Work_File(const char* name) { Watch_Now(WORK_SLOT, name); }
void SIG_Watch_Staged(const char* name) { Watch_Now(STAGED_SLOT, name); }
