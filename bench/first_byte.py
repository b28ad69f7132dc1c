#!/usr/bin/env python3
"""How soon a door caller gets the counter: the time from the door's start
to the first byte after its probe, with a terminal that answers every
cursor request at once, against `cat` of the background screen (its first
byte). The two run in turn, so a machine busy for a while weighs on both;
the quartiles of 100 runs each are shown. For reading, no target is
enforced.

Run: python3 bench/first_byte.py [build/default/bin/pexhost] [runs]
"""
import os
import pty
import select
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLEANED = b"\x1b[A\x1b[K"  # the probe's cleaning: the counter comes next


def first_byte_ms(argv, answer=False, after=None):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    start = time.monotonic()
    seen = b""
    at = None
    while at is None:
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            break
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        if answer and b"\x1b[6n" in data:
            os.write(fd, b"\x1b[1;2R" * data.count(b"\x1b[6n"))
        seen += data
        if after is None or (after in seen and len(seen) > seen.index(after) + len(after)):
            at = time.monotonic()
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return (at - start) * 1000 if at else float("nan")


def quantile(values, q):
    values = sorted(values)
    return values[int(len(values) * q)]


def main():
    pexhost = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default/bin/pexhost")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    home = tempfile.mkdtemp() + "/"
    with open(home + "DOOR32.SYS", "w", newline="") as f:
        f.write("2\r\n-1\r\n115200\r\nTest BBS\r\n1\r\nJane Doe\r\njane\r\n20\r\n30\r\n1\r\n1\r\n")
    cat, door = [], []
    for _ in range(runs):
        cat.append(first_byte_ms(["/bin/cat", os.path.join(ROOT, "screens/CALL.ANS")]))
        door.append(first_byte_ms([pexhost, "--stdio", "--dropfile", home + "DOOR32.SYS", "--home", home, "VUVORO"],
                                  answer=True, after=CLEANED))
    print("| first byte, ms (%d runs each, in turn) | first quartile | median | third quartile |" % runs)
    print("|---|---|---|---|")
    row = lambda what, values: print("| %s | %s |" % (what, " | ".join("%.2f" % quantile(values, q) for q in (0.25, 0.5, 0.75))))
    row("cat screens/CALL.ANS", cat)
    row("pexhost door, the counter after the probe (answered at once)", door)
    print("| ratio | %s |" % " | ".join("%.2fx" % (quantile(door, q) / quantile(cat, q)) for q in (0.25, 0.5, 0.75)))


if __name__ == "__main__":
    main()
