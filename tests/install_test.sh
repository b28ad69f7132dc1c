#!/usr/bin/env bash
# An installed pexhost finds its plug-ins and screens with no option, from
# any current folder, and trovset sits beside it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
test -x "$prefix/usr/bin/pexhost"
test -x "$prefix/usr/bin/trovset"
mkdir "$prefix/home"
cd /
out=$(printf '\r' | "$prefix/usr/bin/pexhost" --home "$prefix/home" --pause-unit-ms 0 --charset cp437 VUVORO)
case "$out" in *"C O U N T E R"*) ;; *) echo "installed pexhost did not show the installed CALL.ANS"; exit 1 ;; esac
test "$(od -An -tu1 "$prefix/home/VUVORO.DAT" | tr -s ' ')" = " 0 0 0 0 0 0 1"
printf '0000042y' | PROBOARD="$prefix/home" "$prefix/usr/bin/trovset" >/dev/null
test "$(od -An -tu1 "$prefix/home/VUVORO.DAT" | tr -s ' ')" = " 0 0 0 0 0 4 2"
echo "installed programs work"
