#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then runs the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"

# Fuzz the channel decoder for a few seconds with clang's libFuzzer.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build/fuzz/corpus
build/fuzz/fuzz_codec -max_total_time="${PAVLOR_FUZZ_SECONDS:-20}" -max_len=4096 build/fuzz/corpus 2>build/fuzz/fuzz.log \
  || { tail -40 build/fuzz/fuzz.log; exit 1; }
# And the gateway's push decoders, from a few seed payloads.
mkdir -p build/fuzz/push_corpus
cp tests/core/fuzz_push_seeds/* build/fuzz/push_corpus/
build/fuzz/fuzz_push -max_total_time="${PAVLOR_FUZZ_SECONDS:-20}" -max_len=4096 build/fuzz/push_corpus 2>build/fuzz/fuzz_push.log \
  || { tail -40 build/fuzz/fuzz_push.log; exit 1; }

cd build/debug
ctest -j "$jobs" --output-on-failure --timeout 300
