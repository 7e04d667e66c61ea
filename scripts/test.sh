#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then runs the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Every checkout builds through one fixed path, a link to itself: compile
# commands then name the same files whichever folder
# the clone is in, so a new clone of a commit already built on this machine
# comes out of ccache. The lock keeps two runs from turning the link under
# each other.
link_home="${XDG_CACHE_HOME:-$HOME/.cache}/pavlor"
mkdir -p "$link_home"
exec 9>"$link_home/checkout.lock"
flock 9
ln -sfn "$PWD" "$link_home/checkout"
cd "$link_home/checkout"

jobs=$(nproc)

# No precompiled headers here: a header cached by ccache names the folder
# it was first built in, and a clone whose cache entry came from a folder
# since removed would fail to build. Plain compiles come out of the cache
# whatever folder made them.
cmake --preset debug -B build/ci -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
cmake --build build/ci -j "$jobs"

# Fuzz the channel decoder for a few seconds with clang's libFuzzer.
cmake --preset fuzz -B build/ci-fuzz -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
cmake --build build/ci-fuzz -j "$jobs"
mkdir -p build/ci-fuzz/corpus
build/ci-fuzz/fuzz_codec -max_total_time="${PAVLOR_FUZZ_SECONDS:-20}" -max_len=4096 build/ci-fuzz/corpus 2>build/ci-fuzz/fuzz.log \
  || { tail -40 build/ci-fuzz/fuzz.log; exit 1; }
# And the gateway's push decoders, from a few seed payloads.
mkdir -p build/ci-fuzz/push_corpus
cp tests/core/fuzz_push_seeds/* build/ci-fuzz/push_corpus/
build/ci-fuzz/fuzz_push -max_total_time="${PAVLOR_FUZZ_SECONDS:-20}" -max_len=4096 build/ci-fuzz/push_corpus 2>build/ci-fuzz/fuzz_push.log \
  || { tail -40 build/ci-fuzz/fuzz_push.log; exit 1; }

cd build/ci
# The slowest test needs about a minute on a loaded machine; a hang should
# cost two, not five.
ctest -j "$jobs" --output-on-failure --timeout 120
