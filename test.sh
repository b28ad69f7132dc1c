#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian
# packages), checks the code's layout, builds, and runs every test: once plainly, once under the
# address and undefined-behaviour sanitizers, then each libFuzzer target for
# a bounded time (FUZZ_SECONDS, default 20) from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang libclang-rt-dev pkg-config binutils libgtest-dev libgmock-dev libvterm-dev tmux libncurses-dev ncurses-term clang-format)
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

echo "== format"
git ls-files '*.cc' '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

for preset in default asan fuzz; do
  echo "== $preset"
  extra=()
  [ "$preset" = fuzz ] && extra=(-DVUVORO_FUZZ_SECONDS="${FUZZ_SECONDS:-20}")
  cmake --preset "$preset" "${extra[@]}" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
