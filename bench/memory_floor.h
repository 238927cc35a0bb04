// The memory floor: the least work any scaler must do for a request, one read
// of the source region and one write of as many bytes as its outputs hold.
// The read+write floor comes in several variants (how many rows are read at
// once, how many accumulators, software prefetch, ordinary or streaming
// stores, stores after each row group or inside the read loop, 256-bit or
// 512-bit loads and stores): which one is fastest depends on the machine, the
// size and whether the frame is cached, so each is timed and the report keeps
// the fastest as the floor. The passes are compiled with -mavx2
// (memory_floor_avx2.cpp) and with AVX-512 F and BW (memory_floor_avx512.cpp):
// call anything here only when the processor has AVX2, and a variant only
// when floor_variant_runs says the processor can run it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct plane_region {
    const uint8_t *data;
    int width;  // bytes read from each row
    int height;
    int stride;
};

// One way to make the read+write pass.
struct floor_variant {
    const char *name;   // benchmark subject suffix and report wording
    int rows;           // source rows read side by side: 1, 2, 4, 8 or 16
    int accumulators;   // independent xor chains: 1 or 4
    int prefetch;       // bytes ahead of each load to prefetch, or (negative)
                        // that many row groups down the plane; 0 for none
    int streaming;      // stores: 0 (false) ordinary; 1 (true) non-temporal,
                        // ended by a store fence; stream_luma_share
                        // non-temporal for the first two thirds of the
                        // output, ordinary for the rest, as a scaler streams
                        // only its large luma planes
    bool interleaved;   // stores issued inside the read loop, not after it
    int store_streams;  // 1, 2 or 4 parts of the output written side by side
    bool l2_half_rows;  // the prefetch asks for every second row, into L2
    int vector_bytes;   // 32 (256-bit loads and stores) or 64 (512-bit)
};

constexpr int stream_luma_share = 2;

extern const floor_variant floor_variants[];
extern const int floor_variant_count;

// The plain pass (one row, four accumulators, stores after each row) with
// ordinary or non-temporal stores; the other passes' floors use it.
const floor_variant &floor_plain(bool streaming);

// True when the processor has the instructions the variant needs: AVX2, and
// AVX-512 F and BW for the 512-bit ones.
bool floor_variant_runs(const floor_variant &variant);

// Reads every byte of the regions once; the result depends on all of them, so
// the reads cannot be optimised away.
uint64_t floor_read(const plane_region *planes, int plane_count);

// Reads the regions and, spread evenly over the source rows as a scaler
// writes its outputs, writes dst_bytes bytes to dst (64-byte aligned), the
// way `variant` says.
uint64_t floor_read_write(const plane_region *planes, int plane_count, uint8_t *dst,
                          size_t dst_bytes, const floor_variant &variant);

// floor_read_write with 256-bit or 512-bit vectors, whatever the variant's
// vector_bytes says (floor_read_write picks one by it).
uint64_t floor_pass_avx2(const plane_region *planes, int plane_count, uint8_t *dst,
                         size_t dst_bytes, const floor_variant &variant);
uint64_t floor_pass_avx512(const plane_region *planes, int plane_count, uint8_t *dst,
                           size_t dst_bytes, const floor_variant &variant);

}  // namespace bench
