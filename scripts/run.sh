#!/usr/bin/env bash
# Builds the client (installing what is missing), starts the local service
# in the background and the client against it; the service stops when the
# client ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

build/release/pavlor-localservice &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
echo "Nothing sends e-mail: the local service prints every verification code in this terminal."

build/release/pavlor "$@"
