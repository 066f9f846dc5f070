#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and runs each from its seed corpus for FUZZ_SECONDS
# (default 60); fails on the first crash, sanitizer report, leak, slow input or memory
# blow-up, leaving the input in BUILD_DIR/artifacts/.
#   scripts/run-fuzz.sh [BUILD_DIR] [libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
shift $(( $# > 0 ? 1 : 0 ))
seconds=${FUZZ_SECONDS:-60}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVARKON_BUILD_FUZZ=ON \
  -DVARKON_BUILD_TESTS=OFF -DVARKON_BUILD_BENCH=OFF
# shellcheck disable=SC2046
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target $(cut -d' ' -f1 "$build/fuzzers.txt")

mkdir -p "$build/artifacts"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
while read -r name seeds; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  dict=()
  if [ -f "$build/bin/$name.dict" ]; then dict=(-dict="$build/bin/$name.dict"); fi
  echo "== $name for ${seconds}s"
  # New inputs go to the first directory; the seed directories are only read.
  # shellcheck disable=SC2086
  if ! "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "${dict[@]}" "$@" \
      "$corpus" $seeds; then
    echo "$name failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
done < "$build/fuzzers.txt"
