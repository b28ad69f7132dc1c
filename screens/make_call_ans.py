#!/usr/bin/env python3
"""Draws CALL.ANS, the background of the counter screen.

Rows 1-11 hold the title; rows 12-24 stay blank for the figures, the framed
credit and the prompt. Plain ANSI that MS-DOS ANSI.SYS and every BBS terminal
shows: SGR colours, CR LF, no cursor moves, no line reaching column 80.
A SAUCE record says what it is to ANSI viewers.

Run: python3 screens/make_call_ans.py > screens/CALL.ANS
"""
import sys

ESC = "\x1b["
# PC colour -> SGR, as ANSI.SYS wants it (reset first, then bold, then colours).
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def sgr(attr):
    parts = ["0"]
    if attr & 8:
        parts.append("1")
    parts.append("3%d" % ANSI[attr & 7])
    if attr >> 4:
        parts.append("4%d" % ANSI[(attr >> 4) & 7])
    return ESC + ";".join(parts) + "m"


def line(*pieces):
    """pieces: (attr, text) in CP437; the line must end before column 80."""
    out, width = "", 0
    for attr, text in pieces:
        out += sgr(attr) + text
        width += len(text)
    assert width < 80, width
    return out + "\r\n"


def centred(attr, text, inside=74):
    pad = inside - len(text)
    return (attr, " " * (pad // 2) + text + " " * (pad - pad // 2))


BOX = 9      # light blue
TITLE = 14   # yellow
TEXT = 7     # light grey
NOTE = 11    # light cyan
SHADE = 1    # blue

rows = [
    sgr(7) + ESC + "2J",
    "\r\n",
    line((BOX, "  \xc9" + "\xcd" * 74 + "\xbb")),
    line((BOX, "  \xba"), centred(TITLE, "T H E   C A L L   C O U N T E R"), (BOX, "\xba")),
    line((BOX, "  \xba"), centred(TEXT, "Every call to this board is counted, and yours just was."), (BOX, "\xba")),
    line((BOX, "  \xc8" + "\xcd" * 74 + "\xbc")),
    "\r\n",
    line((NOTE, "  The figures below are the calls made to this board so far, yours included:")),
    "\r\n",
    line((SHADE, "  " + "\xb0" * 18 + "\xb1" * 18 + "\xb2" * 18 + "\xb1" * 11 + "\xb0" * 11)),
    sgr(7),
]
art = "".join(rows).encode("latin-1")


def field(text, size):
    data = text.encode("latin-1")[:size]
    return data + b" " * (size - len(data))


sauce = (b"SAUCE00" + field("VUVORO call counter screen", 35) + field("The VUVORO project", 20)
         + field("VUVORO", 20) + b"20261222" + len(art).to_bytes(4, "little")
         + bytes([1, 1]) + (80).to_bytes(2, "little") + (25).to_bytes(2, "little")
         + bytes(4) + bytes([0, 0]) + field("IBM VGA", 22))
assert len(sauce) == 128
sys.stdout.buffer.write(art + b"\x1a" + sauce)
