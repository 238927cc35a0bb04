// Splat constants of the vector tiers, read from memory. Written as a set1
// intrinsic, or loaded from a table whose contents the compiler can see,
// GCC 12 rebuilds a splat from a general register at each use (an immediate
// move, vmovd and a broadcast on the shuffle port), tens of instructions per
// iteration of block and chunk code. Passing the table's address through an
// empty asm statement makes its contents unknown to the compiler, so a use is
// one vector load, or a register the compiler keeps it in. Included by
// per-tier files only: static inline templates.
#pragma once

#include <cstdint>

namespace tallowmere {

// `table`, with its contents hidden from the compiler.
template <typename T>
static inline const T *hidden_constant(const T *table) {
    asm("" : "+r"(table));
    return table;
}

// A splat of one value in `count` lanes of type T, for tables of constants.
template <typename T, int count>
struct alignas(count * sizeof(T) < 64 ? count * sizeof(T) : 64) splat {
    T lane[count];
};

template <typename T, int count>
static constexpr splat<T, count> splat_of(T value) {
    splat<T, count> s{};
    for (int i = 0; i < count; ++i) s.lane[i] = value;
    return s;
}

}  // namespace tallowmere
