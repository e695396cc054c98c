# Shared preamble of the bench/run_*.sh scripts (bash). Source it first:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   bench_init                              # or: bench_init build/release-bench
#   bench_require_tools curl ffmpeg
#   bench_python_packages requests:python3-requests
#   bench_build vexo_bench_x                # or: bench_build --with-tests vexo_bench_x
#   "$build/bench/vexo_bench_x" "$@"
#
# After bench_init: $root is the checkout, $build the release build folder
# (VEXO_BENCH_BUILD_DIR overrides the script's default), the shell sits in
# $root, and ccache shares hits across worktrees. VEXO_BENCH_JOBS sets the
# build's parallelism (default 3: the machine is shared).
set -euo pipefail

# bench_init [default build folder, relative to the checkout]
bench_init() {
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${VEXO_BENCH_BUILD_DIR:-$root/${1:-build/release}}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  cd "$root"
}

# bench_require_tools tool... : stops the script when a tool is not on PATH.
bench_require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
}

# The Debian interpreter: the python3-* packages belong to it.
py=/usr/bin/python3

# bench_python_packages module:debian-package... : installs the Debian packages
# whose modules the Debian interpreter cannot import. Bench-only packages
# live here, not in scripts/debian-packages.txt.
bench_python_packages() {
  local spec missing=()
  for spec in "$@"; do
    "$py" -c "import ${spec%%:*}" 2>/dev/null || missing+=("${spec#*:}")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# bench_build [--with-tests] target... : configures the release preset in
# $build and builds the targets. --with-tests turns the test helpers on, for
# benchmarks that run loopback fakes.
bench_build() {
  local configure=()
  if [ "${1:-}" = --with-tests ]; then
    configure=(-DVEXO_BUILD_TESTS=ON -DVEXO_BUILD_BENCH=ON)
    shift
  fi
  cmake --preset release -B "$build" "${configure[@]}" >/dev/null
  cmake --build "$build" -j "${VEXO_BENCH_JOBS:-3}" --target "$@"
}
