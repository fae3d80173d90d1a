// tables_fixture.h: what the unit tests of the tables and of the memory map share: the program's
// message handler writing into a temporary file (so a test reads exactly what a message said),
// and file identifiers with records owned by the test (the file list is not under test here).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "driver/err.h"
#include "invocation/fil.h"
#include "link/idn.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"

// While it lives, messages of the program's own table go to a temporary file.
class Message_Capture {
  public:
    Message_Capture() {
        SYS_Set_Handler(0x9000, KELOR_SYS_error_handler);
        const char* tmp = getenv("TMPDIR");
        file_ = IOM_Create_Temp(tmp != nullptr ? tmp : "/tmp", "ut", ".msg", &name_);
        SYS_Set_Message_Stream(file_);
    }
    ~Message_Capture() {
        SYS_Set_Message_Stream(nullptr);
        IOM_Close(file_);
        remove(name_);
        MEM_Free(name_);
    }
    Message_Capture(const Message_Capture&) = delete;
    Message_Capture& operator=(const Message_Capture&) = delete;

    std::string Text() {
        fflush(file_);
        std::string text;
        FILE* f = fopen(name_, "r");
        if (f == nullptr) return text;
        for (int c = getc(f); c != EOF; c = getc(f)) text += static_cast<char>(c);
        fclose(f);
        return text;
    }

  private:
    FILE* file_ = nullptr;
    char* name_ = nullptr;
};

// Runs a step that must end the run; returns what the fatal message said.
template <class Step>
std::string Fatal_Text(Step step) {
    Message_Capture capture;
    EXPECT_THROW(step(), SYS_Exit_Request);
    return capture.Text();
}

// Runs a step that must go on; returns the messages it wrote.
template <class Step>
std::string Message_Text(Step step) {
    Message_Capture capture;
    step();
    return capture.Text();
}

// File identifiers whose records live as long as the test.
class Test_Files {
  public:
    IDN_Nd* Add(const char* name) {
        IDN_Force_New(true);
        IDN_Add(name, IDN_FILE);
        IDN_Force_New(false);
        IDN_Nd* node = IDN_Current();
        records_.push_back(FIL_Nd{nullptr, FIL_SUB_PLAIN, node});
        node->data = &records_.back();
        return node;
    }

  private:
    std::deque<FIL_Nd> records_;
};

// True when the text is the internal-error fatal naming that source module and operation.
inline bool Is_Internal_Error(const std::string& text, const char* module, const char* operation) {
    std::string head = std::string("FATAL KELOR ERROR 254: Internal error, please report: ") + module + ", ";
    std::string tail = std::string(", ") + operation + "\n";
    size_t      at = text.find(head);
    return at != std::string::npos && text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
