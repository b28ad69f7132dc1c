#!/usr/bin/env python3
"""The CPU a whole door session takes, against another build's pexhost.

    python3 bench/door_cpu.py OURS OTHER [SECONDS [PAIRS]]

Each pair runs both pexhost binaries at the same moments, each a door on
pipes (CP437, no background screen, count 0000001) that waits SECONDS
(30) at the prompt before the caller presses Enter; it prints each one's
CPU (user and system, from wait4) and the bytes it sent, then the medians.
OTHER is a pexhost built from another commit, for example in a worktree:
git worktree add /tmp/old 7d13c1b && cmake --preset default -S /tmp/old
&& cmake --build /tmp/old/build/default --target pexhost VUVORO QUIVAR.
"""
import os
import statistics
import sys
import tempfile
import threading
import time


def run(binary, seconds, empty, results):
    home = tempfile.mkdtemp(prefix="vuvoro-cpu-")
    with open(os.path.join(home, "VUVORO.DAT"), "wb") as f:
        f.write(b"\0\0\0\0\0\0\1")
    keys_r, keys_w = os.pipe()
    out_r, out_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(keys_r, 0)
        os.dup2(out_w, 1)
        os.execv(binary, [binary, "--home", home, "--mode", "0", "--charset", "cp437", "--idle", "0",
                          "--emulation", "ansi", "--screens", empty, "VUVORO"])
    os.close(keys_r)
    os.close(out_w)
    sent = [0]

    def drain():
        while True:
            chunk = os.read(out_r, 65536)
            if not chunk:
                break
            sent[0] += len(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    time.sleep(seconds)
    os.write(keys_w, b"\r")
    _, status, usage = os.wait4(pid, 0)
    reader.join()
    results[binary] = ((usage.ru_utime + usage.ru_stime) * 1000, sent[0], status)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    binaries = [os.path.abspath(b) for b in sys.argv[1:3]]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    empty = tempfile.mkdtemp(prefix="vuvoro-no-screens-")
    cpu = {b: [] for b in binaries}
    for pair in range(pairs):
        results = {}
        runs = [threading.Thread(target=run, args=(b, seconds, empty, results)) for b in binaries]
        for r in runs:
            r.start()
        for r in runs:
            r.join()
        for b in binaries:
            ms, sent, status = results[b]
            cpu[b].append(ms)
            print(f"pair {pair}: {b}: {ms:.1f} ms CPU, {sent} bytes, status {status}", flush=True)
    for b in binaries:
        print(f"median: {b}: {statistics.median(cpu[b]):.1f} ms (from {min(cpu[b]):.1f} to {max(cpu[b]):.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
