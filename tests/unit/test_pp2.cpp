// Unit tests of the intermodule cross-reference listing: the records read back from the work file
// (written here byte by byte as pass 2 lays them out), their order, the listing's columns, marks
// and module lists, and the work file's end.
#include <string>
#include <vector>

#include "listing_support.h"

namespace {
struct Ref {
    const char* symbol;
    const char* module;
    bool        defining;
};

class Cross_Reference : public Listing_Test {
protected:
    void SetUp() override {
        Listing_Test::SetUp();
        INV_Settings_Edit().IXREF = true;
        file_ = Add_File("PROG.OBJ");
    }
    // Every identifier exists by now: number them, as pass 2 does before it writes records.
    void Write_Work_File(const std::vector<Ref>& refs) {
        IDN_Number_All();
        std::vector<uint8_t> bytes;
        for (const Ref& r : refs) {
            uint32_t symbol = Number_Of(r.symbol, IDN_SYMBOL);
            uint32_t module = Number_Of(r.module, IDN_MODULE);
            Append_Record(&bytes, symbol, module, r.defining);
        }
        Write_Bytes(bytes);
    }
    static uint32_t Number_Of(const char* name, uint8_t kind) {
        EXPECT_TRUE(IDN_Lookup(name, kind)) << name;
        return IDN_Number();
    }
    // The record layout: symbol number in the words at 0 (low) and 2 (high); module number bits
    // 0-14 and the defining flag in the word at 8, bits 15-30 in the word at 10.
    static void Append_Record(std::vector<uint8_t>* bytes, uint32_t symbol, uint32_t module, bool defining) {
        uint16_t words[6] = {static_cast<uint16_t>(symbol),
                             static_cast<uint16_t>(symbol >> 16),
                             0,
                             0,
                             static_cast<uint16_t>((module & 0x7FFF) | (defining ? 0x8000 : 0)),
                             static_cast<uint16_t>(module >> 15)};
        for (uint16_t w : words) {
            bytes->push_back(static_cast<uint8_t>(w));
            bytes->push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    static void Write_Bytes(const std::vector<uint8_t>& bytes) {
        FILE* work = IOM_Open_Write_Bin(":WORK:");
        if (!bytes.empty()) IOM_Write_Block(work, bytes.data(), bytes.size());
        IOM_Close(work);
    }
    void List(size_t count) { PP2_List_Work_File(static_cast<uint32_t>(count)); }

    IDN_Nd* file_ = nullptr;
};

const std::string listing_heading =
    "<page>\n"
    "INTERMODULE CROSS-REFERENCE LISTING:\n"
    "\n"
    "NAME                                     ATTRIBUTES          MODULES\n"
    "----                                     ----------          -------\n"
    "\n";

// A name with dot leaders on the even columns up to column 39.
std::string Led(const std::string& name) {
    std::string out = name;
    for (int column = static_cast<int>(name.size()); column < 40; ++column) out += column % 2 == 1 ? ' ' : '.';
    return out;
}
}  // namespace

// The references of a name come after its definitions, each group in module name order.
TEST_F(Cross_Reference, DefinersFirstThenReferrersWithUnresolvedMarked) {
    Add_Module(file_, "MAIN");
    Add_Public("COUNT", 0x01, 2, 0x40);
    Add_External("PUTCH", 0x00, 4);
    Add_Module(file_, "UTIL");
    Add_Module(file_, "IO");
    std::vector<Ref> refs = {
        {"COUNT", "MAIN", true}, {"COUNT", "UTIL", false}, {"COUNT", "IO", false}, {"PUTCH", "MAIN", false}};
    Write_Work_File(refs);
    List(refs.size());
    EXPECT_EQ(Written(), listing_heading +
                             "COUNT . . . . . . . . . . . . . . . . .  DATA    WORD      ; MAIN IO UTIL\n"
                             "PUTCH . . . . . . . . . . . . . . . . .  CODE    ENTRY     ; ** UNRESOLVED ** MAIN\n");
    EXPECT_FALSE(IOM_Exists(":WORK:"));
}

TEST_F(Cross_Reference, NamesSortWithUnderscoreFirstAndSignedCharacters) {
    Add_Module(file_, "MAIN");
    const char* names[] = {"B", "ABC", "a", "_Z", "AB", "\xC4X", "A_"};
    std::vector<Ref> refs;
    for (const char* n : names) {
        Add_Public(n, 0x01, 1, 0x100);
        refs.push_back({n, "MAIN", true});
    }
    Write_Work_File(refs);
    List(refs.size());
    std::string expected = listing_heading;
    for (const char* n : {"_Z", "\xC4X", "A_", "AB", "ABC", "B", "a"}) expected += Led(n) + " DATA    BYTE      ; MAIN\n";
    EXPECT_EQ(Written(), expected);
}

// A name defined twice (pass 1 reported it) shows both definers before the referrers.
TEST_F(Cross_Reference, DuplicateDefinersComeFirstInModuleOrder) {
    Add_Module(file_, "ZED");
    Add_Public("DUP", 0x01, 2, 0x40);
    Add_Module(file_, "ALPHA");
    Add_Module(file_, "MID");
    Add_Module(file_, "BETA");
    std::vector<Ref> refs = {
        {"DUP", "MID", false}, {"DUP", "ZED", true}, {"DUP", "BETA", false}, {"DUP", "ALPHA", true}};
    Write_Work_File(refs);
    List(refs.size());
    EXPECT_EQ(Written(), listing_heading + Led("DUP") + " DATA    WORD      ; ALPHA ZED BETA MID\n");
}

// ?WSR is never defined by a module: pass 2 supplies its value, so it is not marked.
TEST_F(Cross_Reference, WsrIsNotMarkedUnresolved) {
    Add_Module(file_, "MAIN");
    Add_External("?WSR", 0x06, 0);
    Add_External("MISSING", 0x00, 4);
    std::vector<Ref> refs = {{"?WSR", "MAIN", false}, {"MISSING", "MAIN", false}};
    Write_Work_File(refs);
    List(refs.size());
    EXPECT_EQ(Written(), listing_heading + Led("?WSR") + " NULL    NULL      ; MAIN\n" + Led("MISSING") +
                             " CODE    ENTRY     ; ** UNRESOLVED ** MAIN\n");
}

TEST_F(Cross_Reference, ALongNameIsCutWithAMark) {
    const std::string name = std::string(39, 'N') + "CUTOFF";  // 45 characters
    Add_Module(file_, "MAIN");
    Add_Public(name.c_str(), 0x01, 2, 0x40);
    std::vector<Ref> refs = {{name.c_str(), "MAIN", true}};
    Write_Work_File(refs);
    List(refs.size());
    EXPECT_EQ(Written(), listing_heading + std::string(39, 'N') + "! DATA    WORD      ; MAIN\n");
}

// The module list goes on from column 61; a name cut at the margin continues after a "-".
TEST_F(Cross_Reference, LongModuleListsContinueAtTheModulesColumn) {
    Add_Module(file_, "M0");
    Add_Public("S", 0x01, 2, 0x40);
    std::vector<std::string> names;
    for (int k = 1; k <= 8; ++k) names.push_back("REFERRING_MODULE_0" + std::to_string(k));
    for (const std::string& n : names) Add_Module(file_, n.c_str());
    std::vector<Ref> refs = {{"S", "M0", true}};
    for (const std::string& n : names) refs.push_back({"S", n.c_str(), false});
    Write_Work_File(refs);
    List(refs.size());
    EXPECT_EQ(Written(), listing_heading + Led("S") +
                             " DATA    WORD      ; M0 REFERRING_MODULE_01 REFERRING_MODULE_02 REFERRING_MODULE\n" +
                             std::string(61, ' ') + "-_03 REFERRING_MODULE_04 REFERRING_MODULE_05 REFERRING_MODU\n" +
                             std::string(61, ' ') + "-LE_06 REFERRING_MODULE_07 REFERRING_MODULE_08\n");
}

TEST_F(Cross_Reference, NoRecordsGivesNone) {
    Write_Work_File({});
    PP2_Ixref_Listing();  // pass 2 wrote nothing
    EXPECT_EQ(Written(), "<page>\nINTERMODULE CROSS-REFERENCE LISTING:\n   <none>\n");
    EXPECT_FALSE(IOM_Exists(":WORK:"));
}

TEST_F(Cross_Reference, WithoutIxrefNothingHappens) {
    INV_Settings_Edit().IXREF = false;
    Add_Module(file_, "MAIN");
    Add_Public("COUNT", 0x01, 2, 0x40);
    Write_Work_File({{"COUNT", "MAIN", true}});
    PP2_Ixref_Listing();
    EXPECT_EQ(Written(), "");
    EXPECT_TRUE(IOM_Exists(":WORK:"));
}

// A record naming no identifier is an internal error; the work file is gone by then.
TEST_F(Cross_Reference, ABrokenRecordEndsTheRunAfterTheWorkFileIsGone) {
    Add_Module(file_, "MAIN");
    IDN_Number_All();
    std::vector<uint8_t> bytes;
    Append_Record(&bytes, 999999, Number_Of("MAIN", IDN_MODULE), true);
    Write_Bytes(bytes);
    EXPECT_THROW(List(1), SYS_Exit_Request);
    EXPECT_NE(Messages().find("Internal error, please report: pp2, "), std::string::npos) << Messages();
    EXPECT_FALSE(IOM_Exists(":WORK:"));
}

// Identifier numbers are not cut to 16 bits: with more than 65,535 identifiers the records still
// name the right symbol and module. Numbers follow the hash chains, so the fillers are names of
// the low chains and the real module and symbol come after all of them: both get numbers above
// 0x18000, which need bit 15 of the module number and more than 16 bits.
TEST_F(Cross_Reference, IdentifierNumbersBeyondSixteenBits) {
    const int last_filler_chain = 199;
    int       fillers = 0;
    for (int k = 0; fillers < 0x18010; ++k) {
        std::string name = UTL_Sprintf("F%d", k);
        if (IDN_Chain(name.c_str()) > last_filler_chain) continue;
        IDN_Add(name.c_str(), IDN_SYMBOL);
        ++fillers;
    }
    std::string module = "MOD", symbol = "SYM";
    while (IDN_Chain(module.c_str()) <= last_filler_chain) module += "M";
    while (IDN_Chain(symbol.c_str()) <= last_filler_chain) symbol += "S";
    Add_Module(file_, module.c_str());
    Add_Public(symbol.c_str(), 0x01, 2, 0x40);
    IDN_Number_All();
    ASSERT_GE(Number_Of(module.c_str(), IDN_MODULE), 0x18000u);
    ASSERT_GE(Number_Of(symbol.c_str(), IDN_SYMBOL), 0x18000u);
    Write_Work_File({{symbol.c_str(), module.c_str(), true}});
    List(1);
    EXPECT_EQ(Written(), listing_heading + Led(symbol) + " DATA    WORD      ; " + module + "\n");
}

TEST_F(Cross_Reference, RecordLayoutOfPassTwo) {
    uint8_t record[PS2_IXREF_REC_SIZE];
    PS2_Pack_Ixref(record, 0x00012345, 0x0001ABCD, true);
    const uint8_t expected[PS2_IXREF_REC_SIZE] = {0x45, 0x23, 0x01, 0x00, 0, 0, 0, 0, 0xCD, 0xAB, 0x03, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(record, record + 12), std::vector<uint8_t>(expected, expected + 12));
    uint32_t symbol = 0, module = 0;
    bool     defining = false;
    PS2_Pack_Ixref(record, 0xFFFF, 0x7FFFFFFF, false);
    PS2_Unpack_Ixref(record, &symbol, &module, &defining);
    EXPECT_EQ(symbol, 0xFFFFu);
    EXPECT_EQ(module, 0x7FFFFFFFu);
    EXPECT_FALSE(defining);
}
