#!/usr/bin/env python3
"""Try pexhost as a DOOR32.SYS socket door without a BBS.

Listens on 127.0.0.1 (port 2323 unless given; 0 picks a free one), takes one
call, negotiates as a BBS does (the door echoes, no go-ahead, binary both
ways, so a telnet client sends each key at once and does not echo it),
writes a DOOR32.SYS naming the call's socket as a telnet connection, and
hands the socket to pexhost, as BBS software does. From another terminal:

    telnet 127.0.0.1 2323

The door asks the caller's terminal what it shows (its start probe), as
it does under a real board; a --charset among the door's options decides
instead. The drop file's folder is removed when the door ends, and the
door's exit status is this script's.

Usage: try-door.py [--port N] PEXHOST [PEXHOST OPTIONS...] NAME
       try-door.py --help
e.g.   tools/try-door.py build/release/bin/pexhost --home demo-home VUVORO
or, installed (Debian package):
       python3 /usr/share/doc/vuvoro/examples/try-door.py /usr/bin/pexhost --home ~/bbs VUVORO
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

IAC, WILL, DO = 255, 251, 253
BINARY, ECHO, SGA = 0, 1, 3

args = sys.argv[1:]
if args[:1] in (["--help"], ["-h"]):
    print(__doc__)
    sys.exit(0)
port = 2323
if args[:1] == ["--port"]:
    if len(args) < 2 or not args[1].isdigit() or int(args[1]) > 65535:
        sys.exit("try-door.py: --port wants a number from 0 to 65535\n" + __doc__)
    port, args = int(args[1]), args[2:]
if not args:
    sys.exit(__doc__)
door, options = args[0], args[1:]

server = socket.create_server(("127.0.0.1", port))
print(f"waiting for a call on 127.0.0.1:{server.getsockname()[1]} ...", flush=True)
call, peer = server.accept()
server.close()
call.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA,
                    IAC, WILL, BINARY, IAC, DO, BINARY]))
fd = call.detach()
folder = tempfile.mkdtemp(prefix="door-")
drop = os.path.join(folder, "DOOR32.SYS")
try:
    with open(drop, "w", newline="") as f:
        # comm type, handle, baud, BBS, user record, real name, alias,
        # security, minutes left, emulation, node
        f.write("\r\n".join(["2", str(fd), "38400", "try-door", "1", "Test Caller", "tester",
                             "10", "30", "1", "1"]) + "\r\n")
    print(f"call from {peer[0]}, running the door", flush=True)
    child = subprocess.Popen([door, "--dropfile", drop] + options, pass_fds=[fd])
    os.close(fd)  # the door's alone: its end of the call is the only one
    status = child.wait()
finally:
    shutil.rmtree(folder, ignore_errors=True)
# The door's own words, if any, are above (its standard error is this
# terminal's): the status, with what it means, beside them.
MEANING = {0: "the call ended with Enter", 1: "the plug-in could not be found or loaded",
           2: "a bad command line or drop file", 3: "the caller hung up", 4: "no key for the idle limit",
           5: "the time left ran out", 6: "stopped by a signal",
           7: "a file could not be updated (the counter's home folder?), or the call was not counted"}
print(f"door status {status}: {MEANING.get(status, 'see pexhost --help')}", flush=True)
sys.exit(status)
