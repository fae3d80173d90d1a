// test_alc_fixture.h: what the allocation tests share: a fresh link for every test (tables,
// model, files, memory map), builders for input modules with their segments, and readers of the
// memory map and of ALC_Seg_Order, so that placements can be checked address by address.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/asg.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "driver/err.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;  // free blocks, start and end

// The messages a step wrote; the step must go on.
template <class Step>
std::string Alc_Messages(Step step) {
    Captured_Messages capture;
    step();
    return capture.text();
}

// The message of a step that must end the run.
template <class Step>
std::string Alc_Fatal(Step step) {
    Captured_Messages capture;
    EXPECT_THROW(step(), SYS_Exit_Request);
    return capture.text();
}

// True when the text is exactly the internal-error fatal naming that source module and operation.
inline bool Alc_Is_Internal_Error(const std::string& text, const char* module, const char* operation) {
    std::string head = std::string("\n\nFATAL KELOR ERROR 254: Internal error, please report: ") + module + ", ";
    std::string tail = std::string(", ") + operation + "\n";
    return text.rfind(head, 0) == 0 && text.size() > head.size() + tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class Alc_Test : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();
        Model("KB");
        FIL_Make_Dummy();
    }
    void TearDown() override { Start_Tables(); }

    // Selects and concludes a model; call before building modules and ranges.
    void Model(const char* name) {
        MDL_Initialize();
        ASSERT_TRUE(MDL_Lookup(name)) << name;
        MDL_Select(MDL_Pending_Id());
        MDL_Conclude();
    }

    IDN_Nd* File(const char* name) {
        FIL_Add_Input(name, FIL_SUB_PLAIN);
        return FIL_Get_Current();
    }

    // An included module at the end of the file's list; names may repeat, as with NOUNIQUEMODS.
    IDN_Nd* Module(IDN_Nd* file, const char* name) {
        MOD_Initialize_Control_L(file);
        IDN_Force_New(true);
        MOD_Add(name, MOD_TYPE_MODULE);
        IDN_Force_New(false);
        MOD_Set_Status(MOD_STATUS_INCLUDED);
        return MOD_Get_Current();
    }

    MOD_Seg_Rec* Rel(IDN_Nd* module, int seg_type, uint32_t size, uint8_t align = 0) {
        MOD_Set_Current(module);
        MOD_Set_Rel(static_cast<uint8_t>(seg_type | 0x80), align, size);
        PS1_Add_Seg_Count(1);
        return MOD_Get_Segment(module, seg_type);
    }

    MOD_Seg_Rec* Abs(IDN_Nd* module, int seg_type, uint32_t base, uint32_t size) {
        ASG_Add(static_cast<uint8_t>(seg_type), base, size, module);
        PS1_Add_Seg_Count(1);
        return ASG_Get_Segment();
    }

    static Blocks Free(int kind) {
        Blocks blocks;
        for (M96_First_Free(kind); !M96_Free_At_End(); M96_Set_Next_Free())
            blocks.emplace_back(M96_Get_Free_Start_Addr(), M96_Get_Free_End_Addr());
        return blocks;
    }

    static int Times_Listed(const MOD_Seg_Rec* seg) {
        int n = 0;
        for (int i = 0; i < ALC_Seg_Count(); ++i) n += ALC_Seg(i) == seg;
        return n;
    }

    static std::string Allocate() {
        return Alc_Messages([] { ALC_Allocate_Segments(); });
    }
};

// Base and state of a segment, for EXPECT_EQ with readable failures.
struct Placed {
    uint32_t base;
    uint8_t  state;
    bool operator==(const Placed&) const = default;
};
inline Placed Where(const MOD_Seg_Rec* seg) { return Placed{seg->base, seg->state}; }
inline std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << std::hex << "{0x" << p.base << ", state " << std::dec << int(p.state) << "}";
}
