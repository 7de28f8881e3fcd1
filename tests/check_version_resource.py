#!/usr/bin/env python3
"""Checks the version resource of Windows binaries: the fixed file and product version is the
project's, and the strings name the product, the version and a description.
Usage: check_version_resource.py VERSION FILE..."""
import re
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
KEY = "VS_VERSION_INFO".encode("utf-16-le")


def strings(blob):
    # String entries: a UTF-16 key, NUL, padding to 4 bytes, the value, NUL.
    text = blob.decode("utf-16-le", errors="replace")
    found = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion", "OriginalFilename"):
        match = re.search(key + "\0+([^\0]*)\0", text)
        if match:
            found[key] = match.group(1)
    return found


def check(path, version):
    data = open(path, "rb").read()
    start = data.find(KEY)
    if start < 0:
        return "no version resource"
    fixed = data.find(SIGNATURE, start)
    if fixed < 0 or fixed - start > 64:
        return "no fixed file information"
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
    want = [int(part) for part in version.split(".")] + [0]
    for name, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if got != want[:4]:
            return f"{name} version is {got}, not {want[:4]}"
    table = strings(data[start - (start % 2):start + 4096])
    expected = {"ProductName": "Orvane Proximity", "FileVersion": version, "ProductVersion": version}
    for key, value in expected.items():
        if table.get(key) != value:
            return f"{key} is {table.get(key)!r}, not {value!r}"
    if not table.get("FileDescription"):
        return "no FileDescription"
    name = path.replace("\\", "/").rsplit("/", 1)[-1]
    if table.get("OriginalFilename", "").lower() != name.lower():
        return f"OriginalFilename is {table.get('OriginalFilename')!r}, not {name!r}"
    print(f"{name}: {table['FileDescription']}, {table['ProductName']} {table['FileVersion']}")
    return None


def main():
    version, files = sys.argv[1], sys.argv[2:]
    failed = 0
    for path in files:
        error = check(path, version)
        if error:
            print(f"FAIL: {path}: {error}", file=sys.stderr)
            failed += 1
    print(f"{len(files) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
