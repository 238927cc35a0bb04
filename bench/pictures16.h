// 10-bit 4:2:0 test pictures for the 16-bit benchmarks (tone map, upscale):
// seeded random 10-bit codes with the chroma both planar and interleaved,
// one picture for hot runs, a pool larger than the cold pool size for cold
// ones.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tallowmere.h"

namespace bench {

// One 10-bit picture in both chroma layouts: Y, separate U and V, and the
// same chroma interleaved. Strides in bytes, multiples of 64.
struct picture16 {
    int width, height, y_stride, uv_stride, uv_pair_stride;
    uint16_t *y, *u, *v, *uv;

    picture16(int w, int h, uint64_t seed);
    ~picture16();
    picture16(const picture16 &) = delete;
    picture16 &operator=(const picture16 &) = delete;
    size_t bytes() const {
        return static_cast<size_t>(y_stride) * height +
               static_cast<size_t>(2 * uv_stride + uv_pair_stride) * (height / 2);
    }
};

// The pictures of one size: one for hot runs, enough to exceed the cold
// pool size for cold ones.
const std::vector<std::unique_ptr<picture16>> &pictures_for(int width, int height);
// Walks a pool: the same picture for hot runs, the next one each call for
// cold.
class picture_cursor {
  public:
    picture_cursor(const std::vector<std::unique_ptr<picture16>> &pool, bool cold)
        : pool_(pool), cold_(cold) {}
    const picture16 &next() {
        const picture16 &p = *pool_[index_];
        if (cold_ && ++index_ == pool_.size()) index_ = 0;
        return p;
    }

  private:
    const std::vector<std::unique_ptr<picture16>> &pool_;
    bool cold_;
    size_t index_ = 0;
};

// A zero-filled HDR record for planar 4:2:0 PQ pictures of this pool: size
// and strides set, nothing requested yet.
fused_hdr hdr_record_for(const std::vector<std::unique_ptr<picture16>> &pool, int width,
                         int height);

struct tier;
// Initialises `h` with silent sinks under tier `t` and stores init's result.
// False, with the benchmark skipped and the record freed, when init fails or
// chooses another tier.
bool init_hdr_on_tier(benchmark::State &state, fused_hdr *h, const tier &t, int32_t *result);

// Times the memory floor of a pass over these pictures: one read of the
// 16-bit planes (Y, U, V, or Y and the U,V pairs) and one write of dst_bytes,
// with ordinary or non-temporal stores. False (and the benchmark skipped)
// without AVX2 or memory for the destination.
bool time_picture16_floor(benchmark::State &state, int width, int height, bool cold,
                          bool interleaved, size_t dst_bytes, bool streaming);

}  // namespace bench
