// Unit tests of the processor models: the tables, lookup and selection, the conclusion of the
// near/far settings, the legal segment types and the library subdirectories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invocation/inv.h"
#include "locate/mdl.h"
#include "tables_fixture.h"
#include "test_support.h"

namespace {
// Drives the processor model tables the way a command line does: MDL_Lookup turns a name into a
// pending id, MDL_Select makes that id the current model and writes its near/far settings into the
// shared invocation settings, and MDL_Conclude settles what is still open after the other
// controls. The tests read the outcome through the far flags, library suffix and subdirectories,
// code segment type and messages. All this state is global, so SetUp rebuilds the tables before
// each test, and loops over several models reset it themselves. Where a test selects twice without
// a reset, the carried-over state is what it examines.
class MdlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_Tables();
    }

    // A failed ASSERT leaves just this helper, not the test that called it, so after an unknown
    // name the test goes on with the model selected before.
    void Select(const char* name) {
        ASSERT_TRUE(MDL_Lookup(name)) << name;
        MDL_Select(MDL_Pending_Id());
    }

    // Copies the names into strings, so a list stays comparable after a later selection replaces
    // the model's own.
    std::vector<std::string> Subdirs() {
        std::vector<std::string> dirs;
        for (int k = 0; k < MDL_Lib_Subdir_Count(); ++k) dirs.push_back(MDL_Lib_Subdir(k));
        return dirs;
    }
};

using Strings = std::vector<std::string>;

// The count adds up from the layout: 5 single rows, three families of 7 (rows 5 to 25), 17 single
// rows (26 to 42) and six more families of 7 (43 to 84) make 85. An index one past the end gives
// null, not a fault.
TEST_F(MdlTest, TableHoldsTheRowsInTheirOrder) {
    ASSERT_EQ(MDL_Row_Count(), 85);
    const Strings head = {"61", "90", "BH", "196", "CA", "CB", "CB-C", "CB-E", "CB-CF", "CB-EF", "CB-CNF", "CB-ENF", "EA"};
    for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(MDL_Row(static_cast<int>(k))->name, head[k]);
    EXPECT_STREQ(MDL_Row(26)->name, "JQ");   // after the three families CB, EA, EC
    EXPECT_STREQ(MDL_Row(43)->name, "NP");   // after the 17 single rows JQ .. MH
    EXPECT_STREQ(MDL_Row(84)->name, "296SA-ENF");
    EXPECT_EQ(MDL_Row(85), nullptr);
}

// A setting is 0 for open, 1 for near and 2 for far. Within a family the ids run on from the plain
// model, as with NU at 70 to NU-ENF at 76. C or E in the suffix decides the code, F makes data and
// constants far, and NF makes just the constants far.
TEST_F(MdlTest, FamilyRowsCarryIdsAndSettings) {
    struct Case {
        const char* name;
        uint16_t    id;
        uint8_t     code, data, constants;
    };
    const Case cases[] = {
        {"NU", 70, 0, 0, 0},     {"NU-C", 71, 1, 1, 1},   {"NU-E", 72, 2, 1, 1},   {"NU-CF", 73, 1, 2, 2},
        {"NU-EF", 74, 2, 2, 2},  {"NU-CNF", 75, 1, 1, 2}, {"NU-ENF", 76, 2, 1, 2}, {"EC-EF", 104, 2, 2, 2},
        {"296SA-C", 91, 1, 1, 1}, {"CA", 10, 1, 1, 1},    {"MH", 42, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MDL_Model_Row* row = nullptr;
        // Searches the rows directly instead of through MDL_Lookup, so the table is checked on its
        // own and the pending id is left alone.
        for (int k = 0; k < MDL_Row_Count() && row == nullptr; ++k)
            if (std::string(MDL_Row(k)->name) == c.name) row = MDL_Row(k);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, c.id);
        EXPECT_EQ(row->code_setting, c.code);
        EXPECT_EQ(row->data_setting, c.data);
        EXPECT_EQ(row->const_setting, c.constants);
    }
}

// Names match as a whole: "N" is the beginning of several models and still fails. A miss returns
// false and leaves the last good id, so a caller has to check the result before selecting.
TEST_F(MdlTest, LookupIgnoresCaseAndKeepsThePendingIdOnAMiss) {
    EXPECT_EQ(MDL_Pending_Id(), 30);
    EXPECT_TRUE(MDL_Lookup("np-cf"));
    EXPECT_EQ(MDL_Pending_Id(), 53);
    EXPECT_FALSE(MDL_Lookup("NP-X"));
    EXPECT_FALSE(MDL_Lookup("N"));
    EXPECT_FALSE(MDL_Lookup(""));
    EXPECT_EQ(MDL_Pending_Id(), 53);
}

// The reset before each name matters: without it the second and third names could pass on state
// left by the first.
TEST_F(MdlTest, KbAnd196SelectTheSameState) {
    for (const char* name : {"kb", "KB", "196"}) {
        SCOPED_TRACE(name);
        MDL_Initialize();
        Select(name);
        EXPECT_EQ(MDL_Model_Id(), 30);
        EXPECT_FALSE(MDL_Is_24_Bit());
        EXPECT_STREQ(MDL_File_Name(), "kb_sfrs.obj");
        EXPECT_EQ(Subdirs(), (Strings{"kb", "bh"}));
        EXPECT_EQ(INV_Settings().code_setting, 1);
        EXPECT_EQ(INV_Settings().data_setting, 1);
        EXPECT_EQ(INV_Settings().const_setting, 1);
    }
}

// Before any selection there is no file name. Id 0 is taken as 30, the same model that is pending
// at the start.
TEST_F(MdlTest, IdZeroMeansKb) {
    EXPECT_EQ(MDL_File_Name(), nullptr);
    MDL_Select(0);
    EXPECT_EQ(MDL_Model_Id(), 30);
    EXPECT_STREQ(MDL_File_Name(), "kb_sfrs.obj");
}

// 296-CF and SA-CF have the same id, 93. Selection works from the id and not from the name, so
// both end with the SA family's file and directories.
TEST_F(MdlTest, SharedIdsSelectTheFirstFamily) {
    Select("296-CF");
    EXPECT_EQ(MDL_Model_Id(), 93);
    EXPECT_EQ(Subdirs(), (Strings{"sa_cf", "np_cf", "nt_cf"}));
    EXPECT_STREQ(MDL_File_Name(), "sa_sfrs.obj");
    // Taken before MDL_Initialize, because the flags are global and the second selection
    // overwrites them.
    std::vector<bool> flags = {MDL_Is_24_Bit(), MDL_Far_Code(), MDL_Far_Data(), MDL_Far_Const(), MDL_NP_Family()};
    MDL_Initialize();
    Select("SA-CF");
    EXPECT_EQ(MDL_Model_Id(), 93);
    EXPECT_EQ(Subdirs(), (Strings{"sa_cf", "np_cf", "nt_cf"}));
    EXPECT_EQ(flags, (std::vector<bool>{MDL_Is_24_Bit(), MDL_Far_Code(), MDL_Far_Data(), MDL_Far_Const(), MDL_NP_Family()}));
}

// The model's own directory comes first and its ancestors follow, nearest first. The near/far
// suffix is carried along the whole chain: SA-ENF looks in sa_enf, np_enf and nt_enf.
TEST_F(MdlTest, SubdirectoriesFollowTheAncestry) {
    struct Case {
        const char* model;
        Strings     dirs;
    };
    const Case cases[] = {
        {"KD", {"kd", "kc", "kb", "bh"}},
        {"NP-CF", {"np_cf", "nt_cf"}},
        {"SA-ENF", {"sa_enf", "np_enf", "nt_enf"}},
        {"EC-E", {"ec_e", "ea_e", "nt_e"}},
        {"LB", {"lb", "kr", "kb", "bh"}},
        {"61", {"61"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        MDL_Initialize();
        Select(c.model);
        EXPECT_EQ(Subdirs(), c.dirs);
    }
}

// Library ancestry does not make a model a family member: SA-ENF searches np_enf, but SA is not of
// the NP family.
TEST_F(MdlTest, FamilyFlagsByIdRange) {
    struct Case {
        const char* model;
        bool        np, nu;
    };
    const Case cases[] = {{"NP", true, false}, {"NP-ENF", true, false}, {"NU-C", false, true},
                          {"SA", false, false}, {"NT", false, false}, {"KB", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        MDL_Initialize();
        Select(c.model);
        EXPECT_EQ(MDL_NP_Family(), c.np);
        EXPECT_EQ(MDL_NU_Family(), c.nu);
    }
}

// An open setting (0) leaves the far flag as the earlier selection made it.
TEST_F(MdlTest, OpenSettingsKeepTheFarFlags) {
    Select("NT-EF");
    EXPECT_TRUE(MDL_Far_Code());
    // Selected on top of NT-EF without a reset. NT leaves its settings at 0, so the far flags of
    // NT-EF show through, and the suffix follows the flags and not the model's name.
    Select("NT");
    EXPECT_EQ(INV_Settings().code_setting, 0);
    EXPECT_TRUE(MDL_Far_Code());
    EXPECT_TRUE(MDL_Far_Data());
    EXPECT_TRUE(MDL_Far_Const());
    EXPECT_STREQ(MDL_Lib_Suffix(), "_ef");
    // Near is an explicit 1 and not open, so this selection does clear the far flag.
    Select("NT-C");
    EXPECT_FALSE(MDL_Far_Code());
    EXPECT_STREQ(MDL_Lib_Suffix(), "_c");
}

// Each string has one character per segment type, 0 to 31. The code types exclude each other: type
// 0 is allowed in the 16-bit model alone, type 10 but not 8 with near code, and type 8 but not 10
// with far code. These are the same three numbers MDL_Code_Seg_Type gives after a conclusion.
TEST_F(MdlTest, SegmentTypesAllowedByModel) {
    std::string allowed_16, allowed_near, allowed_far;
    auto        row = [](std::string* out) {
        for (int t = 0; t < 32; ++t) *out += MDL_Segment_Type_Allowed(t) ? '1' : '.';
    };
    Select("KB");
    row(&allowed_16);
    EXPECT_TRUE(MDL_Segment_Type_Allowed(32 + 7));  // taken modulo 32
    EXPECT_FALSE(MDL_Segment_Type_Allowed(32 + 9));
    Select("NT-C");
    row(&allowed_near);
    Select("NT-E");
    row(&allowed_far);
    //                       0         1         2         3
    //                       01234567890123456789012345678901
    // FARDATA (19) and FARCONST (25 to 29) have no place in a 16-bit model: allocation places
    // them only in 24-bit ones
    EXPECT_EQ(allowed_16,   "11111111...11.1.111.11111.....1.");
    EXPECT_EQ(allowed_near, ".1111111.11111111111111111111111");
    EXPECT_EQ(allowed_far,  ".111111111.111111111111111111111");
}

// Marking a control as given and storing its setting are separate steps in the invocation state,
// so a case has to state both: INV_ID_FARDATA in given goes with 2 in data.
struct Conclude_Case {
    const char*      model;
    std::vector<int> given;     // controls given
    uint8_t          code, data, constants;  // settings the near/far controls left (0: untouched)
    bool             code2high_before;
    // results
    bool        far_code, far_data, far_const;
    const char* suffix;
    int         code_seg_type;
    bool        code2high;
};

// With 24-bit near code, CODE2HIGH is switched on unless its control was given, in which case the
// value present stands. Far code or a 16-bit model switches it off, even when it was on before.
// Constants left open follow data, so FARDATA alone gives "_cf", while an added NEARCONST gives
// "_cfn".
TEST_F(MdlTest, ConclusionSettlesNearFarAndCode2high) {
    const Conclude_Case cases[] = {
        {"NT", {}, 0, 0, 0, false, false, false, false, "_c", 10, true},
        {"NT", {INV_ID_CODE2HIGH}, 0, 0, 0, false, false, false, false, "_c", 10, false},
        {"NT", {INV_ID_FARDATA}, 0, 2, 0, true, false, true, true, "_cf", 10, true},
        {"NT", {INV_ID_FARDATA, INV_ID_NEARCONST}, 0, 2, 1, true, false, true, false, "_cfn", 10, true},
        {"NT", {INV_ID_FARCONST}, 0, 0, 2, true, false, false, true, "_cnf", 10, true},
        {"NT", {INV_ID_FARCODE}, 2, 0, 0, false, true, false, false, "_e", 8, false},
        {"NT-E", {}, 0, 0, 0, false, true, false, false, "_e", 8, false},
        {"NT-CNF", {}, 0, 0, 0, false, false, false, true, "_cnf", 10, true},
        {"KB", {}, 0, 0, 0, true, false, false, false, "", 0, false},
    };
    for (const Conclude_Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " given " + std::to_string(c.given.size()));
        // Given marks and far flags would otherwise carry over into the next case.
        Start_Tables();
        Select(c.model);
        INV_Settings_Rec& s = INV_Settings_Edit();
        // A 0 in the case leaves the setting the model brought, such as the far constants of
        // NT-CNF.
        if (c.code != 0) s.code_setting = c.code;
        if (c.data != 0) s.data_setting = c.data;
        if (c.constants != 0) s.const_setting = c.constants;
        s.CODE2HIGH = c.code2high_before;
        for (int id : c.given) INV_Set_Given(id);
        std::string text = Message_Text([] { MDL_Conclude(); });
        // No case may print anything. The KB row has CODE2HIGH on without the control being given,
        // so it is dropped silently.
        EXPECT_EQ(text, "");
        MDL_Build_Lib_Subdirs();
        EXPECT_EQ(MDL_Far_Code(), c.far_code);
        EXPECT_EQ(MDL_Far_Data(), c.far_data);
        EXPECT_EQ(MDL_Far_Const(), c.far_const);
        EXPECT_STREQ(MDL_Lib_Suffix(), c.suffix);
        EXPECT_EQ(MDL_Code_Seg_Type(), c.code_seg_type);
        EXPECT_EQ(INV_Settings().CODE2HIGH, c.code2high);
    }
}

TEST_F(MdlTest, OpenConstantsFollowData) {
    Select("NT");
    INV_Settings_Edit().data_setting = 2;
    INV_Set_Given(INV_ID_FARDATA);
    MDL_Conclude();
    EXPECT_EQ(INV_Settings().const_setting, 2);
    // The list has to be rebuilt after the conclusion, since far data and constants turn the
    // directory into nt_cf.
    MDL_Build_Lib_Subdirs();
    EXPECT_EQ(Subdirs(), (Strings{"nt_cf"}));
}

// A MODEL control after FARCODE replaces the setting the control made.
TEST_F(MdlTest, ModelAfterFarcodeEndsNear) {
    // Stands for FARCODE seen before MODEL. Selecting NT-C overwrites the 2 with 1; the given mark
    // stays, but the conclusion goes by the setting.
    INV_Settings_Edit().code_setting = 2;
    INV_Set_Given(INV_ID_FARCODE);
    Select("NT-C");
    MDL_Conclude();
    EXPECT_FALSE(MDL_Far_Code());
    EXPECT_EQ(MDL_Code_Seg_Type(), 10);
}

// Compare the KB row of the conclusion test: the value is dropped there without a word, while here
// the control was given and the warning tells that it has no effect.
TEST_F(MdlTest, Code2highWithA16BitModelIsWarnedAndOff) {
    Select("KC");
    INV_Set_Given(INV_ID_CODE2HIGH);
    INV_Settings_Edit().CODE2HIGH = true;
    std::string text = Message_Text([] { MDL_Conclude(); });
    EXPECT_EQ(text, "WARNING 28: CODE2HIGH control is disabled for 16-bit models\n");
    EXPECT_FALSE(INV_Settings().CODE2HIGH);
    EXPECT_EQ(MDL_Code_Seg_Type(), 0);
}

// The pairs are checked with code first: the fourth case marks the constants before the code, and
// still nearcode/farcode is reported. A 16-bit model has no near and far, so there a single
// control of a pair is enough to end the run.
TEST_F(MdlTest, ConflictingNearFarControlsAreFatal) {
    struct Case {
        const char*      model;
        std::vector<int> given;
        const char*      text;
    };
    const Case cases[] = {
        {"NT", {INV_ID_NEARCODE, INV_ID_FARCODE}, "nearcode/farcode"},
        {"NT", {INV_ID_NEARDATA, INV_ID_FARDATA}, "neardata/fardata"},
        {"NT", {INV_ID_NEARCONST, INV_ID_FARCONST}, "nearconst/farconst"},
        {"NT", {INV_ID_NEARCONST, INV_ID_FARCONST, INV_ID_NEARCODE, INV_ID_FARCODE}, "nearcode/farcode"},
        {"KC", {INV_ID_NEARDATA}, "neardata/fardata"},
        {"KB", {INV_ID_FARCODE}, "nearcode/farcode"},
        {"KB", {INV_ID_NEARCONST}, "nearconst/farconst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Start_Tables();
        Select(c.model);
        for (int id : c.given) INV_Set_Given(id);
        std::string text = Fatal_Text([] { MDL_Conclude(); });
        EXPECT_EQ(text, std::string("\n\nFATAL KELOR ERROR 261: Control invalid in current context: ") + c.text + ".\n");
    }
}

// An id without a row can come just from the program itself, unlike a mistyped name, which
// MDL_Lookup refuses. Id 0 is the exception, read as KB.
TEST_F(MdlTest, UnknownIdIsAnInternalError) {
    std::string text = Fatal_Text([] { MDL_Select(5); });
    EXPECT_TRUE(Is_Internal_Error(text, "mdl", "MDL_Select")) << text;
}
}  // namespace
