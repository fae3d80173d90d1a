// idn.cpp: the chains are kept exactly as the numbering needs them (new names at the end of their
// chain, force-new names at its head); lookups go through an index of (kind, name) to the first
// matching node in chain order, which is always the newest node of that name.
#include "link/idn.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/msg.h"
#include "support/mem.h"
#include "support/sys.h"

namespace {
struct IDN_State {
    IDN_Nd*  heads[IDN_CHAINS] = {};
    IDN_Nd*  tails[IDN_CHAINS] = {};   // last node of each chain: appending stays cheap
    IDN_Nd*  current = nullptr;
    IDN_Nd** insert_link = nullptr;   // where a failed lookup would insert
    int      last_chain = 0;
    bool     force_new = false;
    std::unordered_map<std::string, IDN_Nd*> index;  // key: kind byte + name
    std::vector<uint32_t>                    counts;  // chain c starts at counts[c]
    std::vector<IDN_Nd*>                     numbered;
    std::unordered_map<const IDN_Nd*, uint32_t> number_of;
    uint32_t lengths[IDN_CHAINS] = {};  // nodes per chain
    // Where the last lookup stopped: at its node, or (a miss) at the end of its chain.
    IDN_Nd*  stopped_at = nullptr;
    uint32_t stopped_position = 0;
};
IDN_State idn;

std::string Key(const char* name, uint8_t kind) {
    std::string key(1, static_cast<char>(kind));
    key += name;
    return key;
}

void Check_Kind(uint8_t kind, const char* operation) {
    if (kind > IDN_OUTPUT_MODULE) SYS_Fatal(MSG_INTERNAL_ERROR, "idn", __LINE__, operation);
}

IDN_Nd** Chain_End(int chain) {
    return idn.tails[chain] != nullptr ? &idn.tails[chain]->next : &idn.heads[chain];
}
}  // namespace

void IDN_Initialize() {
    for (IDN_Nd* head : idn.heads) {
        for (IDN_Nd *n = head, *next; n != nullptr; n = next) {
            next = n->next;
            MEM_Free(n->name);
            MEM_Free(n);
        }
    }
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
    auto found = idn.index.find(Key(name, kind));
    if (found == idn.index.end()) {
        idn.insert_link = nullptr;  // the end of the chain, found when a node is added
        idn.stopped_at = nullptr;
        idn.stopped_position = idn.lengths[idn.last_chain];
        return false;
    }
    idn.current = found->second;
    idn.stopped_at = found->second;
    return true;
}

bool IDN_Add(const char* name, uint8_t kind) {
    if (IDN_Lookup(name, kind)) return true;
    IDN_Nd* node = MEM_New<IDN_Nd>();
    node->kind = kind;
    node->name = MEM_Strdup(name);
    IDN_Nd** link = idn.insert_link != nullptr ? idn.insert_link : Chain_End(idn.last_chain);
    node->next = *link;
    *link = node;
    if (node->next == nullptr) idn.tails[idn.last_chain] = node;
    ++idn.lengths[idn.last_chain];
    idn.index[Key(name, kind)] = node;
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
