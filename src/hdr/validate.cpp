// The HDR record's configuration checks, in the order callers see them: the
// first failing check is the one reported.
#include "hdr/hdr_internal.h"

namespace tallowmere {
namespace {

// Checks a record without changing it, logging and returning at the first rule it breaks. Sizes
// and strides come first with their own error codes, then the enumerated fields and the relations
// between flag masks, which share FUSED_ERR_FLAGS. Later checks build on earlier ones, so
// reordering them changes both the reported error and what a check may assume. fused_hdr_init runs
// this before it crops or allocates and relies on the accepted flag relations afterwards.
bool interleaved(uint32_t format) {
    return format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
}

// Value of an unsigned field as printed by %d.
int as_int(uint32_t value) {
    // Values above 2147483647 show as negative numbers in the log: 4294967295 prints as -1.
    return static_cast<int>(static_cast<int32_t>(value));
}

}  // namespace

// The pointer is dereferenced at once, so the caller must rule out null first, as fused_hdr_init
// does.
int32_t validate_hdr(const fused_hdr *h) {
    const fused_log_sink *err = &h->error_sink;
    // Even sizes make the halved chroma width below exact.
    if (h->src_width < 1 || h->src_height < 1 || (h->src_width & 1) || (h->src_height & 1)) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: src_width=%d src_height=%d must be positive and even\n",
                  h->src_width, h->src_height);
        return FUSED_ERR_SIZE;
    }
    // Minimum strides in 64 bits: twice a huge width does not fit in int32.
    const int64_t min_y_stride = 2 * static_cast<int64_t>(h->src_width);
    // A width of 1000 needs 2000 bytes, which is no multiple of 32, so the smallest accepted
    // stride is 2016. Negative strides fail the first comparison. With an aligned plane start, the
    // multiple of 32 keeps every row aligned too.
    if (h->src_y_stride < min_y_stride || h->src_y_stride % 32 != 0) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: src_y_stride=%d must be >= %lld and a multiple of 32\n",
                  h->src_y_stride, static_cast<long long>(min_y_stride));
        return FUSED_ERR_STRIDE;
    }
    // Taken before the format is checked: an unknown format uses the planar rule.
    const int64_t chroma_width = h->src_width / 2;
    // An interleaved row holds a U and a V sample of 2 bytes each per chroma position. At width
    // 1920 that is 4 * 960 = 3840 bytes, against 1920 for a planar row. The stride checked is that
    // of a stored row, before init doubles it for 4:2:2.
    const int64_t min_uv_stride = (interleaved(h->src_format) ? 4 : 2) * chroma_width;
    if (h->src_uv_stride < min_uv_stride || h->src_uv_stride % 32 != 0) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: src_uv_stride=%d must be >= %lld and a multiple of 32\n",
                  h->src_uv_stride, static_cast<long long>(min_uv_stride));
        return FUSED_ERR_STRIDE;
    }
    // The field is unsigned, so an upper bound is enough.
    if (h->src_format > 3) {
        fused_log(err, FUSED_LOG_ERROR, "tallowmere-hdr: src_format=%d is invalid (must be 0..3)\n",
                  as_int(h->src_format));
        return FUSED_ERR_FLAGS;
    }
    if (h->src_transfer > 1) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: src_transfer=%d is invalid (must be 0 or 1)\n",
                  as_int(h->src_transfer));
        return FUSED_ERR_FLAGS;
    }
    // Applies even when no tone-mapped output is requested.
    if (h->tonemap.src_range > 1 || h->tonemap.dst_range > 1) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: tonemap src_range=%d/dst_range=%d invalid (must be "
                  "FUSED_RANGE_LIMITED or FUSED_RANGE_FULL)\n",
                  as_int(h->tonemap.src_range), as_int(h->tonemap.dst_range));
        return FUSED_ERR_FLAGS;
    }
    // Init visits only the steps in requested_flags, so an extra bit would otherwise be ignored
    // silently. With requested 0x03 and hdr 0x05, the leftover 0x04 fails.
    if (h->hdr_flags & ~h->requested_flags) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: hdr_flags 0x%02X contains bits not in requested_flags 0x%02X\n",
                  h->hdr_flags, h->requested_flags);
        return FUSED_ERR_FLAGS;
    }
    if (h->sdr_flags & ~h->requested_flags) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: sdr_flags 0x%02X contains bits not in requested_flags 0x%02X\n",
                  h->sdr_flags, h->requested_flags);
        return FUSED_ERR_FLAGS;
    }
    // Upscale-only configurations pass: an upscale level or the tail is an output.
    if (!h->hdr_flags && !h->sdr_flags && !h->tonemap_1x && !h->upscale_flags &&
        !h->upscale_tail_1_5x) {
        // requested_flags does not count by itself, because a step in neither mask yields no
        // output.
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: hdr_flags | sdr_flags is zero and tonemap_1x is not set; need "
                  "at least one output\n");
        return FUSED_ERR_FLAGS;
    }
    // Only the pointer's presence is checked, not the table's contents.
    if (h->tonemap.curve == FUSED_TONEMAP_CUSTOM && !h->tonemap.custom_lut) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: FUSED_TONEMAP_CUSTOM requires non-NULL custom_lut\n");
        return FUSED_ERR_FLAGS;
    }
    // As hdr_flags and sdr_flags are already known to be subsets, this also rules out unknown bits
    // in them.
    if (h->requested_flags & ~all_downscale_flags) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: requested_flags 0x%08X contains unknown bits\n",
                  h->requested_flags);
        return FUSED_ERR_FLAGS;
    }
    if (h->upscale_flags & ~all_upscale_levels) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: upscale_flags 0x%08X contains unknown bits\n", h->upscale_flags);
        return FUSED_ERR_FLAGS;
    }
    // Levels may not have gaps: 0x03 is a prefix, while 0x05 lacks the level between its two bits.
    if (!is_contiguous_prefix(h->upscale_flags)) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: upscale_flags 0x%02X is not a contiguous prefix\n",
                  h->upscale_flags);
        return FUSED_ERR_FLAGS;
    }
    // Each 8-bit copy is tone-mapped from the 16-bit output of the same level, so that level must
    // be requested as well.
    if (h->upscale_sdr_flags & ~h->upscale_flags) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: upscale_sdr_flags 0x%02X is not a subset of upscale_flags "
                  "0x%02X\n",
                  h->upscale_sdr_flags, h->upscale_flags);
        return FUSED_ERR_FLAGS;
    }
    // The same dependency holds for the tail, which has its own switch outside the level masks.
    if (h->upscale_sdr_tail_1_5x && !h->upscale_tail_1_5x) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: upscale_sdr_tail_1_5x requires upscale_tail_1_5x\n");
        return FUSED_ERR_FLAGS;
    }
    // A plan has one pow2 setting and one kernel for all its steps, and init takes any thirds bit
    // to mean the thirds family.
    if ((h->requested_flags & FUSED_FAMILY_POW2) && (h->requested_flags & FUSED_FAMILY_THIRDS)) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere-hdr: requested_flags 0x%02X mixes thirds and pow2 families\n",
                  h->requested_flags);
        return FUSED_ERR_FLAGS;
    }
    return 0;
}

}  // namespace tallowmere
