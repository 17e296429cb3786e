#!/usr/bin/python3
"""Our pairing exchange against python3-spake2, an independent SPAKE2.

Run by CTest with the path of spake2_tool. Both sides use the symmetric mode
with the pairing identity; each must reach the other's key from the other's
message, and different passwords must give different keys.
"""
import os
import subprocess
import sys

from spake2 import SPAKE2_Symmetric
from spake2.parameters.ed25519 import ParamsEd25519

TOOL = sys.argv[1]
IDENTITY = b"zeltrix-pairing/v1"
S_HEX = "6f00dae87c1be1a73b5922ef431cd8f57879569c222d22b1cd71e8546ab8e6f1"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def exchange(ours_pw, theirs_pw):
    """Runs one exchange; returns (our key, their key) as hex."""
    proc = subprocess.Popen([TOOL, "exchange", ours_pw.decode()], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline().split()
    if len(first) != 2 or first[0] != "msg":
        fail("tool did not send its message: %r" % first)
    peer = SPAKE2_Symmetric(theirs_pw, idSymmetric=IDENTITY)
    py_msg = peer.start()
    proc.stdin.write(py_msg.hex() + "\n")
    proc.stdin.flush()
    answer = proc.stdout.readline().split(maxsplit=1)
    proc.wait(timeout=10)
    if answer[0] != "key":
        fail("tool refused python's message: %r" % answer)
    py_key = peer.finish(bytes.fromhex(first[1]))
    return answer[1].strip(), py_key.hex()


def main():
    s_py = ParamsEd25519.S.to_bytes().hex()
    if s_py != S_HEX:
        fail("python3-spake2 derives S = %s" % s_py)
    out = subprocess.run([TOOL, "element"], capture_output=True, text=True, check=True).stdout.split()
    if out != ["S", S_HEX]:
        fail("our S is %r" % out)

    for _ in range(5):
        pw = os.urandom(32).hex().encode()
        ours, theirs = exchange(pw, pw)
        if ours != theirs:
            fail("same password, different keys: %s %s" % (ours, theirs))

    ours, theirs = exchange(b"a" * 64, b"b" * 64)
    if ours == theirs:
        fail("different passwords agreed")
    print("ok")


main()
