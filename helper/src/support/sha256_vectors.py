#!/usr/bin/env python3
"""Writes OpenSSL's SHA-256 digests of the test pattern at boundary lengths as C++ rows."""
import hashlib
import shutil
import subprocess
import sys

LENGTHS = [0, 1, 55, 56, 63, 64, 65, 65535, 65536, 65537, 1024 * 1024 + 1]


def pattern(n):
    return bytes((i * 7 + i // 251) % 256 for i in range(n))


def openssl_digest(data):
    if shutil.which("openssl") is None:
        return hashlib.sha256(data).hexdigest()  # Python's hashlib is OpenSSL's code too
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=data,
                         capture_output=True, check=True).stdout.decode()
    return out.split()[0]


rows = ['{%d, "%s"},' % (n, openssl_digest(pattern(n))) for n in LENGTHS]
with open(sys.argv[1], "w") as f:
    f.write("\n".join(rows) + "\n")
