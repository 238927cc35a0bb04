// The memory floor: the least work any scaler must do for a request, one read
// of the source region and one write of as many bytes as its outputs hold,
// with 256-bit loads and stores. Compiled with -mavx2 (this file's
// implementation only); call it only when the processor has AVX2.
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

// Reads every byte of the regions once; the result depends on all of them, so
// the reads cannot be optimised away.
uint64_t floor_read(const plane_region *planes, int plane_count);

// Reads the regions as floor_read does and, spread evenly over the source rows
// as a scaler writes its outputs, writes dst_bytes bytes to dst (64-byte
// aligned). streaming selects non-temporal stores, ended by a store fence.
uint64_t floor_read_write(const plane_region *planes, int plane_count, uint8_t *dst,
                          size_t dst_bytes, bool streaming);

}  // namespace bench
