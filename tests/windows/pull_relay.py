#!/usr/bin/env python3
"""The wire between a COM port and a printer, that can be pulled out.

    pull_relay.py PRINTER_PTY DIR

Opens a new pseudo-terminal for the COM port (DIR/port is a link to it)
and carries bytes both ways between it and the printer's pseudo-terminal,
every byte towards the port also appended to DIR/forwarded.bin. Once a
number N appears in DIR/limit, it carries nothing more towards the port
after the N-th byte; when the port's reader has taken every byte (none
left in the pseudo-terminal), it pulls the port out: the link goes, then
the port's end is closed. It writes N to DIR/pulled and ends.

The link goes first: a program whose port vanished looks for it again
under its name, and the number of a pseudo-terminal closed goes to the next
one made on this machine, which may be another program's.
"""
import fcntl
import os
import select
import struct
import sys
import termios
import time
import tty


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    printer_path, state = sys.argv[1], sys.argv[2]
    printer = os.open(printer_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(printer)
    master, slave = os.openpty()
    # The port's end as its reader sees it, for looking at what it has not
    # read: never read here.
    port_path = os.ttyname(slave)
    tty.setraw(slave)
    link = os.path.join(state, "port")
    os.symlink(port_path, link + ".new")
    os.rename(link + ".new", link)
    record = open(os.path.join(state, "forwarded.bin"), "ab", buffering=0)
    limit_path = os.path.join(state, "limit")
    sent, limit = 0, None
    while limit is None or sent < limit:
        if limit is None and os.path.exists(limit_path):
            text = open(limit_path).read().strip()
            if text:
                limit = int(text)
        readable, _, _ = select.select([master, printer], [], [], 0.01)
        if master in readable:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                os.write(printer, data)
        if printer in readable:
            room = 4096 if limit is None else limit - sent
            if room > 0:
                data = os.read(printer, room)
                record.write(data)
                view = memoryview(data)
                while view:
                    n = os.write(master, view)
                    view = view[n:]
                sent += len(data)
    # Every byte carried has been taken by the port's reader before the
    # wire goes. Bytes written reach what the reader can read a moment
    # later (the kernel hands them on from a queue of its own), and a
    # hang-up throws away whatever is unread: so none must be seen unread
    # a few times running, some time after the last was written.
    time.sleep(0.2)
    end = time.monotonic() + 60
    quiet = 0
    while quiet < 5:
        if time.monotonic() > end:
            sys.exit("pull_relay: the port's reader left bytes unread")
        quiet = quiet + 1 if unread(slave) == 0 else 0
        time.sleep(0.02)
    os.unlink(link)
    os.close(master)
    os.close(slave)
    with open(os.path.join(state, "pulled"), "w") as f:
        f.write("%d\n" % sent)


if __name__ == "__main__":
    main()
