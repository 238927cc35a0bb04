/* Builds against an installed libtallowmere, through CMake or pkg-config. */
#include <tallowmere.h>

int main(void) {
    fused_scaler s = {0};
    s.src_width = 64;
    s.src_height = 4;
    s.src_y_stride = 64;
    s.src_uv_stride = 32;
    s.requested_flags = FUSED_SCALE_2X;
    if (fused_scaler_init(&s) < 0) return 1;
    fused_scaler_free(&s);
    printf("consumer: ok\n");
    return 0;
}
