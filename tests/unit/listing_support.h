// listing_support.h: the fixture of the listing tests: fresh tables, a temporary print file, the
// output file prog.abs with its output module MAIN, messages captured, and builders for files,
// modules, segments and symbols.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "driver/err.h"
#include "invocation/fil.h"
#include "invocation/inv.h"
#include "link/idn.h"
#include "link/mod.h"
#include "link/ps1.h"
#include "link/sym.h"
#include "locate/alc.h"
#include "locate/m96.h"
#include "locate/mdl.h"
#include "print/lst.h"
#include "print/pp2.h"
#include "print/prt.h"
#include "print/syl.h"
#include "resolve/ps2.h"
#include "support/iom.h"
#include "support/mem.h"
#include "support/sys.h"
#include "test_support.h"
#include "types/br.h"

class Listing_Test : public ::testing::Test {
protected:
    void SetUp() override {
        Start_Tables();
        SYS_Set_Message_Stream(messages_.file());
        messages_start_ = messages_.text().size();
        MDL_Select(0);
        char tmpl[] = "/tmp/kelor-lst-XXXXXX";
        int  fd = mkstemp(tmpl);
        close(fd);
        print_path_ = tmpl;
        PRT_Open(print_path_.c_str());
        PRT_Enable();
        FIL_Add_Named("prog.abs", FIL_SUB_OUTPUT);
        MOD_Initialize_Control_L(FIL_Output_File());
        MOD_Add("MAIN", MOD_TYPE_OUTPUT);
    }
    void TearDown() override {
        if (PRT_Is_Open()) PRT_Close();
        unlink(print_path_.c_str());
        IOM_Delete(":WORK:");
        for (MOD_Seg_Rec* s : segments_) MEM_Free(s);
        segments_.clear();
        Start_Tables();
        SYS_Set_Message_Stream(nullptr);
    }

    // Everything printed so far (the print file is closed for that); each page header shows as
    // the line "<page>".
    std::string Written() {
        PRT_Close();
        FILE*       f = fopen(print_path_.c_str(), "rb");
        std::string out;
        for (int c = getc(f); c != EOF; c = getc(f)) out += static_cast<char>(c);
        fclose(f);
        const std::string header = "\f" + std::string(120, ' ') + "\n\n";
        for (size_t at = out.find(header); at != std::string::npos; at = out.find(header, at))
            out.replace(at, header.size(), "<page>\n");
        return out;
    }
    std::string Messages() const { return messages_.text().substr(messages_start_); }  // since SetUp

    IDN_Nd* Add_File(const char* name, uint8_t sub_type = FIL_SUB_PLAIN) {
        FIL_Add_Input(name, sub_type);
        return FIL_Get_Current();
    }
    // The new module is current and takes the symbols added next.
    IDN_Nd* Add_Module(IDN_Nd* file, const char* name) {
        MOD_Initialize_Control_L(file);
        MOD_Add(name, MOD_TYPE_MODULE);
        MOD_Set_Status(MOD_STATUS_INCLUDED);
        SYM_Set_Lists(MOD_Get_Pub_List(), MOD_Get_Ext_List());
        return MOD_Get_Current();
    }
    // A segment record of that module's, appended to the allocation order.
    MOD_Seg_Rec* Add_Segment(IDN_Nd* module, uint8_t seg_id, uint32_t base, uint32_t size, uint8_t align = 0,
                             uint8_t state = 1) {
        MOD_Seg_Rec* s = MEM_New<MOD_Seg_Rec>();
        *s = MOD_Seg_Rec{seg_id, base, size, state, align, module};
        segments_.push_back(s);
        ALC_Append_Seg(s);
        return s;
    }
    IDN_Nd* Add_Public(const char* name, uint8_t seg_id, uint16_t type_index, uint32_t value) {
        SYM_Add(name, SYM_LIST_PUB);
        SYM_Set_Pub_Info(seg_id, type_index, value);
        return SYM_Get_Current();
    }
    IDN_Nd* Add_External(const char* name, uint8_t seg_id, uint16_t type_index) {
        SYM_Add(name, SYM_LIST_EXT);
        SYM_Set_Ext_Info(seg_id, type_index);
        return SYM_Get_Current();
    }

    std::string               print_path_;
    std::vector<MOD_Seg_Rec*> segments_;
    Captured_Stream           messages_;
    size_t                    messages_start_ = 0;
};
