#!/usr/bin/env python3
"""Try pexhost as a DOOR32.SYS socket door without a BBS.

Listens on 127.0.0.1 (port 2323 unless given; 0 picks a free one), takes one
call, negotiates as a BBS does (the door echoes, no go-ahead, binary both
ways, so a telnet client sends each key at once and does not echo it),
writes a DOOR32.SYS naming the call's socket as a telnet connection, and
hands the socket to pexhost, as BBS software does. From another terminal:

    telnet 127.0.0.1 2323

With no --charset among the door's options, the door gets the charset of
the terminal this is started from (UTF-8 or CP437), on the guess that the
caller's telnet runs in one like it.

Usage: tools/try-door.py [--port N] PEXHOST [PEXHOST OPTIONS...]
e.g.   tools/try-door.py build/release/bin/pexhost --home demo-home VUVORO
"""
import locale
import os
import socket
import sys
import tempfile

IAC, WILL, DO = 255, 251, 253
BINARY, ECHO, SGA = 0, 1, 3

args = sys.argv[1:]
port = 2323
if args[:1] == ["--port"]:
    port, args = int(args[1]), args[2:]
if not args:
    sys.exit(__doc__)
door, options = args[0], args[1:]
if not any(o == "--charset" or o.startswith("--charset=") for o in options):
    utf8 = "utf" in (locale.setlocale(locale.LC_CTYPE, "") or "").lower().replace("-", "")
    options = ["--charset", "utf8" if utf8 else "cp437"] + options

server = socket.create_server(("127.0.0.1", port))
print(f"waiting for a call on 127.0.0.1:{server.getsockname()[1]} ...", flush=True)
call, peer = server.accept()
server.close()
call.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA,
                    IAC, WILL, BINARY, IAC, DO, BINARY]))
fd = call.detach()
os.set_inheritable(fd, True)
drop = os.path.join(tempfile.mkdtemp(prefix="door-"), "DOOR32.SYS")
with open(drop, "w", newline="") as f:
    # comm type, handle, baud, BBS, user record, real name, alias,
    # security, minutes left, emulation, node
    f.write("\r\n".join(["2", str(fd), "38400", "try-door", "1", "Test Caller", "tester",
                         "10", "30", "1", "1"]) + "\r\n")
print(f"call from {peer[0]}, running the door", flush=True)
os.execv(door, [door, "--dropfile", drop] + options)
