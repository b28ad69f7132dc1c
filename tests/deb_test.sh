#!/usr/bin/env bash
# The Debian package: built by cpack from the install rules, checked by
# lintian (no errors), unpacked into a scratch root and the counter run from
# there; then installed by dpkg into a scratch root over an older version,
# which must leave a board's VUVORO.DAT as it was.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/vuvoro_*.deb)
test "$(dpkg-deb --field "$deb" Package)" = vuvoro
if command -v lintian >/dev/null; then
  lintian "$deb" >"$scratch/lintian" 2>&1 || true
  if grep -q '^E:' "$scratch/lintian"; then
    echo "lintian finds errors:"
    cat "$scratch/lintian"
    exit 1
  fi
else
  echo "lintian is not installed: its check is skipped"
fi
mkdir "$scratch/root" "$scratch/home"
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/pexhost usr/bin/trovset usr/lib/pexhost/VUVORO.pex usr/lib/pexhost/QUIVAR.pex \
         usr/share/pexhost/screens/CALL.ANS usr/share/man/man1/pexhost.1.gz usr/share/man/man1/trovset.1.gz \
         usr/share/doc/vuvoro/copyright usr/share/doc/vuvoro/changelog.gz usr/share/doc/vuvoro/README.md; do
  test -e "$scratch/root/$f" || { echo "the package lacks /$f"; exit 1; }
done
(cd / && printf '\r' | "$scratch/root/usr/bin/pexhost" --home "$scratch/home" --pause-unit-ms 0 --charset cp437 VUVORO) \
  >"$scratch/out.txt"
grep -q "C O U N T E R" "$scratch/out.txt" || { echo "the packaged pexhost did not show its CALL.ANS"; exit 1; }
test "$(od -An -tu1 "$scratch/home/VUVORO.DAT" | tr -s ' ')" = " 0 0 0 0 0 0 1"

# An upgrade: the same package as version 0.9.0 first, then this one.
old="$scratch/old"
dpkg-deb -R "$deb" "$old"
sed -i 's/^Version: .*/Version: 0.9.0/' "$old/DEBIAN/control"
dpkg-deb -b "$old" "$scratch/old.deb" >/dev/null
sys="$scratch/sys"
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/srv/bbs"
touch "$sys/var/lib/dpkg/status"
install=(dpkg --root="$sys" --force-not-root --force-depends --force-script-chrootless --log=/dev/null -i)
"${install[@]}" "$scratch/old.deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
printf '\0\0\1\2\3\4\5' >"$sys/srv/bbs/VUVORO.DAT"
"${install[@]}" "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
test "$(od -An -tu1 "$sys/srv/bbs/VUVORO.DAT" | tr -s ' ')" = " 0 0 1 2 3 4 5" || { echo "the upgrade touched VUVORO.DAT"; exit 1; }
grep -q "^Version: $(dpkg-deb --field "$deb" Version)$" "$sys/var/lib/dpkg/status" || { echo "the upgrade did not take"; exit 1; }
echo "the package passes lintian, installs, runs and upgrades"
