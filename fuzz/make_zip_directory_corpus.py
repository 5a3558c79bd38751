#!/usr/bin/env python3
"""Writes the seed corpus of zip_directory_fuzz into fuzz/corpus/zip_directory_fuzz/:
small zips laid out byte by byte, one for each shape the central-directory
reader tells apart (empty, stored, a comment, data before the archive, zip64
end records and extra fields, Unix modes, a NUL in a name, a local name that
differs). Run it again after changing a seed; the output is committed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "zip_directory_fuzz")


def local_header(name, data, method=0, local_name=None):
    lname = (local_name if local_name is not None else name)
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, method, 0, 0, zlib.crc32(data),
                       len(data), len(data), len(lname), 0) + lname + data


def dir_header(name, data, offset, method=0, made_by=20, external=0, extra=b"", sizes=None, off=None):
    packed, size = sizes if sizes else (len(data), len(data))
    return struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", made_by, 20, 0, method, 0, 0, zlib.crc32(data),
                       packed, size, len(name), len(extra), 0, 0, 0, external,
                       offset if off is None else off) + name + extra


def end_record(count, dir_size, dir_offset, comment=b""):
    return struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, dir_size, dir_offset,
                       len(comment)) + comment


def zip_of(entries, prefix=b"", comment=b""):
    """entries: (name, data, options for dir_header, local_name or None)."""
    body, directory = b"", b""
    for name, data, opts, local_name in entries:
        offset = len(body)
        body += local_header(name, data, local_name=local_name)
        directory += dir_header(name, data, offset, **opts)
    return prefix + body + directory + end_record(len(entries), len(directory), len(body), comment)


def zip64(entries):
    body, directory = b"", b""
    for name, data in entries:
        offset = len(body)
        body += local_header(name, data)
        extra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), offset)
        directory += dir_header(name, data, 0, extra=extra, sizes=(0xffffffff, 0xffffffff), off=0xffffffff)
    rec_pos = len(body) + len(directory)
    rec = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, len(entries), len(entries),
                      len(directory), len(body))
    loc = struct.pack("<4sIQI", b"PK\x06\x07", 0, rec_pos, 1)
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0)
    return body + directory + rec + loc + end


def main():
    os.makedirs(OUT, exist_ok=True)
    plain = [(b"mod/", b"", {}, None), (b"mod/a.ltx", b"a = 1\n", {}, None)]
    seeds = {
        "empty.zip": end_record(0, 0, 0),
        "stored.zip": zip_of(plain),
        "comment.zip": zip_of(plain, comment=b"made by hand PK\x05\x06"),
        "stub_before.zip": zip_of(plain, prefix=b"MZ self-extractor stub\x00" * 4),
        "zip64.zip": zip64([(b"big/file.bin", b"zip64 sizes and offset")]),
        "unix_modes.zip": zip_of([
            (b"fifo", b"", {"made_by": 0x0314, "external": 0o010644 << 16}, None),
            (b"link", b"target", {"made_by": 0x0314, "external": 0o120777 << 16}, None),
            (b"file", b"x", {"made_by": 0x0314, "external": 0o100644 << 16}, None),
        ]),
        "nul_in_name.zip": zip_of([(b"evil.txt\x00.ltx", b"x", {}, None)]),
        "local_name_differs.zip": zip_of([(b"safe.txt", b"x", {}, b"../evil.txt")]),
        "backslash_names.zip": zip_of([(b"mod\\gamedata\\x.ltx", b"x", {}, None), (b"\\abs", b"", {}, None)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
