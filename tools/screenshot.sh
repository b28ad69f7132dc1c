#!/usr/bin/env bash
# Makes docs/counter.png, the README's picture: a real run of VUVORO for the
# count 0012345, captured by pexhost (--capture) and rendered by ansilove
# (Debian package ansilove).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
printf '\0\0\1\2\3\4\5' > "$home/VUVORO.DAT"
printf '\r' | build/release/bin/pexhost --home "$home" --mode 0 --pause-unit-ms 0 --charset cp437 \
  --capture docs/counter.ans VUVORO > /dev/null
ansilove -o docs/counter.png docs/counter.ans > /dev/null
echo "docs/counter.png"
