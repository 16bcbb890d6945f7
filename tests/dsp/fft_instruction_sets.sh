#!/usr/bin/env bash
# Each FFT level's object, and each level's vector sine and cosine, holds only the
# instructions of its level: level 1 SSE2 (a processor with SSE2 and no SSE3 runs
# it), levels 2 and 3 SSSE3 at most (a processor with SSSE3 and no SSE4.1 runs
# them), level 4 AVX without FMA or AVX2.
set -euo pipefail
build=${1:?build folder}
objects="$build/CMakeFiles/kovalink_dsp.dir/dsp"
command -v objdump >/dev/null || { echo "objdump missing"; exit 1; }

sse3='addsubp|haddp|hsubp|movshdup|movsldup|lddqu|movddup'
ssse3='pshufb|palignr|pabs[bwd]|phadd|phsub|pmaddubsw|pmulhrsw|psign[bwd]'
sse4='blendp|blendvp|pblend|roundp|rounds|dpp[sd]|ptest|pmulld|pmuldq|insertps|extractps|pextr[bdq]|pinsr[bdq]|pmovzx|pmovsx|pmin[su][bdw]|pmax[su][bdw]|packusdw|pcmpeqq|pcmpgtq|crc32|popcnt|movntdqa|mpsadbw|phminposuw|pcmp[ei]str'
avx='^v|ymm'
fma='vfn?m(add|sub)'
avx2='vperm(d|q|ps|pd|2i128|ilvar)|vpbroadcast|vbroadcasti|vinserti128|vextracti128|vgather|vpgather|vpsllv|vpsrlv|vpsrav|vpmaskmov|vpblendd'

# Mnemonics of one object, one per line (ymm operands marked).
mnemonics() {
  objdump -d --no-show-raw-insn "$1" | awk -F'\t' 'NF >= 2 {split($2, a, " "); m = a[1]; if ($2 ~ /ymm/) m = m " ymm"; print m}'
}

fail=0
check() {
  local object=$1 pattern=$2 what=$3
  local found
  found=$(mnemonics "$objects/$object" | grep -E "$pattern" | sort | uniq -c || true)
  if [[ -n $found ]]; then
    echo "$object uses $what:"
    echo "$found"
    fail=1
  fi
}
for object in fft_sse2.cpp.o fft_ssse3.cpp.o fft_avx.cpp.o fft_avx2.cpp.o \
  vector_math_sse2.cpp.o vector_math_avx.cpp.o vector_math_avx2.cpp.o; do
  [[ -f $objects/$object ]] || { echo "missing $objects/$object"; exit 1; }
done
check fft_sse2.cpp.o "$sse3|$ssse3|$sse4|$avx" "instructions above SSE2"
check vector_math_sse2.cpp.o "$sse3|$ssse3|$sse4|$avx" "instructions above SSE2"
check fft_ssse3.cpp.o "$sse4|$avx" "instructions above SSSE3"
check fft_avx.cpp.o "$fma|$avx2" "FMA or AVX2 instructions"
check vector_math_avx.cpp.o "$fma|$avx2" "FMA or AVX2 instructions"
for object in fft_avx2.cpp.o vector_math_avx2.cpp.o; do
  fused=$(mnemonics "$objects/$object" | grep -Ec "$fma" || true)
  [[ $fused -gt 0 ]] || { echo "$object: level 5 uses no fused multiply-add"; fail=1; }
done
for object in fft_avx.cpp.o vector_math_avx.cpp.o vector_math_avx2.cpp.o; do
  wide=$(mnemonics "$objects/$object" | grep -c "ymm" || true)
  [[ $wide -gt 0 ]] || { echo "$object: levels 4 and 5 use no 256-bit registers"; fail=1; }
done
[[ $fail == 0 ]] && echo "every level within its instruction set"
exit $fail
