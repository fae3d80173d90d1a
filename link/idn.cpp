// idn.cpp: the chains are kept exactly as the numbering needs them (new names at the end of their
// chain, force-new names at its head); lookups go through an index of (kind, name) to the first
// matching node in chain order, which is always the newest node of that name. Every name of every
// input module becomes a node, and a lookup of a big link mostly misses the caches, so the index
// is an open-addressed table of 8-byte slots (the hash and a 32-bit reference of the node) and
// nodes come from chunks, each with its kind's record (when asked for) and its name right behind
// it: one lookup then touches the slot and one stretch of memory.
#include "link/idn.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "support/mem.h"
#include "support/sys.h"
#include "support/utl.h"

namespace {
// Chunks and a big index are whole large pages: the lookups reach them in no order at all.
constexpr size_t CHUNK_BYTES = MEM_LARGE_PAGE;
constexpr size_t FIRST_SLOTS = 1024;  // a power of two; the table doubles at half full
constexpr size_t UNIT = alignof(IDN_Nd);
// A node reference: the chunk number above these bits, the offset in units below; 0 is no node.
constexpr int    OFFSET_BITS = 18;
static_assert(CHUNK_BYTES / UNIT <= (size_t{1} << OFFSET_BITS), "an offset fits its bits");

struct Index_Slot {
    uint32_t hash;
    uint32_t ref;  // 0: free
};

// Entries ahead in a run of lookups whose index slot (SLOT_AHEAD) and node (NODE_AHEAD) are
// asked for early: a slot must have arrived before its node can be asked for.
constexpr int SLOT_AHEAD = 4;
constexpr int NODE_AHEAD = 2;
constexpr int AHEAD_RING = 8;
static_assert(NODE_AHEAD < SLOT_AHEAD && SLOT_AHEAD < AHEAD_RING, "the ring holds the entries ahead");

struct IDN_State {
    IDN_Nd*  heads[IDN_CHAINS] = {};
    IDN_Nd*  tails[IDN_CHAINS] = {};   // last node of each chain: appending stays cheap
    IDN_Nd*  current = nullptr;
    IDN_Nd** insert_link = nullptr;   // where a failed lookup would insert
    int      last_chain = 0;
    bool     force_new = false;
    Index_Slot*                                 slots = nullptr;  // none until the first node
    size_t                                      slot_count = 0;   // a power of two
    size_t                                      used = 0;
    std::vector<char*>                          chunks;
    size_t                                      chunk_left = 0;
    char*                                       chunk_next = nullptr;
    std::vector<uint32_t>                       counts;  // chain c starts at counts[c]
    std::vector<IDN_Nd*>                        numbered;
    std::unordered_map<const IDN_Nd*, uint32_t> number_of;
    uint32_t lengths[IDN_CHAINS] = {};  // nodes per chain
    // Where the last lookup stopped: at its node, or (a miss) at the end of its chain.
    IDN_Nd*  stopped_at = nullptr;
    uint32_t stopped_position = 0;
    // The last lookup's name and hash: adding the node it missed does not hash again.
    uint32_t last_hash = 0;
    // the look-ahead of a run of lookups: the hashes of the names of the entries ahead, by entry
    // number modulo AHEAD_RING
    uint32_t ahead_hash[AHEAD_RING] = {};
    bool     ahead_known[AHEAD_RING] = {};
};
IDN_State idn;

IDN_Nd* Node_Of(uint32_t ref) {
    uint32_t r = ref - 1;
    return reinterpret_cast<IDN_Nd*>(idn.chunks[r >> OFFSET_BITS] + size_t{r & ((1u << OFFSET_BITS) - 1)} * UNIT);
}

// The chain number (the numbering's own hash, kept as it is) and FNV-1a over the kind and the
// name's bytes, in one walk over the name.
int Hash_Name(const char* name, uint8_t kind, uint32_t* hash) {
    uint16_t x = 0, c16 = 0;
    uint32_t h = (2166136261u ^ kind) * 16777619u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        h = (h ^ *p) * 16777619u;
        x = static_cast<uint16_t>(x ^ static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(*p))));
        c16 = static_cast<uint16_t>(x + 2 * c16);
    }
    *hash = h;
    return (c16 % IDN_CHAINS) & 0xFF;
}

// The slot of the node of that kind and name, or the free slot where it belongs.
size_t Find_Slot(const char* name, uint8_t kind, uint32_t hash) {
    size_t mask = idn.slot_count - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const Index_Slot& s = idn.slots[k];
        if (s.ref == 0) return k;
        if (s.hash != hash) continue;
        const IDN_Nd* node = Node_Of(s.ref);
        if (node->kind == kind && strcmp(node->name, name) == 0) return k;
    }
}

Index_Slot* New_Slots(size_t count) {
    size_t bytes = count * sizeof(Index_Slot);
    void*  block = bytes >= MEM_LARGE_PAGE ? MEM_Alloc_Large(bytes) : MEM_Alloc(static_cast<int32_t>(bytes));
    memset(block, 0, bytes);
    return static_cast<Index_Slot*>(block);
}

void Grow_Index() {
    Index_Slot* old = idn.slots;
    size_t      old_count = idn.slot_count;
    idn.slot_count = old_count == 0 ? FIRST_SLOTS : old_count * 2;
    idn.slots = New_Slots(idn.slot_count);
    size_t mask = idn.slot_count - 1;
    for (size_t j = 0; j < old_count; ++j) {
        const Index_Slot& s = old[j];
        if (s.ref == 0) continue;
        size_t k = s.hash & mask;
        while (idn.slots[k].ref != 0) k = (k + 1) & mask;
        idn.slots[k] = s;
    }
    MEM_Free(old);
}

// The newest node of a name takes its slot: a lookup finds it before the older ones.
void Index_Node(IDN_Nd* node, uint32_t ref, uint32_t hash) {
    if ((idn.used + 1) * 2 > idn.slot_count) Grow_Index();
    size_t k = Find_Slot(node->name, node->kind, hash);
    if (idn.slots[k].ref == 0) ++idn.used;
    idn.slots[k] = Index_Slot{hash, ref};
}

size_t Units(size_t bytes) { return (bytes + UNIT - 1) / UNIT * UNIT; }

// A node with its record (record_size zeroed bytes, or none) and its name right behind it, from
// the current chunk; *ref is its reference.
IDN_Nd* New_Node(const char* name, size_t record_size, uint32_t* ref) {
    size_t length = strlen(name) + 1;
    size_t record = Units(record_size);
    size_t need = sizeof(IDN_Nd) + record + Units(length);
    if (need > idn.chunk_left) {
        size_t size = (need + CHUNK_BYTES - 1) / CHUNK_BYTES * CHUNK_BYTES;
        idn.chunks.push_back(static_cast<char*>(MEM_Alloc_Large(size)));
        idn.chunk_next = idn.chunks.back();
        idn.chunk_left = size;
    }
    size_t offset = static_cast<size_t>(idn.chunk_next - idn.chunks.back()) / UNIT;
    *ref = static_cast<uint32_t>(((idn.chunks.size() - 1) << OFFSET_BITS) | offset) + 1;
    auto* node = new (idn.chunk_next) IDN_Nd{};
    node->ref = *ref;
    char* behind = reinterpret_cast<char*>(node + 1);
    if (record > 0) {
        memset(behind, 0, record);
        node->data = behind;
    }
    node->name = behind + record;
    memcpy(node->name, name, length);
    idn.chunk_next += need;
    idn.chunk_left -= need;
    // a reference reaches no further into a chunk than a chunk's size: a node longer than that
    // has its chunk to itself
    if (need > CHUNK_BYTES) idn.chunk_left = 0;
    return node;
}

void Check_Kind(uint8_t kind, const char* operation) {
    if (kind > IDN_OUTPUT_MODULE) SYS_Fatal(MSG_INTERNAL_ERROR, "idn", __LINE__, operation);
}

IDN_Nd** Chain_End(int chain) {
    return idn.tails[chain] != nullptr ? &idn.tails[chain]->next : &idn.heads[chain];
}
}  // namespace

void IDN_Initialize() {
    for (char* chunk : idn.chunks) MEM_Free(chunk);
    MEM_Free(idn.slots);
    idn = IDN_State{};
}

int IDN_Chain(const char* name) {
    uint32_t hash;
    return Hash_Name(name, 0, &hash);
}

bool IDN_Lookup(const char* name, uint8_t kind) {
    Check_Kind(kind, "IDN_Lookup");
    idn.last_chain = Hash_Name(name, kind, &idn.last_hash);
    if (idn.force_new) {
        idn.insert_link = &idn.heads[idn.last_chain];
        return false;
    }
    uint32_t ref = idn.slot_count == 0 ? 0 : idn.slots[Find_Slot(name, kind, idn.last_hash)].ref;
    if (ref == 0) {
        idn.insert_link = nullptr;  // the end of the chain, found when a node is added
        idn.stopped_at = nullptr;
        idn.stopped_position = idn.lengths[idn.last_chain];
        return false;
    }
    IDN_Nd* found = Node_Of(ref);
    idn.current = found;
    idn.stopped_at = found;
    return true;
}

bool IDN_Add(const char* name, uint8_t kind) { return IDN_Add_Record(name, kind, 0); }

bool IDN_Add_Record(const char* name, uint8_t kind, size_t record_size) {
    if (IDN_Lookup(name, kind)) return true;
    uint32_t ref;
    IDN_Nd*  node = New_Node(name, record_size, &ref);
    node->kind = kind;
    IDN_Nd** link = idn.insert_link != nullptr ? idn.insert_link : Chain_End(idn.last_chain);
    node->next = *link;
    *link = node;
    if (node->next == nullptr) idn.tails[idn.last_chain] = node;
    ++idn.lengths[idn.last_chain];
    Index_Node(node, ref, idn.last_hash);
    idn.current = node;
    return false;
}

IDN_Nd* IDN_Current() { return idn.current; }

IDN_Name IDN_Upper(const char* name) {
    // the program keeps the "C" locale, whose upper case is ASCII's: folded here in one pass
    IDN_Name upper;
    size_t   k = 0;
    for (char c; k < IDN_NAME_MAX && (c = name[k]) != '\0'; ++k)
        upper.text[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper.text[k] = '\0';
    return upper;
}

IDN_Nd* IDN_Node(uint32_t ref) { return ref != 0 ? Node_Of(ref) : nullptr; }

uint32_t IDN_Prefetch_Slot(const char* name, uint8_t kind) {
    uint32_t hash;
    Hash_Name(name, kind, &hash);
    if (idn.slot_count != 0) UTL_Prefetch(&idn.slots[hash & (idn.slot_count - 1)], 1);
    return hash;
}

// The node of the first slot with that hash in the name's probe sequence: the node a lookup
// will compare first.
void IDN_Prefetch_Node(uint32_t hash) {
    if (idn.slot_count == 0) return;
    size_t mask = idn.slot_count - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const Index_Slot& s = idn.slots[k];
        if (s.ref == 0) return;
        if (s.hash == hash) return UTL_Prefetch(Node_Of(s.ref), IDN_NODE_SPAN);
    }
}

namespace {
// The name of the entry that many entries ahead has its index slot asked for; its hash is kept.
void Ask_Slot_Ahead(int entry, int ahead, uint8_t kind, IDN_Name_Ahead name_ahead) {
    IDN_Name name;
    int      at = (entry + ahead) % AHEAD_RING;
    idn.ahead_known[at] = name_ahead(ahead, &name);
    if (idn.ahead_known[at]) idn.ahead_hash[at] = IDN_Prefetch_Slot(name.text, kind);
}
}  // namespace

// Each entry's lookup mostly waits for memory, twice (slot, then node): asked for ahead, the
// waiting overlaps with the work on the entries before.
void IDN_Look_Ahead(int entry, uint8_t kind, IDN_Name_Ahead name_ahead) {
    if (entry == 0)
        for (int k = 1; k < SLOT_AHEAD; ++k) Ask_Slot_Ahead(entry, k, kind, name_ahead);
    Ask_Slot_Ahead(entry, SLOT_AHEAD, kind, name_ahead);
    int near = (entry + NODE_AHEAD) % AHEAD_RING;
    if (idn.ahead_known[near]) IDN_Prefetch_Node(idn.ahead_hash[near]);
}

void IDN_Force_New(bool flag) { idn.force_new = flag; }

void IDN_Number_All() {
    idn.counts.assign(IDN_CHAINS + 1, 0);
    idn.numbered.clear();
    idn.number_of.clear();
    for (int c = 0; c < IDN_CHAINS; ++c) {
        for (IDN_Nd* n = idn.heads[c]; n != nullptr; n = n->next) {
            idn.number_of[n] = static_cast<uint32_t>(idn.numbered.size());
            idn.numbered.push_back(n);
        }
        idn.counts[c + 1] = static_cast<uint32_t>(idn.numbered.size());
    }
}

// count[last chain] + position; a found node's position follows from its own number.
uint32_t IDN_Number() {
    if (idn.counts.empty()) return 0;
    uint32_t position = idn.stopped_position;
    if (idn.stopped_at != nullptr) {
        auto found = idn.number_of.find(idn.stopped_at);
        if (found == idn.number_of.end()) return 0;  // added after the numbering
        position = found->second - idn.counts[static_cast<size_t>(IDN_Chain(idn.stopped_at->name))];
    }
    return idn.counts[static_cast<size_t>(idn.last_chain)] + position;
}

IDN_Nd* IDN_Numbered(uint32_t number) {
    return number < idn.numbered.size() ? idn.numbered[number] : nullptr;
}

uint32_t IDN_Count() { return static_cast<uint32_t>(idn.numbered.size()); }
