#!/usr/bin/env python3
"""pyserial's own RFC 2217 client (python3-serial) against modemsim.

Modem state on connect, a dial to CONNECT with carrier rising, binary data
both ways (every byte value, CR and NUL and 0xFF among them), DTR drop
hanging up, and a new connection starting with DTR up.

usage: pyserial_modemsim.py MODEMSIM
"""
import socket
import subprocess
import sys
import time

import serial


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_until(ser, want, timeout=5.0):
    got = b""
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        got += ser.read(ser.in_waiting or 1)
    return got


def recv_exactly(sock, count, timeout=5.0):
    sock.settimeout(timeout)
    got = b""
    while len(got) < count:
        chunk = sock.recv(count - len(got))
        if not chunk:
            break
        got += chunk
    return got


def far_read_until(sock, marker, timeout=5.0):
    sock.settimeout(timeout)
    got = b""
    while marker not in got:
        chunk = sock.recv(1)
        if not chunk:
            fail("far end closed while waiting for %r" % marker)
        got += chunk
    return got


def wait_for(pred, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return pred()


def main():
    sim = subprocess.Popen(
        [sys.argv[1], "--offline", "--raw-terminal", "--outcome", "connect:200"],
        stdout=subprocess.PIPE, text=True)
    try:
        url = sim.stdout.readline().split()[-1]
        terminal_port = int(sim.stdout.readline().split()[-1])
        if not url.startswith("rfc2217://"):
            fail("modemsim did not name its port: " + url)
        far = socket.create_connection(("127.0.0.1", terminal_port))
        far_read_until(far, b"wait for the board to call.\r\n")

        ser = serial.serial_for_url(url, baudrate=2400, timeout=0.1)
        # The modem state is known at once: no carrier (idle), CTS and DSR up.
        if ser.cd:
            fail("carrier reported on an idle line")
        if not (ser.cts and ser.dsr):
            fail("CTS and DSR not reported up")

        ser.write(b"ATE0\r")
        if b"OK" not in read_until(ser, b"OK"):
            fail("no OK to ATE0")
        ser.write(b"ATDT5551212\r")
        reply = read_until(ser, b"CONNECT 2400\r\n")
        if b"CONNECT 2400\r\n" not in reply:
            fail("no CONNECT: %r" % reply)
        if b"\0" in reply:
            fail("CR NUL in the reply: binary mode not in effect: %r" % reply)
        if not wait_for(lambda: ser.cd):
            fail("carrier did not rise on CONNECT")
        # modemsim's notes to the person at the far end come first.
        far_read_until(far, b"on line with the board.\r\n")

        # Every byte value to the far end and back, as it is.
        payload = bytes(range(256)) * 2
        ser.write(payload)
        got = recv_exactly(far, len(payload))
        if got != payload:
            fail("far end received %d bytes, not the payload: %r" % (len(got), got[:80]))
        far.sendall(payload)
        back = b""
        end = time.monotonic() + 5
        while len(back) < len(payload) and time.monotonic() < end:
            back += ser.read(len(payload) - len(back))
        if back != payload:
            fail("client received %d bytes, not the payload" % len(back))

        # DTR drop hangs up: carrier falls and the modem says so.
        ser.dtr = False
        if not wait_for(lambda: not ser.cd):
            fail("carrier still up after DTR drop")
        if b"NO CARRIER" not in read_until(ser, b"NO CARRIER"):
            fail("no NO CARRIER after DTR drop")
        ser.close()

        # A new connection starts with DTR up: the modem dials again.
        ser = serial.serial_for_url(url, baudrate=2400, timeout=0.1)
        ser.write(b"ATDT5551212\r")
        if b"CONNECT" not in read_until(ser, b"CONNECT"):
            fail("no CONNECT on the second connection")
        if not wait_for(lambda: ser.cd):
            fail("carrier did not rise on the second connection")
        ser.close()
        far.close()
    finally:
        sim.terminate()
        out, _ = sim.communicate(timeout=5)
    events = out
    if "dtr-off" not in events or "hang-up" not in events:
        fail("modemsim saw no DTR drop and hang-up:\n" + events)
    if "dtr-on" not in events:
        fail("the second connection did not raise DTR:\n" + events)
    print("ok")


if __name__ == "__main__":
    main()
