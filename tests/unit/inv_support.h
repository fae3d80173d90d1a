// inv_support.h: helpers of the invocation tests: captured message text, process arguments made
// from a list, and small files made exclusively in a scratch folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/err.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "print/prt.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"

// Captures everything the reporters write while it lives.
struct Inv_Capture {
    FILE* file;
    Inv_Capture() : file(tmpfile()) { SYS_Set_Message_Stream(file); }
    ~Inv_Capture() {
        SYS_Set_Message_Stream(stderr);
        fclose(file);
    }
    std::string Text() {
        fflush(file);
        long end = ftell(file);
        std::string text(static_cast<size_t>(end), '\0');
        rewind(file);
        size_t got = fread(text.data(), 1, text.size(), file);
        text.resize(got);
        fseek(file, 0, SEEK_END);
        return text;
    }
};

// argv[0] is "kelor"; the strings live as long as the record.
struct Inv_Args {
    std::vector<std::string> words;
    std::vector<char*>       argv;
    explicit Inv_Args(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "kelor");
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int    Argc() const { return static_cast<int>(words.size()); }
    char** Argv() { return argv.data(); }
};

// A file with the given bytes, made exclusively in the system's temporary folder; deleted with
// the record.
struct Inv_Scratch_File {
    std::string name;
    explicit Inv_Scratch_File(const std::string& bytes, const char* extension = ".txt") {
        char* made = nullptr;
        const char* dir = getenv("TMPDIR");
        FILE* f = IOM_Create_Temp(dir != nullptr ? dir : "/tmp", "it", extension, &made);
        IOM_Write_Block(f, bytes.data(), bytes.size());
        IOM_Close(f);
        name = made;
        MEM_Free(made);
    }
    ~Inv_Scratch_File() { remove(name.c_str()); }
};
