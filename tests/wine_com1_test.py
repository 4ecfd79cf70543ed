#!/usr/bin/env python3
# The Win32 serial device on a real tty line under wine: COM1 is mapped to a pseudo-terminal
# (HKLM\Software\Wine\Ports), the Windows test opens it and writes a clock byte, and this side
# reads the byte from the pty's master.  wine_com1_test.py WINE-SAFE TESTS.EXE
import os, subprocess, sys

wine, tests = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
name = os.ttyname(slave)
ports = "HKLM\\Software\\Wine\\Ports"

def run(*args, **kw):
    return subprocess.run([wine, *args], capture_output=True, text=True, **kw)

try:
    if run("reg", "add", ports, "/v", "COM1", "/d", name, "/f").returncode != 0:
        sys.exit("cannot map COM1")
    run("--restart-server")
    env = dict(os.environ, TORNIVEL_COM1_PTY=name)
    r = run(tests, "--gtest_filter=WindowsSerial.Com1OnAPseudoTerminal", env=env)
    print(r.stdout)
    print(r.stderr, file=sys.stderr)
    os.set_blocking(master, False)
    try:
        got = os.read(master, 64)
    except BlockingIOError:
        got = b""
    print("at the other end:", got.hex())
    if r.returncode != 0:
        sys.exit("the Windows side failed")
    if b"\xf0" not in got:
        sys.exit("the clock byte did not arrive")
finally:
    run("reg", "delete", ports, "/v", "COM1", "/f")
    run("--restart-server")
