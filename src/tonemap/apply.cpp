// The dispatching tone-map entries. With a caller's luma table (custom-table
// mode) they apply that table to luma and rescale chroma here; otherwise they
// hand the picture to one member of the apply family.
#include <cstddef>
#include <cstdint>

#include "tallowmere.h"
#include "tonemap/block.h"
#include "tonemap/custom_luma.h"

namespace {

using tonemap_block::code_mask;
using tonemap_block::sample_at;

// Every luma sample of every row, odd last row and column included.
void custom_luma(const uint8_t *table, const uint16_t *src_y, ptrdiff_t src_pitch, uint8_t *dst_y,
                 ptrdiff_t dst_stride, int32_t width, int32_t height) {
    // The source pitch counts 16-bit samples and the destination stride counts bytes. Both are
    // ptrdiff_t, so the row offsets are computed at that width and not in 32 bits.
    for (int32_t row = 0; row < height; ++row) {
        const uint16_t *src = src_y + row * src_pitch;
        uint8_t *dst = dst_y + row * dst_stride;
        // The mask bounds the table index, so stray bits above the 10-bit code cannot read past
        // the table's 1024 entries.
        for (int32_t x = 0; x < width; ++x) dst[x] = table[sample_at(src, x) & code_mask];
    }
}

// Chroma without a table: the 10-bit offset from neutral (512) scaled to 8
// bits, (c - 512) * 64 >> 8, which lies within -128..127, around 128.
uint8_t rescaled_chroma(uint16_t sample) {
    // The shift rounds down, not toward zero: code 511 gives -64 >> 8 = -1 and ends as 127, while
    // 515 gives 192 >> 8 = 0 and stays at 128. The extremes 0 and 1023 end as 0 and 255.
    int32_t offset = (((sample & code_mask) - 512) * 64) >> 8;
    if (offset < -128) offset = -128;
    if (offset > 127) offset = 127;
    return static_cast<uint8_t>(128 + offset);
}

// Chroma rows of a picture of at least 2x2: sample j of chroma row k is
// u[j * step] and v[j * step] (step 2 for interleaved pairs).
void custom_chroma(const uint16_t *src_u, const uint16_t *src_v, ptrdiff_t step,
                   ptrdiff_t src_pitch, uint8_t *dst_u, uint8_t *dst_v, ptrdiff_t dst_stride,
                   int32_t width, int32_t height) {
    // A picture one sample wide or high has no full chroma block, so its chroma planes are left
    // unwritten.
    if (width < 2 || height < 2) return;
    // Halving rounds down, so a 5x5 picture gets 2x2 chroma samples and its odd last row and
    // column carry luma only.
    for (int32_t k = 0; k < height / 2; ++k) {
        const uint16_t *u = src_u + k * src_pitch;
        const uint16_t *v = src_v + k * src_pitch;
        uint8_t *out_u = dst_u + k * dst_stride;
        uint8_t *out_v = dst_v + k * dst_stride;
        for (int32_t j = 0; j < width / 2; ++j) {
            // With step 2, sample 3 is read from element 6 of both pointers. They differ because
            // the caller starts v one element after u.
            out_u[j] = rescaled_chroma(sample_at(u, j * step));
            out_v[j] = rescaled_chroma(sample_at(v, j * step));
        }
    }
}

// Source strides arrive in bytes and are halved here to count 16-bit samples; destination strides
// are passed on unchanged. The plane pointers are not checked, so the caller must supply all of
// them for a picture of at least 2x2.
void apply_custom(const fused_hdr_kernel_plan &plan, const uint16_t *src_y, int32_t src_y_stride,
                  const uint16_t *src_u, const uint16_t *src_v, ptrdiff_t chroma_step,
                  int32_t src_uv_stride, uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                  int32_t dst_uv_stride, uint8_t *dst_v, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return;
    // Both branches store table[code] for the same samples, so the choice affects speed and not
    // output. Processors with AVX-512 take the AVX2 routine here as well.
    if (fused_detect_cpu()->avx2)
        fused_tonemap_custom_luma_avx2(plan.luts.luma_lut, src_y, src_y_stride / 2, dst_y,
                                       dst_y_stride, width, height);
    else
        custom_luma(plan.luts.luma_lut, src_y, src_y_stride / 2, dst_y, dst_y_stride, width,
                    height);
    // Chroma takes this scalar path on every processor and does not depend on the luma table.
    custom_chroma(src_u, src_v, chroma_step, src_uv_stride / 2, dst_u, dst_v, dst_uv_stride, width,
                  height);
}

// The enumerator values serve as indices into the two member arrays below, so a new or moved tier
// has to change in all three places.
enum class member_tier { scalar, avx2, avx512 };

// Chosen on every call, whatever tier the pipeline's kernels use.
member_tier pick_tier() {
    // Tested from widest to narrowest. AVX-512 needs both the processor's support and the build's,
    // and falls through to the AVX2 test when either is absent.
    const fused_cpu_info *cpu = fused_detect_cpu();
    if (cpu->avx512 && fused_tonemap_avx512_compiled()) return member_tier::avx512;
    if (cpu->avx2) return member_tier::avx2;
    return member_tier::scalar;
}

using planar_member = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                               const uint16_t *, int32_t, const uint16_t *, uint8_t *, int32_t,
                               uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
using interleaved_member = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                                    const uint16_t *, int32_t, uint8_t *, int32_t, uint8_t *,
                                    int32_t, uint8_t *, int32_t, int32_t);

// Indexed by member_tier.
const planar_member planar_members[] = {fused_tonemap_apply_scalar, fused_tonemap_apply_avx2,
                                        fused_tonemap_apply_avx512};
// Same tier order as the planar array. The separate type is needed because these members take one
// chroma pointer for U and V together.
const interleaved_member interleaved_members[] = {fused_tonemap_apply_p010_scalar,
                                                  fused_tonemap_apply_p010_avx2,
                                                  fused_tonemap_apply_p010_avx512};

}  // namespace

// Agrees with the member arrays, which name the AVX-512 entries unconditionally. pick_tier relies
// on this answer before it selects them.
extern "C" FUSED_API int32_t fused_tonemap_avx512_compiled(void) {
    return 1;
}

// Planar entry: U and V are separate planes that share one source stride. A null plan leaves the
// destination untouched.
extern "C" FUSED_API void fused_tonemap_apply(const fused_hdr_kernel_plan *plan,
                                              const uint16_t *src_y, int32_t src_y_stride,
                                              const uint16_t *src_u, int32_t src_uv_stride,
                                              const uint16_t *src_v, uint8_t *dst_y,
                                              int32_t dst_y_stride, uint8_t *dst_u,
                                              int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                              int32_t height) {
    if (!plan) return;
    // The custom table replaces the member call completely, so no tier is picked for such a plan.
    if (plan->custom_curve) {
        apply_custom(*plan, src_y, src_y_stride, src_u, src_v, 1, src_uv_stride, dst_y,
                     dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height);
        return;
    }
    // The members receive the strides exactly as the caller gave them; only the custom path
    // converts them to samples.
    planar_members[static_cast<int>(pick_tier())](plan, src_y, src_y_stride, src_u, src_uv_stride,
                                                  src_v, dst_y, dst_y_stride, dst_u, dst_uv_stride,
                                                  dst_v, width, height);
}

// Interleaved source, planar destination: src_uv holds U and V pairs, yet they are written to
// separate dst_u and dst_v planes.
extern "C" FUSED_API void fused_tonemap_apply_p010(const fused_hdr_kernel_plan *plan,
                                                   const uint16_t *src_y, int32_t src_y_stride,
                                                   const uint16_t *src_uv, int32_t src_uv_stride,
                                                   uint8_t *dst_y, int32_t dst_y_stride,
                                                   uint8_t *dst_u, int32_t dst_uv_stride,
                                                   uint8_t *dst_v, int32_t width, int32_t height) {
    if (!plan) return;
    if (plan->custom_curve) {
        // The test keeps a null src_uv null, where adding 1 would be undefined.
        const uint16_t *src_v = src_uv ? src_uv + 1 : nullptr;  // V follows U in each pair
        // Step 2 walks the pairs: chroma sample j comes from elements 2j and 2j + 1 of the row,
        // and the one chroma stride serves both.
        apply_custom(*plan, src_y, src_y_stride, src_uv, src_v, 2, src_uv_stride, dst_y,
                     dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height);
        return;
    }
    interleaved_members[static_cast<int>(pick_tier())](plan, src_y, src_y_stride, src_uv,
                                                       src_uv_stride, dst_y, dst_y_stride, dst_u,
                                                       dst_uv_stride, dst_v, width, height);
}
