#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian
# packages), checks the code's layout, builds, and runs every test: once
# plainly, once under the address and undefined-behaviour sanitizers, then
# each libFuzzer target for a bounded time (FUZZ_SECONDS, default 20) from
# its seed corpus. One line per stage; a failing stage shows its log in
# full; every log is kept in build/logs/. The byte table comes last.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang libclang-rt-dev pkg-config binutils libgtest-dev libgmock-dev libvterm-dev tmux
  libncurses-dev ncurses-term clang-format python3 telnet dpkg dpkg-dev lintian gzip)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

logs=build/logs
mkdir -p "$logs"
# Runs a stage with its output in $logs/NAME.log; says one line, or shows
# the log and stops when the stage fails.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  if "$@" >"$logs/$name.log" 2>&1; then
    local summary
    summary=$(grep -E '^[0-9]+% tests passed' "$logs/$name.log" | tail -1 || true)
    echo "ok    $name ($((SECONDS - start)) s)${summary:+: $summary}"
  else
    echo "FAIL  $name ($((SECONDS - start)) s); its log, $logs/$name.log:"
    cat "$logs/$name.log"
    exit 1
  fi
}

stage format sh -c "git ls-files '*.cc' '*.h' '*.cpp' | xargs clang-format --dry-run --Werror"
for preset in default asan fuzz; do
  extra=()
  [ "$preset" = fuzz ] && extra=(-DVUVORO_FUZZ_SECONDS="${FUZZ_SECONDS:-20}")
  stage "$preset-build" sh -c 'cmake --preset "$0" "$@" && cmake --build --preset "$0"' "$preset" "${extra[@]}"
  stage "$preset-tests" ctest --preset "$preset"
done

echo
build/default/bin/encoder_bench
echo
# The closing line: every ctest case of the plain and sanitized passes.
total=0
failed=0
for preset in default asan fuzz; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$preset-tests.log" | tail -1)
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$((total + t))
  failed=$((failed + f))
done
echo "tests: $((total - failed)) passed, $failed failed"
