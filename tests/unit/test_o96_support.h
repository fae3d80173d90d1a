// Shared fixture of the OMF-96 and object tool tests: files are made from the assembler's text
// form in a scratch folder, and the message stream is captured around a call that must end the
// run with a fatal message.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/iom.h"
#include "support/sys.h"
#include "tools/common/asm.h"
#include "tools/common/tool.h"

class O96_Files : public ::testing::Test {
protected:
    std::string              folder;
    std::vector<std::string> made;

    void SetUp() override {
        TOOL_Start();
        char pattern[] = "/tmp/kelor-o96-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        for (const std::string& f : made) remove(f.c_str());
        rmdir(folder.c_str());
        SYS_Set_Message_Stream(stderr);
    }

    std::string Path(const char* name) {
        std::string path = folder + "/" + name;
        made.push_back(path);
        return path;
    }

    std::string Write_Bytes(const std::vector<uint8_t>& bytes, const char* name = "t.obj") {
        std::string path = Path(name);
        FILE*       f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }

    std::vector<uint8_t> Assemble(const std::string& text) {
        std::vector<uint8_t> bytes;
        std::string          error;
        EXPECT_TRUE(ASM_Assemble(text, &bytes, &error)) << error;
        return bytes;
    }

    std::string Write_Text(const std::string& text, const char* name = "t.obj") { return Write_Bytes(Assemble(text), name); }

    std::vector<uint8_t> Read_Bytes(const std::string& path) {
        std::vector<uint8_t> bytes;
        FILE*                f = fopen(path.c_str(), "rb");
        for (int c; f != nullptr && (c = getc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
        if (f != nullptr) fclose(f);
        return bytes;
    }

    // The messages written while work runs; work must end the run (SYS_Exit_Request).
    template <class F>
    std::string Fatal_Text(F work) {
        char*  buffer = nullptr;
        size_t length = 0;
        FILE*  stream = open_memstream(&buffer, &length);
        SYS_Set_Message_Stream(stream);
        bool ended = false;
        try {
            work();
        } catch (const SYS_Exit_Request&) {
            ended = true;
        }
        fflush(stream);
        std::string text(buffer, length);
        fclose(stream);
        free(buffer);
        SYS_Set_Message_Stream(stderr);
        EXPECT_TRUE(ended) << "the run went on; messages: " << text;
        return text;
    }

    // The messages written while work runs to its end.
    template <class F>
    std::string Message_Text(F work) {
        char*  buffer = nullptr;
        size_t length = 0;
        FILE*  stream = open_memstream(&buffer, &length);
        SYS_Set_Message_Stream(stream);
        work();
        fflush(stream);
        std::string text(buffer, length);
        fclose(stream);
        free(buffer);
        SYS_Set_Message_Stream(stderr);
        return text;
    }
};

inline std::string O96_Fatal(int number, const std::string& text) {
    return "\n\nFATAL OMF96 ERROR " + std::to_string(number) + ": " + text + "\n";
}
