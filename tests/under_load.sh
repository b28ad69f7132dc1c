#!/bin/bash
# The suite on a busy machine: ROUNDS rounds (3) of COPIES copies (3) of
# ctest at once on the same build, with BURN busy loops (0) beside them.
# Exits non-zero if any copy failed. Run from the source folder after
# `cmake --build --preset default`.
rounds=${ROUNDS:-3} copies=${COPIES:-3} burn=${BURN:-0}
burners=()
for ((i = 0; i < burn; i++)); do
  (while :; do :; done) &
  burners+=($!)
done
trap 'kill "${burners[@]}" 2>/dev/null' EXIT
failed=0
for ((round = 1; round <= rounds; round++)); do
  for ((copy = 1; copy <= copies; copy++)); do
    ctest --preset default -j"${VUVORO_JOBS:-$(nproc)}" > "build/logs/load-$round-$copy.log" 2>&1 &
  done
  wait $(jobs -p | grep -v -F -x -f <(printf '%s\n' "${burners[@]}"))
  for ((copy = 1; copy <= copies; copy++)); do
    log="build/logs/load-$round-$copy.log"
    echo "round $round, copy $copy: $(grep -E 'tests passed' "$log")"
    grep -q '100% tests passed' "$log" || { failed=1; grep -E '\*\*\*' "$log"; }
  done
done
exit $failed
