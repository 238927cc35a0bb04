// 10-bit test pictures (see pictures16.h).
#include "pictures16.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "benchmarks.h"
#include "frames.h"
#include "memory_floor.h"

namespace bench {
namespace {

// Integer division drops the remainder after multiple - 1 is added: 200 with multiple 64 gives 263
// / 64 = 4, so 256, while 256 stays 256. multiple must not be zero.
size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// count is in samples of two bytes. The block comes back uninitialised and must be released with
// free, not delete; failure throws instead of returning null.
uint16_t *aligned_samples(size_t count) {
    void *block = nullptr;
    if (posix_memalign(&block, 64, round_up(count * 2, 64)) != 0) throw std::bad_alloc();
    return static_cast<uint16_t *>(block);
}

}  // namespace

// Strides are bytes rounded up to 64, so each row starts on a 64-byte boundary. Width 100 gives
// 200 luma bytes and a stride of 256, 100 bytes per chroma plane row and 128, and 200 bytes of
// pairs and 256.
picture16::picture16(int w, int h, uint64_t seed)
    : width(w),
      height(h),
      y_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w), 64))),
      uv_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w / 2), 64))),
      uv_pair_stride(static_cast<int>(round_up(4 * static_cast<size_t>(w / 2), 64))) {
    // The strides are in bytes but the pointers step over 16-bit samples, hence the halving here
    // and in the index arithmetic below.
    const size_t y_count = static_cast<size_t>(y_stride / 2) * h;
    const size_t uv_count = static_cast<size_t>(uv_stride / 2) * (h / 2);
    const size_t pair_count = static_cast<size_t>(uv_pair_stride / 2) * (h / 2);
    y = aligned_samples(y_count);
    u = aligned_samples(uv_count);
    v = aligned_samples(uv_count);
    uv = aligned_samples(pair_count);
    // Seeded 10-bit content (xorshift), the chroma identical in both layouts.
    uint64_t state = seed | 1;
    // The state must not be zero, because xorshift would then yield zeros for ever; setting the
    // seed's low bit ensures that. The mask keeps the low ten bits, so codes run from 0 to 1023.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint16_t>(state & 0x3FF);
    };
    // Runs over whole strides, so the luma padding gets random codes too. The chroma loop covers
    // only w / 2 samples per row, which is why the pair plane is cleared first.
    for (size_t i = 0; i < y_count; ++i) y[i] = next();
    memset(uv, 0, pair_count * 2);
    for (int k = 0; k < h / 2; ++k)
        for (int j = 0; j < w / 2; ++j) {
            const uint16_t cb = next(), cr = next();
            u[static_cast<size_t>(k) * (uv_stride / 2) + j] = cb;
            v[static_cast<size_t>(k) * (uv_stride / 2) + j] = cr;
            // Column j takes samples 2j and 2j + 1 of the pair row: column 3 has its Cb at 6 and
            // its Cr at 7.
            uv[static_cast<size_t>(k) * (uv_pair_stride / 2) + 2 * j] = cb;
            uv[static_cast<size_t>(k) * (uv_pair_stride / 2) + 2 * j + 1] = cr;
        }
}

picture16::~picture16() {
    free(y);
    free(u);
    free(v);
    free(uv);
}

// The pictures of one size: one for hot runs, enough to exceed the cold
// pool size for cold ones.
const std::vector<std::unique_ptr<picture16>> &pictures_for(int width, int height) {
    // The map is static, so a size is generated once and later calls reuse it. Returned references
    // stay valid as other sizes are added, because map nodes do not move. No lock guards the
    // filling.
    static std::map<std::pair<int, int>, std::vector<std::unique_ptr<picture16>>> pools;
    std::vector<std::unique_ptr<picture16>> &pool = pools[{width, height}];
    if (pool.empty()) {
        // Each picture holds the chroma twice; a run reads one layout of it.
        const size_t read_bytes = static_cast<size_t>(width) * height * 3;
        // Rounds up, so the bytes read across the pool reach the cold size. At 1920x1080 a picture
        // counts 6,220,800 bytes, so a cold size of 100,000,000 would need 17. Width and height
        // must not be zero.
        const size_t wanted = (cold_pool_bytes() + read_bytes - 1) / read_bytes;
        for (size_t i = 0; i < (wanted < 2 ? 2 : wanted); ++i)
            pool.push_back(std::make_unique<picture16>(width, height, 0x70AE3A9ull + i));
    }
    return pool;
}

bool time_picture16_floor(benchmark::State &state, int width, int height, bool cold,
                          bool interleaved, size_t dst_bytes, bool streaming) {
    // Has to come before any call into the floor code, which would hit illegal instructions on a
    // processor without AVX2.
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("the memory floor needs AVX2");
        return false;
    }
    const auto &pool = pictures_for(width, height);
    void *block = nullptr;
    if (posix_memalign(&block, 64, dst_bytes + 64) != 0) {
        state.SkipWithError("out of memory");
        return false;
    }
    uint8_t *dst = static_cast<uint8_t *>(block);
    // Writing the block once maps its pages, so the timed loop does not pay for page faults.
    memset(dst, 0, dst_bytes);
    auto one_picture = [&](const picture16 &s) {
        const auto *y = reinterpret_cast<const uint8_t *>(s.y);
        if (interleaved) {
            // Plane widths are in bytes: two per luma sample and four per U,V pair. At width 1920
            // both rows are 3840 bytes, and the planar branch reads the same chroma total as two
            // rows of 1920.
            const plane_region planes[2] = {{y, 2 * width, height, s.y_stride},
                                            {reinterpret_cast<const uint8_t *>(s.uv),
                                             4 * (width / 2), height / 2, s.uv_pair_stride}};
            return floor_read_write(planes, 2, dst, dst_bytes, floor_plain(streaming));
        }
        const plane_region planes[3] = {
            {y, 2 * width, height, s.y_stride},
            {reinterpret_cast<const uint8_t *>(s.u), 2 * (width / 2), height / 2, s.uv_stride},
            {reinterpret_cast<const uint8_t *>(s.v), 2 * (width / 2), height / 2, s.uv_stride}};
        return floor_read_write(planes, 3, dst, dst_bytes, floor_plain(streaming));
    };
    picture_cursor pictures(pool, cold);
    benchmark::DoNotOptimize(one_picture(pictures.next()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_picture(pictures.next()));
        benchmark::ClobberMemory();
    }
    free(block);
    return true;
}

// The first picture's strides stand for the whole pool, since they depend on width alone. The pool
// must not be empty, and width and height must be those it was made with.
fused_hdr hdr_record_for(const std::vector<std::unique_ptr<picture16>> &pool, int width,
                         int height) {
    fused_hdr h;
    memset(&h, 0, sizeof h);
    h.src_width = width;
    h.src_height = height;
    h.src_y_stride = pool[0]->y_stride;
    h.src_uv_stride = pool[0]->uv_stride;
    h.src_format = FUSED_FMT_PLANAR_420;
    h.src_transfer = FUSED_TRANSFER_PQ;
    return h;
}

bool init_hdr_on_tier(benchmark::State &state, fused_hdr *h, const tier &t, int32_t *result) {
    // The tier must be selected before init, which makes its choice from the state this call sets
    // up; the sinks are likewise silenced before init can report.
    select_tier(t);
    h->error_sink.mode = FUSED_LOG_SILENT;
    h->warning_sink.mode = FUSED_LOG_SILENT;
    *result = fused_hdr_init(h);
    if (*result < 0) {
        state.SkipWithError("fused_hdr_init failed");
        return false;
    }
    const char *chosen = fused_hdr_tier(h);
    // A wrong tier would be timed under the wrong name, so it skips the benchmark. The message
    // copies the chosen name before the record is freed. On success the record stays initialised
    // and the caller has to free it.
    if (strcmp(chosen, t.name) != 0) {
        state.SkipWithError((std::string("init chose the ") + chosen + " tier").c_str());
        fused_hdr_free(h);
        return false;
    }
    return true;
}

}  // namespace bench
