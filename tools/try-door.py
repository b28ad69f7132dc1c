#!/usr/bin/env python3
"""Try pexhost as a DOOR32.SYS socket door without a BBS.

Listens on 127.0.0.1 (port 2323 unless given), takes one call, writes a
DOOR32.SYS naming the call's socket as a telnet connection, and hands the
socket to pexhost, as BBS software does. From another terminal:

    telnet 127.0.0.1 2323

Usage: tools/try-door.py [--port N] PEXHOST [PEXHOST OPTIONS...]
e.g.   tools/try-door.py build/release/bin/pexhost --home demo-home VUVORO
"""
import os
import socket
import sys
import tempfile

args = sys.argv[1:]
port = 2323
if args[:1] == ["--port"]:
    port, args = int(args[1]), args[2:]
if not args:
    sys.exit(__doc__)

server = socket.create_server(("127.0.0.1", port))
print(f"waiting for a call on 127.0.0.1:{port} ...", flush=True)
call, peer = server.accept()
server.close()
fd = call.detach()
os.set_inheritable(fd, True)
drop = os.path.join(tempfile.mkdtemp(prefix="door-"), "DOOR32.SYS")
with open(drop, "w", newline="") as f:
    # comm type, handle, baud, BBS, user record, real name, alias,
    # security, minutes left, emulation, node
    f.write("\r\n".join(["2", str(fd), "38400", "try-door", "1", "Test Caller", "tester",
                         "10", "30", "1", "1"]) + "\r\n")
print(f"call from {peer[0]}, running the door", flush=True)
os.execv(args[0], [args[0], "--dropfile", drop] + args[1:])
