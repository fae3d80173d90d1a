// test_faults_support.h: helpers of the fault tests, which run whole links in process: a
// scratch folder that is TMPDIR while it lives, and object files assembled from text.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/asm.h"

namespace {
// A scratch folder that is also TMPDIR while it lives, so the collection file is made there.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/kelor-faults-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Both variables are recorded before either is overwritten, and was_set keeps an unset
        // variable apart from one set to an empty text.
        for (Saved& v : saved_) {
            const char* value = getenv(v.name);
            v.was_set = value != nullptr;
            if (v.was_set) v.value = value;
        }
        setenv("TMPDIR", dir_.c_str(), 1);
        // A test that wants another date sets or unsets this after constructing its Scratch; the
        // destructor still brings back the value from before.
        setenv("SOURCE_DATE_EPOCH", "0", 1);
    }
    ~Scratch() {
        for (const Saved& v : saved_) {
            if (v.was_set) setenv(v.name, v.value.c_str(), 1);
            else unsetenv(v.name);
        }
        // rmdir removes only an empty folder, so the files go first. unlink does not take
        // directories, so a test must not leave a subfolder here.
        for (const std::string& name : Names()) unlink(Path(name.c_str()).c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void Write(const char* name, const std::vector<uint8_t>& bytes) const {
        FILE* f = fopen(Path(name).c_str(), "wb");
        // A failed ASSERT returns from Write alone; the calling test goes on without the file.
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // The name must be longer than the extension: "a.err" counts, a bare ".err" does not.
    bool Has_Collection_File() const {
        for (const std::string& n : Names())
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".err") == 0) return true;
        return false;
    }

    // A missing file and an empty one both give an empty vector, so a test cannot tell them apart
    // by the result.
    std::vector<uint8_t> Read(const char* name) const {
        std::vector<uint8_t> bytes;
        if (FILE* f = fopen(Path(name).c_str(), "rb")) {
            for (int c = getc(f); c != EOF; c = getc(f)) bytes.push_back(static_cast<uint8_t>(c));
            fclose(f);
        }
        return bytes;
    }

private:
    struct Saved {
        const char* name;
        bool        was_set = false;
        std::string value;
    };
    std::string dir_;
    // The constructor saves and the destructor restores what is listed here, so a further variable
    // set by the constructor needs its own entry.
    Saved       saved_[2] = {{"TMPDIR", false, ""}, {"SOURCE_DATE_EPOCH", false, ""}};
};

// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failed
// assembly the caller still gets whatever bytes holds.
std::vector<uint8_t> Assembled(const char* text) {
    std::vector<uint8_t> bytes;
    std::string          error;
    EXPECT_TRUE(ASM_Assemble(text, &bytes, &error)) << error;
    return bytes;
}

}  // namespace
