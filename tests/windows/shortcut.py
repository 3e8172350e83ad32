#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk, the Shell Link format) starts, one
NAME=VALUE a line: target (the local path of its LinkInfo), arguments,
workdir, icon; a part the shortcut lacks is empty.

    shortcut.py FILE.lnk
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"L\0\0\0" or len(data) < 0x4C:
        sys.exit("not a shell link: " + sys.argv[1])
    (flags,) = struct.unpack_from("<I", data, 0x14)
    at = 0x4C
    if flags & HAS_ID_LIST:
        (size,) = struct.unpack_from("<H", data, at)
        at += 2 + size
    target = ""
    if flags & HAS_LINK_INFO:
        (size, _header, _info_flags, _volume, base) = struct.unpack_from("<IIIII", data, at)
        if base:
            end = data.index(b"\0", at + base)
            target = data[at + base:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
        at += size
    strings = {}
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative"),
                       (HAS_WORKING_DIR, "workdir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        (count,) = struct.unpack_from("<H", data, at)
        at += 2
        width = 2 if flags & IS_UNICODE else 1
        raw = data[at:at + count * width]
        # Some writers count the terminating NUL too.
        strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
        at += count * width
    print("target=" + target)
    for name in ("arguments", "workdir", "icon"):
        print(name + "=" + strings.get(name, ""))


if __name__ == "__main__":
    main()
