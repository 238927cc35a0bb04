// The step table: flags, ratios and names in walking order.
#include <gtest/gtest.h>

#include <string>

#include "tallowmere.h"

// Row i must carry flag 1 << i, because callers use the row number to index outputs. The ratio
// num/den is output size over source size: 1.5x is 2/3, so 1920 becomes 1280.
TEST(Steps, TableRowsInOrder) {
    struct row {
        uint32_t flag, num, den;
        const char *name;
    } expected[8] = {{0x01, 2, 3, "FUSED_SCALE_1_5X"}, {0x02, 1, 2, "FUSED_SCALE_2X"},
                     {0x04, 1, 3, "FUSED_SCALE_3X"},   {0x08, 1, 4, "FUSED_SCALE_4X"},
                     {0x10, 1, 6, "FUSED_SCALE_6X"},   {0x20, 1, 8, "FUSED_SCALE_8X"},
                     {0x40, 1, 12, "FUSED_SCALE_12X"}, {0x80, 1, 16, "FUSED_SCALE_16X"}};
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fused_scale_steps[i].flag, expected[i].flag);
        EXPECT_EQ(fused_scale_steps[i].index, i);
        EXPECT_EQ(fused_scale_steps[i].num, expected[i].num);
        EXPECT_EQ(fused_scale_steps[i].den, expected[i].den);
        // Compares the text, not the pointers.
        EXPECT_EQ(std::string(fused_scale_steps[i].name), expected[i].name);
    }
    // Rows 0, 2, 4 and 6: 1 + 4 + 16 + 64 = 0x55.
    EXPECT_EQ(FUSED_SCALE_1_5X | FUSED_SCALE_3X | FUSED_SCALE_6X | FUSED_SCALE_12X, 0x55u);
    EXPECT_EQ(FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X, 0xAAu);
}
