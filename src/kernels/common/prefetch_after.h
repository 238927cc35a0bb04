// Placing a software prefetch after a given computation. GCC schedules a
// prefetch as early as its address allows, so prefetches written between the
// stages of a block's code all end up at the top of it, issued in one burst.
// Passing the address through an empty asm statement that also takes the
// stage's result makes the address known only once that result is computed:
// the prefetch then follows the stage, and the prefetches of a block are
// issued at the pace its code retires. The statement is not volatile, so it
// orders nothing else. Included by per-tier files only: static inline
// templates.
#pragma once

namespace tallowmere {

// `address`, as the compiler may use it only after `value` is computed.
template <typename T, typename V>
__attribute__((always_inline)) static inline const T *after_value(const T *address,
                                                                  const V &value) {
#if defined(TALLOWMERE_EMULATE_AVX512)
    // The emulated vectors are not register operands; the order does not
    // matter there.
    (void)value;
#else
    asm("" : "+r"(address) : "v"(value));
#endif
    return address;
}

}  // namespace tallowmere
