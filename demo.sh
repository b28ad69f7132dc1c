#!/usr/bin/env bash
# Builds pexhost and the plug-ins, then runs the call counter in this
# terminal on the demo home folder ./demo-home (made on first use). Each run
# counts one call; press Enter at the prompt to end it. Extra arguments go
# to pexhost, e.g. ./demo.sh --pause-unit-ms 30
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -x build/release/bin/pexhost ]; then
  echo "building (the first time takes a few seconds)"
else
  echo "building"
fi
# Quiet when all goes well; the compiler's own words when it does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset release && cmake --build --preset release; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo.sh: the build failed (above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
mkdir -p demo-home
exec build/release/bin/pexhost --home demo-home "$@" VUVORO
