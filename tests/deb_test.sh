#!/usr/bin/env bash
# The Debian package: built by cpack from the install rules, unpacked into a
# scratch root, and the counter run from there.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/vuvoro_*.deb)
test "$(dpkg-deb --field "$deb" Package)" = vuvoro
mkdir "$scratch/root" "$scratch/home"
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/pexhost usr/bin/trovset usr/lib/pexhost/VUVORO.pex usr/lib/pexhost/QUIVAR.pex \
         usr/share/pexhost/screens/CALL.ANS usr/share/man/man1/pexhost.1 usr/share/man/man1/trovset.1; do
  test -e "$scratch/root/$f" || { echo "the package lacks /$f"; exit 1; }
done
cd /
out=$(printf '\r' | "$scratch/root/usr/bin/pexhost" --home "$scratch/home" --pause-unit-ms 0 --charset cp437 VUVORO)
case "$out" in *"C O U N T E R"*) ;; *) echo "the packaged pexhost did not show its CALL.ANS"; exit 1 ;; esac
test "$(od -An -tu1 "$scratch/home/VUVORO.DAT" | tr -s ' ')" = " 0 0 0 0 0 0 1"
echo "the package installs and runs"
