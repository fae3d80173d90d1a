// idn.h: every name the link works with (files, modules, symbols, the output module name) is one
// node of one chained hash table; the node's data is its kind's record (FIL_Nd, MOD_Nd, SYM_Nd),
// which the kind's own module gives it right after IDN_Add made the node. Lookups compare names
// exactly: case folding is the callers' business.
#pragma once
#include <cstddef>
#include <cstdint>

enum IDN_Kind : uint8_t { IDN_FILE = 0, IDN_MODULE = 1, IDN_SYMBOL = 2, IDN_OUTPUT_MODULE = 3 };

struct IDN_Nd {
    IDN_Nd*  next;  // next node of the same chain (first field: a node is also a link)
    uint8_t  kind;
    uint32_t ref;   // the node's 32-bit reference (never 0): IDN_Node(ref) is the node
    char*    name;  // heap copy
    void*    data;  // the kind's record
};

constexpr int IDN_CHAINS = 521;

// A name as the table keys it. The names of object records hold at most IDN_NAME_MAX characters
// (as many as their readers take); module names are always upper case, symbol names are unless
// CASE is on (SYM_Fold).
constexpr int IDN_NAME_MAX = 40;
struct IDN_Name {
    char text[IDN_NAME_MAX + 1];
};
IDN_Name IDN_Upper(const char* name);

void     IDN_Initialize();                          // all chains empty, force-new clear
bool     IDN_Lookup(const char* name, uint8_t kind);  // true: found, IDN_Current() is the node
bool     IDN_Add(const char* name, uint8_t kind);     // true: existed already; false: new node made
// As IDN_Add; a new node gets record_size zeroed bytes right behind it as its data, so that a
// lookup finds the node and its kind's record in one stretch of memory.
bool     IDN_Add_Record(const char* name, uint8_t kind, size_t record_size);
IDN_Nd*  IDN_Current();
IDN_Nd*  IDN_Node(uint32_t ref);                    // the node of a reference; null for 0
// A lookup of a big link waits for memory twice, for the index slot and for the node. Asking for
// a name's slot early, then (once the slot has arrived) for its node, lets that waiting overlap
// with other work; nothing is looked up or changed.
constexpr size_t IDN_NODE_SPAN = 96;  // bytes from a node that cover it, a symbol's record and a short name
uint32_t IDN_Prefetch_Slot(const char* name, uint8_t kind);  // returns the name's hash
void     IDN_Prefetch_Node(uint32_t hash);
// The same for a run of lookups, such as the entries of a symbol record: while entry number
// `entry` of the run (0 the first) is worked on, the slot of the name a few entries on and the
// node of a nearer one (whose slot was asked for a few entries ago) are asked for. name_ahead
// gives the name of the entry that many ahead, as it will be looked up; false when the run has
// no such entry.
using IDN_Name_Ahead = bool (*)(int ahead, IDN_Name* name);
void     IDN_Look_Ahead(int entry, uint8_t kind, IDN_Name_Ahead name_ahead);
void     IDN_Force_New(bool flag);                  // next lookups fail: IDN_Add makes a second node
int      IDN_Chain(const char* name);               // the chain number of a name
void     IDN_Number_All();                          // numbering for the cross-reference
uint32_t IDN_Number();                              // of the node the last lookup stopped at
IDN_Nd*  IDN_Numbered(uint32_t number);             // the node with that number
uint32_t IDN_Count();                               // nodes numbered
