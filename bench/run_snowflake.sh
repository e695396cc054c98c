#!/usr/bin/env bash
# Builds the Snowflake benchmark with the release preset (test helpers on, for
# the loopback fakes) and runs it: PUT of 100 MiB to the loopback S3 stage,
# plain and client-side encrypted, next to curl -T and openssl enc of the same
# file, and the engine's per-conversion overhead over FakeSession.
#
#   bash bench/run_snowflake.sh              # build folder: build/release
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/release}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

for tool in curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DVEXO_BUILD_TESTS=ON -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target vexo_bench_snowflake
"$build/bench/vexo_bench_snowflake" "$@"
