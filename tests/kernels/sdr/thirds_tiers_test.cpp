// The thirds vector members against the scalar reference, whole planes
// (padding included) compared after runs on random frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/frame.h"

// C linkage means the linker matches this by name alone, so the parameter list must be kept in
// step with the definition by hand.
extern "C" void fused_kernel_thirds_avx512_emulated(const fused_kernel_plan *plan, const uint8_t *y,
                                                    const uint8_t *u, const uint8_t *v);

namespace {

struct tier {
    const char *name;
    fused_kernel_fn entry;
    bool (*available)();
};
// The predicates capture nothing, so they convert to plain function pointers, and the CPU is
// queried when a test starts, not when the table is built.
const tier tiers[] = {
    {"avx2", fused_kernel_thirds_avx2, [] { return fused_detect_cpu()->avx2 != 0; }},
    {"avx512", fused_kernel_thirds_avx512, [] { return fused_detect_cpu()->avx512 != 0; }},
    {"avx512-emulated", fused_kernel_thirds_avx512_emulated, [] { return true; }},
};

// Joins the planes in output order at full stride, so padding bytes count as well. Outputs with a
// null y add nothing. Two snapshots of one scaler therefore line up byte for byte.
std::vector<uint8_t> snapshot(const fused_scaler &s) {
    std::vector<uint8_t> bytes;
    for (const fused_output &out : s.outputs) {
        if (!out.y) continue;
        bytes.insert(bytes.end(), out.y, out.y + size_t(out.y_stride) * out.height);
        bytes.insert(bytes.end(), out.u, out.u + size_t(out.uv_stride) * (out.height / 2));
        bytes.insert(bytes.end(), out.v, out.v + size_t(out.uv_stride) * (out.height / 2));
    }
    return bytes;
}
void fill_all(const fused_scaler &s, uint8_t value) {
    for (const fused_output &out : s.outputs) tmtest::fill_output(out, value);
}

using plan_edit = void (*)(fused_kernel_plan &);

// Runs both entries over the same output buffers, one after the other, with the same fill before
// each. A byte written by just one of them shows as a difference unless the value written is 0xA5.
void compare(const tier &t, int32_t w, int32_t h, uint32_t flags, plan_edit edit = nullptr) {
    tmtest::frame f(w, h);
    f.fill_random(tmtest::test_seed() + w * 31 + h + flags);
    fused_scaler s = tmtest::make_scaler(f, flags);
    ASSERT_GE(fused_scaler_init(&s), 0) << w << "x" << h;
    // Edits go to a copy, so the scaler keeps its own plan for the free at the end. The copy is
    // shallow: its pointers still lead to the scaler's buffers.
    fused_kernel_plan edited = *s.plan;
    if (edit) edit(edited);
    const fused_kernel_plan *plan = &edited;
    fill_all(s, 0xA5);
    fused_kernel_thirds_scalar(plan, f.y, f.u, f.v);
    const std::vector<uint8_t> want = snapshot(s);
    fill_all(s, 0xA5);
    t.entry(plan, f.y, f.u, f.v);
    const std::vector<uint8_t> got = snapshot(s);
    size_t first = 0;
    while (first < want.size() && want[first] == got[first]) ++first;
    EXPECT_EQ(first, want.size()) << t.name << " " << w << "x" << h << " flags 0x" << std::hex
                                  << flags << std::dec << " first difference at byte " << first;
    fused_scaler_free(&s);
}

class ThirdsTiers : public testing::TestWithParam<tier> {
  protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported here";
    }
};

TEST_P(ThirdsTiers, EverySubsetAndWidthClass) {
    for (uint32_t subset = 1; subset < 16; ++subset) {
        uint32_t flags = 0;
        // Spreads the subset over the even flag bits: subset 5 holds levels 0 and 2, giving 0x01 |
        // 0x10 = 0x11.
        for (int level = 0; level < 4; ++level)
            if (subset >> level & 1) flags |= 1u << (2 * level);
        for (int32_t w = 384; w < 384 + 192; w += 24) compare(GetParam(), w, 48, flags);
    }
}

TEST_P(ThirdsTiers, OneAndAHalfOnlyEveryWidth) {
    for (int32_t w = 48; w < 48 + 2 * 192 + 8; w += 2) compare(GetParam(), w, 18, FUSED_SCALE_1_5X);
}

TEST_P(ThirdsTiers, PartialChromaStripsAndPaddingCases) {
    const struct {
        int32_t w, h;
        uint32_t flags;
    } cases[] = {{198, 66, 0x05},    {102, 30, 0x04},    {100, 66, 0x01},  {1924, 42, 0x01},
                 {48, 6, 0x01},      {146, 12, 0x01},    {840, 120, 0x55}, {840, 48, 0x50},
                 {1920, 1080, 0x55}, {1000, 1000, 0x55}, {288, 30, 0x05}};
    for (const auto &c : cases) compare(GetParam(), c.w, c.h, c.flags);
}

// Hand-made plans: a plane narrower than its destinations, an odd strip
// count with 12x, a partial strip, a plane too short for a strip.
TEST_P(ThirdsTiers, HandMadePlans) {
    // Applied after init, so the outputs keep the sizes they got for 960x96 while the plan
    // describes a smaller source.
    const plan_edit edits[] = {
        [](fused_kernel_plan &p) { p.width -= 37; },
        [](fused_kernel_plan &p) {
            // A net loss of six rows: 96 become 90, or 15 strips, so the last has no partner for
            // 12x.
            p.height -= 12;
            p.height += 6;
        },
        [](fused_kernel_plan &p) { p.height -= 3; },
        [](fused_kernel_plan &p) { p.height = 5; },
        [](fused_kernel_plan &p) { p.width = 100; },
    };
    for (plan_edit edit : edits) compare(GetParam(), 960, 96, 0x55, edit);
}

INSTANTIATE_TEST_SUITE_P(, ThirdsTiers, testing::ValuesIn(tiers),
                         [](const testing::TestParamInfo<tier> &param) {
                             std::string name = param.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so avx512-emulated becomes avx512_emulated.
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
