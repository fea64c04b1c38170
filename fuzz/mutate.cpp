// The soak's mutator: a copy of a file with bytes changed at random, the same for the same seed.
//   soak_mutate SEED INPUT OUTPUT
// Between 1 and 64 bytes change, half of them in the first 2 KB, where the headers, order lists
// and pattern and instrument tables of the three formats lie; the rest anywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// splitmix64: small, and the same on every machine.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

constexpr size_t HeaderBytes = 2048;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: soak_mutate SEED INPUT OUTPUT\n");
        return 2;
    }
    Random random{std::strtoull(argv[1], nullptr, 10)};
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || bytes.empty()) {
        std::fprintf(stderr, "soak_mutate: cannot read %s\n", argv[2]);
        return 1;
    }
    const size_t changes = size_t(1) << random.Below(7);
    for (size_t i = 0; i < changes; ++i) {
        const size_t span = i % 2 == 0 && bytes.size() > HeaderBytes ? HeaderBytes : bytes.size();
        bytes[random.Below(span)] = char(random.Next() & 0xFF);
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "soak_mutate: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
