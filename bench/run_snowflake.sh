#!/usr/bin/env bash
# Builds the Snowflake benchmark with the release preset (test helpers on, for
# the loopback fakes) and runs it: PUT of 100 MiB to the loopback S3 stage,
# plain and client-side encrypted, next to curl -T and openssl enc of the same
# file, and the engine's per-conversion overhead over FakeSession.
#
#   bash bench/run_snowflake.sh              # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools curl openssl
bench_build --with-tests vexo_bench_snowflake
"$build/bench/vexo_bench_snowflake" "$@"
