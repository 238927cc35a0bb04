// The tone-map tables: every floating-point step of the tone map happens here,
// once per init, so that the per-pixel apply is integer-only. The curve table
// maps a 10-bit non-linear R', G' or B' code to the 8-bit output code; the
// four chroma tables give the contribution of a Cb or Cr code to R', G', B'.
// Built with -ffp-contract=off (as the whole library), so the tables do not
// depend on the compiler's choice to fuse multiply-adds.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tallowmere.h"

namespace {

// SMPTE ST 2084 constants.
constexpr double pq_m1 = 0.1593017578125;
constexpr double pq_m2 = 78.84375;
constexpr double pq_c1 = 0.8359375;
constexpr double pq_c2 = 18.8515625;
constexpr double pq_c3 = 18.6875;

// ARIB STD-B67 constants.
constexpr double hlg_a = 0.17883277;
constexpr double hlg_b = 0.28466892;
constexpr double hlg_c = 0.55991073;

// PQ signal (0..1) to luminance in cd/m2 (0..10000).
double pq_eotf(double x) {
    if (x < 0.0) return 0.0;
    if (x > 1.0) return 10000.0;
    const double p = pow(x, 1.0 / pq_m2);
    double numerator = p - pq_c1;
    if (numerator < 0.0) numerator = 0.0;
    return 10000.0 * pow(numerator / (pq_c2 - pq_c3 * p), 1.0 / pq_m1);
}

// Luminance in cd/m2 to PQ signal (0..1); negative luminance counts as 0.
double pq_inverse_eotf(double nits) {
    double y = nits / 10000.0;
    if (y < 0.0) y = 0.0;
    const double ym = pow(y, pq_m1);
    return pow((pq_c1 + pq_c2 * ym) / (1.0 + pq_c3 * ym), pq_m2);
}

// HLG signal to scene light E (0..1), the inverse of the OETF; the signal is
// clamped to 0..1 first.
double hlg_inverse_oetf(double x) {
    if (x < 0.0) return 0.0;
    if (x > 1.0) x = 1.0;
    if (x <= 0.5) return x * x / 3.0;
    return (exp((x - hlg_c) / hlg_a) + hlg_b) / 12.0;
}

double hable(double z) {
    return (z * (0.15 * z + 0.05) + 0.004) / (z * (0.15 * z + 0.5) + 0.06) - 0.06666666666666667;
}

// BT.2390 EETF in the PQ domain (no black-level term), luminance in and out
// in cd/m2; the result is relative to the target (1.0 = reference white).
double bt2390(double nits, double peak, double target) {
    const double source_peak = pq_inverse_eotf(peak);
    const double max_lum = pq_inverse_eotf(target) / source_peak;
    const double knee_start = 1.5 * max_lum - 0.5;
    double e = pq_inverse_eotf(nits) / source_peak;
    if (e > 1.0) e = 1.0;
    if (!(knee_start >= e || knee_start >= 1.0)) {
        const double t = (e - knee_start) / (1.0 - knee_start);
        const double t2 = t * t;
        const double t3 = t2 * t;
        e = (2.0 * t3 - 3.0 * t2 + 1.0) * knee_start + (t3 - 2.0 * t2 + t) * (1.0 - knee_start) +
            (-2.0 * t3 + 3.0 * t2) * max_lum;
    }
    if (e > max_lum) e = max_lum;
    return pq_eotf(source_peak * e) / target;
}

// Relative light (1.0 = reference white) to the sRGB-encoded signal, 0..1.
double srgb_encode(double o) {
    if (o < 0.0) return 0.0;
    if (o > 1.0) o = 1.0;
    if (o >= 0.0031308) return 1.055 * pow(o, 1.0 / 2.4) - 0.055;
    return 12.92 * o;
}

uint8_t quantise(double s, bool full_range_output) {
    const double scaled = full_range_output ? s * 255.0 + 0.5 : s * 219.0 + 0.5;
    int code = static_cast<int>(scaled);  // truncation; scaled is within 0..255.5
    if (!full_range_output) code += 16;
    if (code < 0) code = 0;
    if (code > 255) code = 255;
    return static_cast<uint8_t>(code);
}

struct curve_inputs {
    uint32_t curve;
    bool hlg;
    bool full_range_source;
    bool full_range_output;
    double peak;    // cd/m2
    double target;  // cd/m2
};

uint8_t curve_code(int i, const curve_inputs &in) {
    const double x = in.full_range_source ? i / 1023.0 : (i - 64) / 876.0;
    double light;  // cd/m2
    if (in.hlg)
        light = in.peak * pow(hlg_inverse_oetf(x), 1.2);
    else
        light = pq_eotf(x);
    const double m = light / in.target;
    const double white = in.peak / in.target;
    double o;
    switch (in.curve) {
        case FUSED_TONEMAP_REINHARD:
            o = m * (1.0 + m / (white * white)) / (1.0 + m);
            break;
        case FUSED_TONEMAP_BT2390:
            o = bt2390(light, in.peak, in.target);
            break;
        default:
            o = hable(2.0 * m) / hable(2.0 * white);
            break;
    }
    return quantise(srgb_encode(o), in.full_range_output);
}

// floor(c * K * 1024 + 0.5): a BT.2020 YCbCr-to-R'G'B' factor in Q10, with K
// rescaling limited-range chroma (896 steps) to the luma scale (876 steps).
int32_t q10_coefficient(double factor, bool full_range_source) {
    const double k = full_range_source ? 1.0 : 876.0 / 896.0;
    return static_cast<int32_t>(floor(factor * k * 1024.0 + 0.5));
}

// table[i] = (q * (i - 512) + 512) >> 10 with a flooring shift; |q| < 2048,
// so the product stays within +-2^21 and the entries within +-1024.
void fill_chroma_table(int16_t *table, int32_t q) {
    for (int32_t i = 0; i < 1024; ++i) table[i] = static_cast<int16_t>((q * (i - 512) + 512) >> 10);
}

}  // namespace

extern "C" FUSED_API void fused_tonemap_generate_luts(fused_hdr_kernel_plan *plan, int32_t transfer,
                                                      const fused_tonemap_settings *settings,
                                                      const fused_log_sink *sink) {
    if (!plan) return;
    // A missing settings record means the zero-filled one: Hable, 1000 to 100
    // cd/m2, limited range in and out.
    const fused_tonemap_settings defaults{};
    const fused_tonemap_settings &s = settings ? *settings : defaults;
    fused_tonemap_luts &luts = plan->luts;

    curve_inputs in;
    in.curve = s.curve;
    in.hlg = transfer == static_cast<int32_t>(FUSED_TRANSFER_HLG);
    in.full_range_source = s.src_range == FUSED_RANGE_FULL;
    in.full_range_output = s.dst_range == FUSED_RANGE_FULL;
    const int32_t peak = s.peak_nits < 1 ? 1000 : s.peak_nits;
    const int32_t target = s.target_nits < 1 ? 100 : s.target_nits;
    in.peak = peak;
    in.target = target;

    bool caller_table = false;
    if (in.curve == FUSED_TONEMAP_CUSTOM) {
        if (s.custom_lut) {
            memcpy(luts.luma_lut, s.custom_lut, sizeof luts.luma_lut);
            caller_table = true;
        } else {
            fused_log(sink, FUSED_LOG_WARNING,
                      "tallowmere: FUSED_TONEMAP_CUSTOM selected but custom_lut is NULL; "
                      "falling back to Hable\n");
            in.curve = FUSED_TONEMAP_HABLE;
        }
    }

    for (int i = 0; i < 1024; ++i) luts.curve_lut[i] = curve_code(i, in);
    if (!caller_table) memcpy(luts.luma_lut, luts.curve_lut, sizeof luts.luma_lut);

    luts.coef_v_to_r = q10_coefficient(1.4746, in.full_range_source);
    luts.coef_u_to_b = q10_coefficient(1.8814, in.full_range_source);
    luts.coef_v_to_g = q10_coefficient(-0.5713531268436578, in.full_range_source);
    luts.coef_u_to_g = q10_coefficient(-0.1645531268436578, in.full_range_source);
    fill_chroma_table(luts.v_to_r, luts.coef_v_to_r);
    fill_chroma_table(luts.u_to_b, luts.coef_u_to_b);
    fill_chroma_table(luts.v_to_g, luts.coef_v_to_g);
    fill_chroma_table(luts.u_to_g, luts.coef_u_to_g);

    luts.cb_scale = in.full_range_output ? 138 : 141;
    luts.cr_scale = in.full_range_output ? 163 : 166;
    luts.chroma_min = in.full_range_output ? 0 : 16;
    luts.chroma_max = in.full_range_output ? 255 : 240;

    fused_log(sink, FUSED_LOG_WARNING,
              "tallowmere: tone map LUTs generated - transfer=%s curve=%d peak=%d target=%d "
              "range=%s/%s\n",
              in.hlg ? "HLG" : "PQ", static_cast<int>(in.curve), peak, target,
              in.full_range_source ? "full" : "limited", in.full_range_output ? "full" : "limited");
}
