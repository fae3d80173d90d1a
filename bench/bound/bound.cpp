// bound.cpp: kelor-bench-bound, a lower bound for any link of a benchmark shape: the I/O floor
// (every input read whole twice, as kelor-bench-io does) plus the least work such a link cannot
// leave out, each piece done the cheapest way and nothing more:
//   - every public's name entered once into an open-addressed table (names made in memory, in
//     the generator's spelling, instead of being read from the records);
//   - every external reference looked up once in it;
//   - every fixup patched as one 32-bit addition into the code;
//   - the print file written at its real size, one line per public with its value in
//     hexadecimal and the rest filler;
//   - the output module written at its real size, the code first.
// No record is parsed, checked or written, no list kept, no order or message worked out: a real
// linker does all of this too, so its time cannot fall below this one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../io/read_inputs.h"

namespace {
struct Shape {
    long long modules;       // object and library modules
    long long publics;       // per module
    long long externals;     // per module
    long long fixups;        // per module
    long long code;          // bytes per module
};

constexpr int NAME_LENGTH = 9;  // "F00000_00", as the generator spells them

void Make_Name(char* out, long long module, long long j) {
    out[0] = 'F';
    for (int k = 5; k >= 1; --k, module /= 10) out[k] = static_cast<char>('0' + module % 10);
    out[6] = '_';
    out[7] = static_cast<char>('0' + j / 10 % 10);
    out[8] = static_cast<char>('0' + j % 10);
}

uint32_t Hash(const char* name) {
    uint32_t h = 2166136261u;
    for (int k = 0; k < NAME_LENGTH; ++k) h = (h ^ static_cast<uint8_t>(name[k])) * 16777619u;
    return h;
}

struct Slot {
    uint32_t hash;
    uint32_t symbol;  // index + 1; 0 is empty
};

struct Table {
    std::vector<Slot> slots;
    uint32_t          mask;
    const char*       names;

    explicit Table(long long symbols, const char* arena) : names(arena) {
        size_t size = 1;
        while (size < static_cast<size_t>(symbols) * 2) size <<= 1;
        slots.assign(size, Slot{0, 0});
        mask = static_cast<uint32_t>(size - 1);
    }
    // The slot of the name, or the empty slot where it would go.
    Slot& Find(const char* name, uint32_t h) {
        for (uint32_t k = h & mask;; k = (k + 1) & mask) {
            Slot& s = slots[k];
            if (s.symbol == 0) return s;
            if (s.hash == h && memcmp(names + static_cast<size_t>(s.symbol - 1) * NAME_LENGTH, name, NAME_LENGTH) == 0)
                return s;
        }
    }
    void Insert(uint32_t index) {
        const char* name = names + static_cast<size_t>(index) * NAME_LENGTH;
        uint32_t    h = Hash(name);
        Slot&       at = Find(name, h);
        if (at.symbol == 0) at = Slot{h, index + 1};
    }
};

// A fixed sequence of pseudo-random numbers, the same in every run.
uint64_t Next(uint64_t* state) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return *state >> 33;
}

struct Writer {
    FILE*             f;
    std::vector<char> buffer;
    size_t            used = 0;
    long long         written = 0;
    bool              failed = false;

    explicit Writer(FILE* file) : f(file), buffer(1 << 16) {}
    void Put(const char* bytes, size_t n) {
        if (used + n > buffer.size()) Flush();
        memcpy(buffer.data() + used, bytes, n);
        used += n;
        written += static_cast<long long>(n);
    }
    void Flush() {
        if (used > 0 && fwrite(buffer.data(), 1, used, f) != used) failed = true;
        used = 0;
    }
};

void Put_Hex(char* out, uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int k = 5; k >= 0; --k) {
        out[k] = digits[value & 15];
        value >>= 4;
    }
}

bool Write_Print(const char* name, long long size, const char* names, const std::vector<uint32_t>& values) {
    FILE* f = fopen(name, "wb");
    if (f == nullptr) return false;
    Writer w(f);
    char   line[64] = "FARCODE  NULL              000000H      ";
    size_t head = strlen(line);
    size_t digits = static_cast<size_t>(strchr(line, 'H') - line) - 6;
    for (size_t k = 0; k < values.size() && w.written + 64 < size; ++k) {
        Put_Hex(line + digits, values[k]);
        memcpy(line + head, names + k * NAME_LENGTH, NAME_LENGTH);
        line[head + NAME_LENGTH] = '\n';
        w.Put(line, head + NAME_LENGTH + 1);
    }
    std::vector<char> filler(4096, ' ');
    for (long long left = size - w.written; left > 0; left = size - w.written)
        w.Put(filler.data(), left < 4096 ? static_cast<size_t>(left) : 4096);
    w.Flush();
    return fclose(f) == 0 && !w.failed;
}

bool Write_Output(const char* name, long long size, const std::vector<uint8_t>& code) {
    FILE* f = fopen(name, "wb");
    if (f == nullptr) return false;
    Writer w(f);
    for (size_t k = 0; k < code.size() && w.written < size; k += 4096) {
        size_t n = code.size() - k < 4096 ? code.size() - k : 4096;
        if (w.written + static_cast<long long>(n) > size) n = static_cast<size_t>(size - w.written);
        w.Put(reinterpret_cast<const char*>(code.data() + k), n);
    }
    std::vector<char> filler(4096, 0);
    for (long long left = size - w.written; left > 0; left = size - w.written)
        w.Put(filler.data(), left < 4096 ? static_cast<size_t>(left) : 4096);
    w.Flush();
    return fclose(f) == 0 && !w.failed;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        fputs("Usage: kelor-bench-bound FILE-LIST OUTPUT-BYTES OUTPUT-FILE PRINT-BYTES PRINT-FILE\n"
              "                         MODULES PUBLICS EXTERNALS FIXUPS CODE-BYTES\n"
              "(PUBLICS, EXTERNALS, FIXUPS and CODE-BYTES per module)\n",
              stderr);
        return 2;
    }
    std::vector<std::string> inputs;
    if (!Bench_Read_List(argv[1], &inputs)) {
        fputs("kelor-bench-bound: cannot read the file list\n", stderr);
        return 1;
    }
    Shape s{atoll(argv[6]), atoll(argv[7]), atoll(argv[8]), atoll(argv[9]), atoll(argv[10])};
    if (s.modules <= 0 || s.publics <= 0 || s.externals < 0 || s.fixups < 0 || s.code < 4 * s.fixups) {
        fputs("kelor-bench-bound: a shape that no benchmark makes\n", stderr);
        return 2;
    }
    std::vector<char> buffer(1 << 16, 0);
    long long         first = Bench_Read_All(inputs, &buffer);

    // pass 1: every public entered, every external looked up
    long long         symbols = s.modules * s.publics;
    std::vector<char> names(static_cast<size_t>(symbols) * NAME_LENGTH);
    Table             table(symbols, names.data());
    std::vector<uint32_t> refs(static_cast<size_t>(s.modules * s.externals));
    uint64_t              seed = 1;
    for (long long m = 0; m < s.modules; ++m) {
        for (long long j = 0; j < s.publics; ++j) {
            long long index = m * s.publics + j;
            Make_Name(names.data() + index * NAME_LENGTH, m, j);
            table.Insert(static_cast<uint32_t>(index));
        }
    }
    char wanted[NAME_LENGTH];
    for (long long m = 0; m < s.modules; ++m) {
        for (long long j = 0; j < s.externals; ++j) {
            long long target = static_cast<long long>(Next(&seed) % static_cast<uint64_t>(s.modules));
            Make_Name(wanted, target, j % s.publics);
            refs[static_cast<size_t>(m * s.externals + j)] = table.Find(wanted, Hash(wanted)).symbol - 1;
        }
    }

    // placement and values: the code of module m at 2000H + m * code
    std::vector<uint32_t> values(static_cast<size_t>(symbols));
    for (long long k = 0; k < symbols; ++k)
        values[static_cast<size_t>(k)] = static_cast<uint32_t>(0x2000 + (k / s.publics) * s.code + (k % s.publics) * 32);

    // pass 2: the inputs read again, every fixup patched
    long long            second = Bench_Read_All(inputs, &buffer);
    std::vector<uint8_t> code(static_cast<size_t>(s.modules * s.code), 0);
    long long            step = s.fixups > 0 ? s.code / s.fixups : 0;
    for (long long m = 0; m < s.modules; ++m) {
        uint8_t* base = code.data() + m * s.code;
        for (long long f = 0; f < s.fixups; ++f) {
            // three in four go to externals, the rest to the module's own code
            uint32_t value = f % 4 < 3 && s.externals > 0
                                 ? values[refs[static_cast<size_t>(m * s.externals + f % s.externals)]]
                                 : static_cast<uint32_t>(0x2000 + m * s.code);
            uint8_t* at = base + f * step;
            uint32_t old;
            memcpy(&old, at, 4);
            old += value;
            memcpy(at, &old, 4);
        }
    }

    bool written = Write_Print(argv[5], atoll(argv[4]), names.data(), values) &&
                   Write_Output(argv[3], atoll(argv[2]), code);
    if (first < 0 || second < 0 || !written) {
        fputs("kelor-bench-bound: an input or an output failed\n", stderr);
        return 1;
    }
    fprintf(stdout, "%lld\n", first + second);
    return 0;
}
