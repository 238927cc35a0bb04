#!/bin/sh
# Fails when the shared library exports any name other than fused_*, or
# misses one of the names callers link against: the fixed ones below and
# fused_kernel_<family>_<tier> for every family of the kernel list (its
# X( and COMBINED( lines) and every tier.
# Usage: check_exports.sh LIBRARY KERNEL_LIST_HEADER
set -eu
lib="$1"
kernel_list="$2"
names=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
status=0
for name in $names; do
  case "$name" in
    fused_*) ;;
    *) echo "unexpected exported symbol: $name"; status=1 ;;
  esac
done
families=$(sed -n 's/^ *\(X\|COMBINED\)(\([a-z0-9_]*\).*/\2/p' "$kernel_list")
[ -n "$families" ] || { echo "no kernel families read from $kernel_list"; exit 1; }
kernels=$(for family in $families; do
  for tier in scalar avx2 avx512; do echo "fused_kernel_${family}_${tier}"; done
done)
for required in fused_log fused_scratch_exhausted_warn fused_scale_steps fused_detect_cpu \
    fused_detect_cpu_reset fused_simd_available fused_avx512_compiled fused_scaler_init \
    fused_scaler_run fused_scaler_free fused_version fused_scaler_tier $kernels \
    fused_tonemap_generate_luts fused_tonemap_apply fused_tonemap_apply_p010 \
    fused_tonemap_apply_scalar fused_tonemap_apply_p010_scalar fused_tonemap_avx512_compiled \
    fused_tonemap_apply_avx2 fused_tonemap_apply_p010_avx2 fused_tonemap_apply_avx512 \
    fused_tonemap_apply_p010_avx512; do
  echo "$names" | grep -qx "$required" || { echo "missing exported symbol: $required"; status=1; }
done
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libtallowmere.so.1" ] || { echo "unexpected SONAME: $soname"; status=1; }
[ $status -eq 0 ] && echo "exports: ok ($(echo "$names" | wc -l) fused_ names)"
exit $status
