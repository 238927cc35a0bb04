// The 8-bit thirds tiers' chunk constants and the byte patterns of a
// three-column group, shared by the AVX2 and AVX-512 byte tiers. Included
// inside each 8-bit tier file's anonymous namespace, after thirds_vector.h
// and after the tier's `splat_words` (the 16-bit lanes of its vectors).

// ---- splat constants ------------------------------------------------------

// The chunk code's splat constants, `words` 16-bit lanes per vector.
template <int words>
struct chunk_constant_set {
    tallowmere::splat<uint16_t, words> bias;  // bytes 0x80: x ^ bias = x - 128; plain B23 offset
    tallowmere::splat<uint16_t, words> b23_weights;  // bytes 85, 171
    tallowmere::splat<uint16_t, words> b23_biased;   // 0x0080: the biased B23 offset
    tallowmere::splat<uint16_t, words> high_bytes;   // 0xFF00
    tallowmere::splat<uint16_t, words> ones;         // bytes 1
    tallowmere::splat<uint16_t, words> third;        // 21846 = 0x5556
};

template <int words>
constexpr chunk_constant_set<words> chunk_constant_table = {
    tallowmere::splat_of<uint16_t, words>(0x8080), tallowmere::splat_of<uint16_t, words>(0xAB55),
    tallowmere::splat_of<uint16_t, words>(0x0080), tallowmere::splat_of<uint16_t, words>(0xFF00),
    tallowmere::splat_of<uint16_t, words>(0x0101), tallowmere::splat_of<uint16_t, words>(0x5556)};

// The tier's table, read from memory at each use (see hidden_constant.h).
using splat16 = tallowmere::splat<uint16_t, splat_words>;
using chunk_constants = chunk_constant_set<splat_words>;
inline const chunk_constants &constants() {
    return *tallowmere::hidden_constant(&chunk_constant_table<splat_words>);
}

// ---- byte patterns of a three-column group -------------------------------

// The words the horizontal stages gather from the groups of a chunk row, in
// destination order: (x1, x0) for B23(x0, x1) and the first pair of a mean of
// three, (x1, x2) for B23(x2, x1), (x2, zero) for the third sample of a mean.
enum class pattern { x1_x0, x1_x2, x2_zero };

// The chunk byte for output byte 2j (+1 when odd) of a run of groups, j the
// group; -1 for a byte that is zero.
constexpr int pattern_byte(pattern p, int group, bool odd) {
    switch (p) {
        case pattern::x1_x0:
            return odd ? 3 * group : 3 * group + 1;
        case pattern::x1_x2:
            return odd ? 3 * group + 2 : 3 * group + 1;
        default:
            return odd ? -1 : 3 * group + 2;
    }
}
