// The memory floor's variants and the choice of vector width: baseline code,
// so that the table and the checks can be used on any processor; the passes
// themselves are in memory_floor_avx2.cpp and memory_floor_avx512.cpp.
#include "memory_floor.h"

namespace bench {

// The plain pass first (one row, four accumulators, stores after each row),
// then the variants that may beat it: more row streams (up to 16, as many as
// a pow2 strip reads), prefetch at a few distances, stores inside the read
// loop, the output written as 2 or 4 parts side by side (as an upscale writes
// two rows at once), non-temporal stores. Then the same passes with 512-bit
// loads and stores (as the AVX-512 tier reads and writes), for those that won
// a case with 256-bit vectors on some machine.
//  name, rows, accumulators, prefetch, streaming, interleaved, store_streams,
//  l2_half_rows, vector_bytes
const floor_variant floor_variants[] = {
    {"r1a1", 1, 1, 0, false, false, 1, false, 32},
    {"r1a4", 1, 4, 0, false, false, 1, false, 32},
    {"r1a4_nt", 1, 4, 0, true, false, 1, false, 32},
    {"r4a4_pf4k", 4, 4, 4096, false, false, 1, false, 32},
    {"r2a4_pf4k_il", 2, 4, 4096, false, true, 1, false, 32},
    {"r4a4_il", 4, 4, 0, false, true, 1, false, 32},
    {"r4a4_pf1k_il", 4, 4, 1024, false, true, 1, false, 32},
    {"r4a4_pf4k_il", 4, 4, 4096, false, true, 1, false, 32},
    {"r4a4_pf16k_il", 4, 4, 16384, false, true, 1, false, 32},
    {"r2a4_pfg1_il", 2, 4, -1, false, true, 1, false, 32},
    {"r4a4_pfg1_il", 4, 4, -1, false, true, 1, false, 32},
    {"r4a4_pf4k_il_w2", 4, 4, 4096, false, true, 2, false, 32},
    {"r4a4_pf4k_il_w4", 4, 4, 4096, false, true, 4, false, 32},
    {"r4a4_pf4k_il_nt", 4, 4, 4096, true, true, 1, false, 32},
    {"r1a4_il_nt", 1, 4, 0, true, true, 1, false, 32},
    {"r4a4_pfg4_il", 4, 4, -4, false, true, 1, false, 32},
    {"r8a4_pfg1_il", 8, 4, -1, false, true, 1, false, 32},
    {"r8a4_pf4k_il_w2", 8, 4, 4096, false, true, 2, false, 32},
    {"r16a4_pfg1_il", 16, 4, -1, false, true, 1, false, 32},
    // As a pow2 strip asks for the next one: every second row, into L2.
    {"r16a4_pfg1h_il", 16, 4, -1, false, true, 1, true, 32},
    {"r8a4_pfg1h_il", 8, 4, -1, false, true, 1, true, 32},
    {"r4a4_pfg1h_il", 4, 4, -1, false, true, 1, true, 32},
    {"r2a4_pfg1h_il", 2, 4, -1, false, true, 1, true, 32},
    {"r2a4_pfg1h_il_nt", 2, 4, -1, true, true, 1, true, 32},
    {"r2a4_pfg8h_il", 2, 4, -8, false, true, 1, true, 32},
    // As a thirds strip reads a frame from memory: its rows' next row group
    // asked for into L1, its output rows written side by side.
    {"r4a4_pfg1_il_w4", 4, 4, -1, false, true, 4, false, 32},
    // Streaming stores into two parts side by side, as the 2x upscale writes
    // the even and odd rows of a large final level.
    {"r1a4_il_nt_w2", 1, 4, 0, true, true, 2, false, 32},
    {"r2a4_pfg1_il_nt_w2", 2, 4, -1, true, true, 2, false, 32},
    // One row at a time with the rows a few below asked for into L1, as the
    // downscale and upscale walks ask ahead: on a frame from memory the
    // hardware prefetchers alone leave a single row stream waiting.
    {"r1a4_pfg8_il", 1, 4, -8, false, true, 1, false, 32},
    {"r1a4_pfg8_il_nt", 1, 4, -8, true, true, 1, false, 32},
    {"r1a4_pfg16_il", 1, 4, -16, false, true, 1, false, 32},
    {"r1a4_pfg4_il_w2", 1, 4, -4, false, true, 2, false, 32},
    // Streaming stores for the luma share of the output only, as the 2x
    // upscale streams a final level's large luma plane and not its chroma.
    {"r1a4_ntY", 1, 4, 0, stream_luma_share, false, 1, false, 32},
    {"r1a4_il_ntY_w2", 1, 4, 0, stream_luma_share, true, 2, false, 32},
    {"r1a4_pfg4_il_ntY_w2", 1, 4, -4, stream_luma_share, true, 2, false, 32},
    // 512-bit loads and stores: one read step covers 256 bytes of each row.
    {"r1a1_z", 1, 1, 0, false, false, 1, false, 64},
    {"r1a4_z", 1, 4, 0, false, false, 1, false, 64},
    {"r1a4_nt_z", 1, 4, 0, true, false, 1, false, 64},
    {"r4a4_pf4k_z", 4, 4, 4096, false, false, 1, false, 64},
    {"r4a4_pf4k_il_z", 4, 4, 4096, false, true, 1, false, 64},
    {"r2a4_pfg1_il_z", 2, 4, -1, false, true, 1, false, 64},
    {"r4a4_pf4k_il_w2_z", 4, 4, 4096, false, true, 2, false, 64},
    {"r4a4_pf4k_il_w4_z", 4, 4, 4096, false, true, 4, false, 64},
    {"r1a4_il_nt_z", 1, 4, 0, true, true, 1, false, 64},
    {"r4a4_pf4k_il_nt_z", 4, 4, 4096, true, true, 1, false, 64},
    {"r4a4_pfg4_il_z", 4, 4, -4, false, true, 1, false, 64},
    {"r8a4_pfg1_il_z", 8, 4, -1, false, true, 1, false, 64},
    {"r8a4_pf4k_il_w2_z", 8, 4, 4096, false, true, 2, false, 64},
    {"r16a4_pfg1_il_z", 16, 4, -1, false, true, 1, false, 64},
    {"r8a4_pfg1h_il_z", 8, 4, -1, false, true, 1, true, 64},
    {"r2a4_pfg1h_il_nt_z", 2, 4, -1, true, true, 1, true, 64},
    {"r1a4_il_nt_w2_z", 1, 4, 0, true, true, 2, false, 64},
    {"r2a4_pfg1_il_nt_w2_z", 2, 4, -1, true, true, 2, false, 64},
};
const int floor_variant_count = sizeof(floor_variants) / sizeof(floor_variants[0]);

const floor_variant &floor_plain(bool streaming) {
    return floor_variants[streaming ? 2 : 1];
}

bool floor_variant_runs(const floor_variant &variant) {
    if (!__builtin_cpu_supports("avx2")) return false;
    return variant.vector_bytes != 64 ||
           (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"));
}

uint64_t floor_read_write(const plane_region *planes, int plane_count, uint8_t *dst,
                          size_t dst_bytes, const floor_variant &variant) {
    return variant.vector_bytes == 64
               ? floor_pass_avx512(planes, plane_count, dst, dst_bytes, variant)
               : floor_pass_avx2(planes, plane_count, dst, dst_bytes, variant);
}

}  // namespace bench
