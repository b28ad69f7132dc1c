#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian
# packages), checks the code's layout, builds, and runs every test: once
# plainly, once under the address and undefined-behaviour sanitizers, then
# each libFuzzer target for a bounded time (FUZZ_SECONDS, default 20) from
# its seed corpus. One line per stage; a failing stage shows what failed
# (the failing tests' output, a build's errors) and the later stages still
# run; every log is kept in build/logs/. The byte table comes last, then
# the failed stages, if any, and the closing count. VUVORO_JOBS sets how
# many builds and tests run at once.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang libclang-rt-dev pkg-config binutils libgtest-dev libgmock-dev libvterm-dev tmux
  libncurses-dev ncurses-term clang-format python3 telnet dpkg dpkg-dev lintian gzip libfuse3-dev fuse3 sshfs logrotate
  openssh-server openssh-client)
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
# VUVORO_JOBS sets how many builds and tests run at once (default: the
# presets', 8 tests, 3 fuzzers; the build: every core).
jobs=()
[ -n "${VUVORO_JOBS:-}" ] && jobs=(-j "$VUVORO_JOBS")
failed_stages=()

# What of a failed stage's log to show: the failing tests' own output (ctest
# prints it after each failed test's line), or a build's errors.
show_failure() {
  local log=$1
  if grep -q 'tests failed out of' "$log"; then
    awk '/^ *[0-9]+\/[0-9]+ Test/ { show = ($0 ~ /\*\*\*(Failed|Timeout|Exception)|Not Run/) }
         show && !/^ *Start [0-9]+:/ { print }
         /tests failed out of/ { tail = 1 }
         tail && !show { print }' "$log"
  else
    local errors
    errors=$(grep -E -B2 -A8 'error|FAILED|Error|failed' "$log" || true)
    if [ -n "$errors" ]; then head -150 <<<"$errors"; else tail -80 "$log"; fi
  fi
}

# Runs a stage with its output in $logs/NAME.log and says one line; a
# failed stage shows what failed, and the later stages still run.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  if "$@" >"$logs/$name.log" 2>&1; then
    local summary
    summary=$(grep -E '^[0-9]+% tests passed' "$logs/$name.log" | tail -1 || true)
    echo "ok    $name ($((SECONDS - start)) s)${summary:+: $summary}"
  else
    echo "FAIL  $name ($((SECONDS - start)) s); what failed (the whole log: $logs/$name.log):"
    show_failure "$logs/$name.log"
    failed_stages+=("$name")
    return 1
  fi
}

stage format sh -c "git ls-files '*.cc' '*.h' '*.cpp' | xargs clang-format --dry-run --Werror" || true
for preset in default asan fuzz; do
  extra=()
  [ "$preset" = fuzz ] && extra=(-DVUVORO_FUZZ_SECONDS="${FUZZ_SECONDS:-20}")
  rm -f "$logs/$preset-tests.log"
  if stage "$preset-build" sh -c 'p=$1; shift; n=$1; shift; cmake --preset "$p" "$@" && cmake --build --preset "$p" ${n:+-j "$n"}' \
    sh "$preset" "${VUVORO_JOBS:-}" "${extra[@]}"; then
    stage "$preset-tests" ctest --preset "$preset" "${jobs[@]}" || true
  fi
done

if [ -x build/default/bin/encoder_bench ] && stage bench build/default/bin/encoder_bench; then
  echo
  cat "$logs/bench.log"
fi
echo
# The closing line: every ctest case of the plain and sanitized runs and the
# fuzzers; a stage that failed without a test count counts as one failure.
total=0
failed=0
for preset in default asan fuzz; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$preset-tests.log" 2>/dev/null | tail -1 || true)
  [ -n "$line" ] || continue
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$((total + t))
  failed=$((failed + f))
done
for s in "${failed_stages[@]}"; do
  case $s in *-tests) grep -q 'tests failed out of' "$logs/$s.log" || failed=$((failed + 1)) ;; *) failed=$((failed + 1)) ;; esac
done
if ((${#failed_stages[@]})); then
  echo "failed stages: ${failed_stages[*]}"
fi
echo "tests: $((total - failed)) passed, $failed failed"
((${#failed_stages[@]} == 0))
