// idn.cpp: the chains are kept exactly as the numbering needs them (new names at the end of their
// chain, force-new names at its head); lookups go through an index of (kind, name) to the first
// matching node in chain order, which is always the newest node of that name. The index is an
// open-addressed table of node pointers with their hashes; nodes and their names come from
// chunks, since every name of every input module becomes one.
#include "link/idn.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
constexpr size_t CHUNK_BYTES = 64 * 1024;
constexpr size_t FIRST_SLOTS = 1024;  // a power of two; the table doubles at half full

struct Index_Slot {
    IDN_Nd*  node;  // null: free
    uint32_t hash;
};

struct IDN_State {
    IDN_Nd*  heads[IDN_CHAINS] = {};
    IDN_Nd*  tails[IDN_CHAINS] = {};   // last node of each chain: appending stays cheap
    IDN_Nd*  current = nullptr;
    IDN_Nd** insert_link = nullptr;   // where a failed lookup would insert
    int      last_chain = 0;
    bool     force_new = false;
    std::vector<Index_Slot>                     slots;  // empty until the first node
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
};
IDN_State idn;

// FNV-1a over the kind and the name's bytes.
uint32_t Hash(const char* name, uint8_t kind) {
    uint32_t h = (2166136261u ^ kind) * 16777619u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

// The slot of the node of that kind and name, or the free slot where it belongs.
size_t Find_Slot(const char* name, uint8_t kind, uint32_t hash) {
    size_t mask = idn.slots.size() - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const Index_Slot& s = idn.slots[k];
        if (s.node == nullptr) return k;
        if (s.hash == hash && s.node->kind == kind && strcmp(s.node->name, name) == 0) return k;
    }
}

void Grow_Index() {
    std::vector<Index_Slot> old;
    old.swap(idn.slots);
    idn.slots.assign(old.empty() ? FIRST_SLOTS : old.size() * 2, Index_Slot{nullptr, 0});
    size_t mask = idn.slots.size() - 1;
    for (const Index_Slot& s : old) {
        if (s.node == nullptr) continue;
        size_t k = s.hash & mask;
        while (idn.slots[k].node != nullptr) k = (k + 1) & mask;
        idn.slots[k] = s;
    }
}

// The newest node of a name takes its slot: a lookup finds it before the older ones.
void Index_Node(IDN_Nd* node, uint32_t hash) {
    if ((idn.used + 1) * 2 > idn.slots.size()) Grow_Index();
    size_t k = Find_Slot(node->name, node->kind, hash);
    if (idn.slots[k].node == nullptr) ++idn.used;
    idn.slots[k] = Index_Slot{node, hash};
}

// A node with its name right behind it, from the current chunk.
IDN_Nd* New_Node(const char* name) {
    size_t length = strlen(name) + 1;
    size_t need = (sizeof(IDN_Nd) + length + alignof(IDN_Nd) - 1) / alignof(IDN_Nd) * alignof(IDN_Nd);
    if (need > idn.chunk_left) {
        size_t size = need > CHUNK_BYTES ? need : CHUNK_BYTES;
        idn.chunks.push_back(static_cast<char*>(MEM_Alloc(static_cast<int32_t>(size))));
        idn.chunk_next = idn.chunks.back();
        idn.chunk_left = size;
    }
    auto* node = new (idn.chunk_next) IDN_Nd{};
    idn.chunk_next += need;
    idn.chunk_left -= need;
    node->name = reinterpret_cast<char*>(node + 1);
    memcpy(node->name, name, length);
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
    idn = IDN_State{};
}

int IDN_Chain(const char* name) {
    uint16_t x = 0, h = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        int16_t c = static_cast<int8_t>(*p);
        x = static_cast<uint16_t>(x ^ static_cast<uint16_t>(c));
        h = static_cast<uint16_t>(x + 2 * h);
    }
    return (h % IDN_CHAINS) & 0xFF;
}

bool IDN_Lookup(const char* name, uint8_t kind) {
    Check_Kind(kind, "IDN_Lookup");
    idn.last_chain = IDN_Chain(name);
    if (idn.force_new) {
        idn.insert_link = &idn.heads[idn.last_chain];
        return false;
    }
    IDN_Nd* found = idn.slots.empty() ? nullptr : idn.slots[Find_Slot(name, kind, Hash(name, kind))].node;
    if (found == nullptr) {
        idn.insert_link = nullptr;  // the end of the chain, found when a node is added
        idn.stopped_at = nullptr;
        idn.stopped_position = idn.lengths[idn.last_chain];
        return false;
    }
    idn.current = found;
    idn.stopped_at = found;
    return true;
}

bool IDN_Add(const char* name, uint8_t kind) {
    if (IDN_Lookup(name, kind)) return true;
    IDN_Nd* node = New_Node(name);
    node->kind = kind;
    IDN_Nd** link = idn.insert_link != nullptr ? idn.insert_link : Chain_End(idn.last_chain);
    node->next = *link;
    *link = node;
    if (node->next == nullptr) idn.tails[idn.last_chain] = node;
    ++idn.lengths[idn.last_chain];
    Index_Node(node, Hash(name, kind));
    idn.current = node;
    return false;
}

IDN_Nd* IDN_Current() { return idn.current; }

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
