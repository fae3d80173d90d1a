// test_support.h: shared helpers of the unit tests: capturing the message stream and running a
// piece of code that is expected to end the run.
#pragma once
#include <cstdio>
#include <string>

#include "driver/kelor.h"
#include "support/sys.h"

// The driver's start-up list as the tests run it, before a fixture builds its tables and again
// when it ends (which frees their memory): every table in its start state, as a link begins with
// it, but with no collection file and no signal caught, and the messages still going wherever
// the test sends them.
inline void Start_Services() {
    FILE* messages = SYS_Message_Stream();
    KELOR_Start_Services();
    SYS_Set_Message_Stream(messages);
}

inline void Start_Invocation_Tables() {
    Start_Services();
    KELOR_Start_Invocation_Tables();
}

inline void Start_Tables() {
    Start_Invocation_Tables();
    KELOR_Start_Link_Tables();
}

// Collects everything written to a stream while it lives.
class Captured_Stream {
public:
    Captured_Stream() : file_(tmpfile()) {}
    ~Captured_Stream() {
        if (file_ != nullptr) fclose(file_);
    }
    Captured_Stream(const Captured_Stream&) = delete;
    Captured_Stream& operator=(const Captured_Stream&) = delete;
    FILE*       file() const { return file_; }
    std::string text() const {
        fflush(file_);
        std::string out;
        long        pos = ftell(file_);
        rewind(file_);
        for (int c = getc(file_); c != EOF; c = getc(file_)) out += static_cast<char>(c);
        fseek(file_, pos, SEEK_SET);
        return out;
    }

private:
    FILE* file_;
};

// Messages go to a captured stream for the life of this object.
class Captured_Messages {
public:
    Captured_Messages() { SYS_Set_Message_Stream(stream_.file()); }
    ~Captured_Messages() { SYS_Set_Message_Stream(nullptr); }
    std::string text() const { return stream_.text(); }

private:
    Captured_Stream stream_;
};

// Runs fn; returns the exit status it ended the run with, or -1 when it returned normally.
template <class F>
int Exit_Status_Of(F fn) {
    try {
        fn();
    } catch (const SYS_Exit_Request& request) {
        return request.status;
    }
    return -1;
}
