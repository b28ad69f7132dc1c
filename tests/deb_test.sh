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
# Depends with the versions the binaries need (GLIBC_2.34, GLIBCXX_3.4.29).
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libgcc-s1; do
  [[ ", $depends," == *", $lib (>= "[0-9]*")",* ]] || { echo "Depends has no version for $lib: $depends"; exit 1; }
done
if command -v lintian >/dev/null; then
  lintian "$deb" >"$scratch/lintian" 2>&1 || true
  # No error, and no warning but the plug-ins' (they link nothing, by design).
  findings=$(grep -E '^(E|W):' "$scratch/lintian" | grep -v 'shared-library-lacks-prerequisites' || true)
  if [ -n "$findings" ]; then
    echo "lintian finds errors or warnings:"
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
         usr/share/doc/vuvoro/copyright usr/share/doc/vuvoro/changelog.gz usr/share/doc/vuvoro/README.md \
         usr/share/doc/vuvoro/examples/synchronet/xtrn/vuvoro/install-xtrn.ini usr/share/doc/vuvoro/examples/enigma/login-sequence.hjson \
         usr/share/doc/vuvoro/examples/wwiv/wwiv.ini usr/share/doc/vuvoro/examples/mystic/logon-menu.txt \
         usr/share/doc/vuvoro/examples/try-door.py usr/share/doc/vuvoro/examples/logrotate/vuvoro; do
  test -e "$scratch/root/$f" || { echo "the package lacks /$f"; exit 1; }
done
# Every link of the installed guides leads to a file in the package.
doc="$scratch/root/usr/share/doc/vuvoro"
for md in "$doc/README.md" "$doc/docs/internals.md"; do
  for target in $(grep -oE '\]\([^)]+\)' "$md" | sed -E 's/^\]\(//; s/\)$//; s/#.*//' | grep -vE '^(https?:|mailto:|$)'); do
    test -e "$(dirname "$md")/$target" || { echo "$(basename "$md") links to $target, which is not installed"; exit 1; }
  done
done
# The man pages say the programs' version.
version=$(dpkg-deb --field "$deb" Version)
for page in pexhost trovset; do
  title=$(zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | grep "^\.TH ")
  [[ $title == *"\"VUVORO $version\""* ]] || { echo "$page.1 does not say version $version: $title"; exit 1; }
done
help=$(python3 "$doc/examples/try-door.py" --help)
grep -q "^Usage: try-door.py" <<<"$help" || { echo "try-door.py --help says no usage"; exit 1; }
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
