#!/bin/bash
# Calls counted on one home shared by four machines: four mounts of one
# folder, each a machine with a host name of its own (a UTS namespace), 16,
# 64 and 128 calls of the door at once spread over them, for each kind of
# share: the FUSE shares of tests/fixtures/share_fs.cc, sshfs over loopback,
# and sshfs through a relay that holds every byte 10 ms each way.
#
#   sudo bench/shared_home.sh [BUILD] [PEXHOST]
#
# BUILD is the build folder (default build/default); PEXHOST the door to
# measure (default BUILD/bin/pexhost; give an older release's to compare).
# Needs root, /dev/fuse, fuse3, sshfs, openssh-server and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
pexhost=${2:-$build/bin/pexhost}
share_fs=$build/tests/pex/share_fs
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
trap 'for m in "$work"/m*; do fusermount3 -u -z "$m" 2>/dev/null || true; done
      [ -f "$work/sshd.pid" ] && kill "$(cat "$work/sshd.pid")" 2>/dev/null; rm -rf "$work"' EXIT

ssh-keygen -q -t ed25519 -N '' -f "$work/host"
ssh-keygen -q -t ed25519 -N '' -f "$work/user"
cp "$work/user.pub" "$work/authorized"
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host
AuthorizedKeysFile $work/authorized
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -f "$work/sshd_config" -E "$work/sshd.log"

# A relay for ssh's ProxyCommand that holds every byte 10 ms each way.
cat >"$work/slow.py" <<'EOF'
import os, queue, socket, sys, threading, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
def pump(read, write):
    q = queue.Queue()
    def later():
        while (item := q.get())[1]:
            time.sleep(max(0, item[0] + 0.010 - time.monotonic()))
            write(item[1])
    t = threading.Thread(target=later, daemon=True)
    t.start()
    while data := read():
        q.put((time.monotonic(), data))
    q.put((0, b""))
    t.join()
threading.Thread(target=pump, args=(lambda: os.read(0, 65536), s.sendall), daemon=True).start()
pump(lambda: s.recv(65536), lambda d: os.write(1, d))
EOF

ssh_options="IdentityFile=$work/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes"
mount_one() {  # KIND MOUNTPOINT [share_fs options]
  local kind=$1 at=$2
  shift 2
  case $kind in
  share_fs) "$share_fs" "$work/src" "$at" "$@" ;;
  sshfs) sshfs -p "$port" -o "$ssh_options" "root@127.0.0.1:$work/src" "$at" ;;
  sshfs-10ms) sshfs -o "ProxyCommand=python3 $work/slow.py $port" -o "$ssh_options" "root@127.0.0.1:$work/src" "$at" ;;
  esac
}

run() {  # CALLS KIND [share_fs options]
  local calls=$1 kind=$2
  shift 2
  rm -rf "$work/src" "$work"/status.*
  mkdir -p "$work/src"
  for i in 0 1 2 3; do
    mkdir -p "$work/m$i"
    mount_one "$kind" "$work/m$i" "$@"
  done
  printf '\0\0\0\0\0\0\0' >"$work/src/VUVORO.DAT"
  printf '\r' >"$work/enter"
  local start end k
  start=$(date +%s.%N)
  for ((k = 0; k < calls; k++)); do
    (status=0
      unshare --uts sh -c "hostname machine-$((k % 4)); exec $pexhost --home $work/m$((k % 4)) --log $work/log \
        --idle 200 --pause-unit-ms 0 VUVORO" <"$work/enter" >/dev/null 2>&1 || status=$?
      echo $status >"$work/status.$k") &
  done
  wait
  end=$(date +%s.%N)
  local counted failed left
  counted=$((10#$(od -An -tu1 "$work/src/VUVORO.DAT" | tr -d ' ')))
  failed=$(cat "$work"/status.* | grep -vc '^0$' || true)
  left=$(ls -A "$work/src" | grep -vc '^VUVORO.DAT$' || true)
  printf '%-34s %4d calls: %4d counted, %3d failed, %d files left, %6.1f s\n' "$kind $*" "$calls" "$counted" \
    "$failed" "$left" "$(echo "$end - $start" | bc)"
  for i in 0 1 2 3; do fusermount3 -u -z "$work/m$i"; done
}

echo "$pexhost, four machines:"
for calls in ${CALLS:-16 64 128}; do
  run $calls share_fs --locks=local
  run $calls share_fs --locks=enolck
  run $calls share_fs --locks=enolck --keep-cache
  run $calls share_fs --locks=enolck --excl=eperm
  run $calls share_fs --locks=enolck --excl=ignored
  run $calls share_fs --locks=enolck --busy-unlink
  run $calls sshfs
  run $calls sshfs-10ms
done
