// Memory floor loops, AVX-512 F and BW: the read+write passes with 512-bit
// vectors. Everything but the entry stays in the anonymous namespace so no
// AVX-512 code can replace a baseline or AVX2 copy at link time.
#include <immintrin.h>

#include "memory_floor.h"
#include "memory_floor_pass.h"

namespace {

// The vector operations of the read+write pass (memory_floor_pass.h).
struct vec512 {
    using type = __m512i;
    static constexpr int bytes = 64;
    static type zero() { return _mm512_setzero_si512(); }
    static type load(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static type xor_(type a, type b) { return _mm512_xor_si512(a, b); }
    static void store(uint8_t *p, type v) { _mm512_store_si512(p, v); }
    static void stream(uint8_t *p, type v) { _mm512_stream_si512((__m512i *)p, v); }
    static uint8_t first_byte(type v) { return static_cast<uint8_t>(_mm512_cvtsi512_si32(v)); }
    static uint64_t fold(const type *acc, uint8_t tail) {
        const __m512i all =
            _mm512_xor_si512(_mm512_xor_si512(acc[0], acc[1]), _mm512_xor_si512(acc[2], acc[3]));
        alignas(64) uint64_t lanes[8];
        _mm512_store_si512(lanes, all);
        uint64_t folded = tail;
        for (const uint64_t lane : lanes) folded ^= lane;
        return folded;
    }
};

}  // namespace

namespace bench {

uint64_t floor_pass_avx512(const plane_region *planes, int plane_count, uint8_t *dst,
                           size_t dst_bytes, const floor_variant &variant) {
    return floor_pass<vec512>(planes, plane_count, dst, dst_bytes, variant);
}

}  // namespace bench
