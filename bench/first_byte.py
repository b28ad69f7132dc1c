#!/usr/bin/env python3
"""How soon a door caller gets the counter: the time from the door's start
to the first byte after its probe, with a terminal that answers every
cursor request at once, against `cat` of the background screen (its first
byte). Medians of 20 runs each; for reading, no target is enforced.

Run: python3 bench/first_byte.py [build/default/bin/pexhost]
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


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    pexhost = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default/bin/pexhost")
    home = tempfile.mkdtemp() + "/"
    with open(home + "DOOR32.SYS", "w", newline="") as f:
        f.write("2\r\n-1\r\n115200\r\nTest BBS\r\n1\r\nJane Doe\r\njane\r\n20\r\n30\r\n1\r\n1\r\n")
    cat = median([first_byte_ms(["/bin/cat", os.path.join(ROOT, "screens/CALL.ANS")]) for _ in range(20)])
    door = median([first_byte_ms([pexhost, "--stdio", "--dropfile", home + "DOOR32.SYS", "--home", home, "VUVORO"],
                                 answer=True, after=CLEANED) for _ in range(20)])
    print("| what | first byte, ms (median of 20) |")
    print("|---|---|")
    print("| cat screens/CALL.ANS | %.2f |" % cat)
    print("| pexhost door, the counter after the probe (answered at once) | %.2f (%.2fx) |" % (door, door / cat))


if __name__ == "__main__":
    main()
