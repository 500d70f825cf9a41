"""SSH callers who take their output slowly or not at all, with paramiko as
the client: a slow reader gets every byte of a long listing, Ctrl-C stops a
listing within about a second of a slow link, keys typed faster than the
door takes them all reach it, a caller who sits at the menu costs serve no
wake-ups, and callers who take none of their output are hung up within the
stall limit even while they type. The last test waits out that limit, so
this file takes a little over a minute."""

import hashlib
import os
import random
import re
import select
import shutil
import socket
import string
import sys
import tempfile
import threading
import time
import unittest

import transport_host as th

try:
    import paramiko
except ImportError:
    paramiko = None

OPTS = None
RUMOUR = b"Rumour %04d: the mill is haunted and the well is dry."
# What serve allows a caller who takes none of their output.
STALL_LIMIT = 60


def write_rumours(host, count):
    with open(os.path.join(host.dir, "door", "vornhald.dat"), "wb") as f:
        for n in range(count):
            f.write(b"@X0B" + RUMOUR % n + b"\r\n")


class SlowLink:
    """A TCP relay in front of serve's SSH port, as a slow line would be: it
    reads serve's side at `rate` bytes a second (or not at all once held)
    into a receive buffer as small as the system allows, so that what the
    line holds is little, and passes the caller's side at once."""

    def __init__(self, port, rate):
        self.rate = rate
        self.held = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.target = port
        self.sockets = [self.listener]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        client, _ = self.listener.accept()
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        server.connect(("127.0.0.1", self.target))
        self.sockets += [client, server]
        threading.Thread(target=self._up, args=(client, server), daemon=True).start()
        start, taken = time.monotonic(), 0
        try:
            while True:
                if self.held.is_set():
                    time.sleep(0.1)
                    continue
                due = int((time.monotonic() - start) * self.rate) - taken
                if due <= 0:
                    time.sleep(0.01)
                    continue
                ready, _, _ = select.select([server], [], [], 0.05)
                if not ready:
                    # An idle line saves up no credit.
                    start, taken = time.monotonic(), 0
                    continue
                data = server.recv(min(due, 65536))
                if not data:
                    break
                taken += len(data)
                client.sendall(data)
        except (OSError, ValueError):
            pass  # the test closed the link
        client.close()

    def _up(self, client, server):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                server.sendall(data)
        except OSError:
            pass

    def close(self):
        for s in self.sockets:
            s.close()


class Caller:
    """A paramiko session with a terminal, read only when the test says."""

    def __init__(self, port, window=None):
        self.transport = paramiko.Transport(("127.0.0.1", port))
        self.transport.connect(username="guest", password="any")
        self.channel = self.transport.open_session(window_size=window)
        self.channel.get_pty(term="xterm", width=80, height=25)
        self.channel.invoke_shell()
        self.seen = bytearray()

    def read(self, limit=65536, timeout=0.2):
        self.channel.settimeout(timeout)
        try:
            data = self.channel.recv(limit)
        except socket.timeout:
            return True
        if b"\x1b[6n" in data:
            self.channel.sendall(b"\x1b[24;1R")
        self.seen += data
        return bool(data)

    def read_until(self, text, start=0, timeout=60.0):
        deadline = time.monotonic() + timeout
        while self.seen.find(text, start) < 0:
            if time.monotonic() > deadline or not self.read():
                return self.seen.find(text, start) >= 0
        return True

    def log_in(self, name):
        assert self.read_until(b"What is your name?"), self.seen[-300:]
        self.channel.sendall(b"\x15" + name + b"\r")
        assert self.read_until(th.DOOR_MENU.encode()), self.seen[-300:]

    def close(self):
        self.transport.close()


class FlowTest(unittest.TestCase):
    def setUp(self):
        self.host = th.Host(OPTS, ["--ssh", "127.0.0.1:0"])
        self.addCleanup(self.host.stop)

    def caller(self, port, window=None):
        caller = Caller(port, window)
        self.addCleanup(caller.close)
        return caller


def connection_wakeups(host):
    """How often the processes under serve named doorhost (the connections'
    own) have slept and woken, all their threads together."""
    total = 0
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
            if parent != host.process.pid or name != "doorhost":
                continue
            for task in os.listdir("/proc/%s/task" % entry):
                with open("/proc/%s/task/%s/status" % (entry, task)) as f:
                    total += int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
        except (OSError, ValueError, IndexError):
            continue
    return total


class IdleCallers(FlowTest):
    def test_a_caller_at_the_menu_does_not_wake_the_connection(self):
        caller = self.caller(self.host.ports["ssh"])
        caller.log_in(b"Ida")
        caller.read_until(b"never shown", timeout=1)
        before = connection_wakeups(self.host)
        time.sleep(3)
        self.assertLessEqual(connection_wakeups(self.host) - before, 1)


class SlowReaders(FlowTest):
    def test_a_reader_who_grants_little_window_and_reads_slowly_gets_every_byte(self):
        count = 5000
        write_rumours(self.host, count)
        # The window is a few packets, so the channel is often shut and
        # opened again a piece at a time.
        caller = self.caller(self.host.ports["ssh"], window=8192)
        caller.log_in(b"Ann")
        caller.channel.sendall(b"V")
        start = len(caller.seen)
        self.assertTrue(caller.read_until(b"More", start))
        caller.channel.sendall(b"NS\r")
        last = RUMOUR % (count - 1)
        while caller.seen.find(last, start) < 0:
            self.assertTrue(caller.read(limit=2048, timeout=10), caller.seen[-300:])
            time.sleep(0.005)
        self.assertTrue(caller.read_until(b"Space to Resume", start))
        shown = bytes(caller.seen[start:])
        pos, gaps = 0, []
        for n in range(count):
            found = shown.find(RUMOUR % n, pos)
            self.assertGreaterEqual(found, 0, "rumour %d is missing" % n)
            gaps.append(shown[pos:found])
            pos = found + len(RUMOUR % n)
            self.assertEqual(shown[pos:pos + 2], b"\r\n", "rumour %d is cut short" % n)
            pos += 2
        # Between one line and the next only the colour changes, except at
        # the More prompt that the listing went on from.
        odd = [gap for gap in gaps[1:] if gap != b"\x1b[0m\x1b[1;36m"]
        self.assertEqual(len(odd), 1, odd[:3])
        self.assertIn(b"More", odd[0])

    def test_ctrl_c_stops_a_long_listing_within_about_a_second_of_a_slow_link(self):
        write_rumours(self.host, 8000)
        rate = 8000  # bytes a second
        link = SlowLink(self.host.ports["ssh"], rate)
        self.addCleanup(link.close)
        caller = self.caller(link.port)
        caller.log_in(b"Dee")
        caller.channel.sendall(b"V")
        self.assertTrue(caller.read_until(b"More", len(caller.seen)))
        caller.channel.sendall(b"NS\r")
        end = time.monotonic() + 3
        while time.monotonic() < end:
            caller.read()
        at = len(caller.seen)
        caller.channel.sendall(b"\x03")
        self.assertTrue(caller.read_until(b"Space to Resume", at), caller.seen[-300:])
        after = bytes(caller.seen[at:])
        # What was on its way arrives, then the door's pause, not the rest
        # of the listing (with output queued without bound, some 500 KB came
        # after the Ctrl-C): the door's own output ring and two seconds of
        # the link at the most (about a second, and room for a slow build:
        # under the sanitizers the door takes longer to see the key).
        self.assertNotIn(RUMOUR % 7999, after)
        self.assertLess(len(after), 1000 + 2 * rate)
        # What came, came whole and in order.
        numbers = [int(n) for n in re.findall(rb"Rumour (\d{4}): the mill is haunted and the "
                                              rb"well is dry\.\r\n", caller.seen)]
        self.assertEqual(numbers, list(range(len(numbers))))


# A door that takes its caller's keys late: it says it is ready, sleeps, then
# reads the given number of bytes and tells their digest.
LATE_DOOR = """import hashlib, os, sys, time
count = int(sys.argv[1])
os.write(3, b"ready\\r\\n")
time.sleep(2)
keys = b""
while len(keys) < count:
    piece = os.read(3, 65536)
    if not piece:
        break
    keys += piece
os.write(3, b"got %d %s\\r\\n" % (len(keys), hashlib.sha256(keys).hexdigest().encode()))
time.sleep(5)
"""


class HeldKeys(unittest.TestCase):
    def test_keys_sent_faster_than_the_door_takes_them_all_reach_it_in_order(self):
        out = tempfile.mkdtemp(prefix="late-door-")
        self.addCleanup(shutil.rmtree, out, True)
        door = os.path.join(out, "door.py")
        with open(door, "w") as f:
            f.write(LATE_DOOR)
        count = 1 << 20
        keys = "".join(random.choices(string.ascii_letters, k=count)).encode()
        host = th.Host(OPTS, ["--ssh", "127.0.0.1:0",
                              "--door", "%s %s %d" % (sys.executable, door, count)])
        self.addCleanup(host.stop)
        caller = Caller(host.ports["ssh"])
        self.addCleanup(caller.close)
        self.assertTrue(caller.read_until(b"What is your name?"), caller.seen[-300:])
        caller.channel.sendall(b"\x15Kim\r")
        self.assertTrue(caller.read_until(b"ready"), caller.seen[-300:])
        # More than the socket pair, the keys held for it and the channel's
        # window take at once: the client is held back until the door reads.
        caller.channel.sendall(keys)
        expected = b"got %d %s" % (count, hashlib.sha256(keys).hexdigest().encode())
        self.assertTrue(caller.read_until(expected), caller.seen[-300:])


class StalledCallers(FlowTest):
    def test_callers_who_take_no_output_are_hung_up_within_the_limit_while_they_type(self):
        write_rumours(self.host, 8000)
        # One opens no more window once at the menu; the other's line takes
        # nothing more from serve. Both keep typing all the while.
        shut = self.caller(self.host.ports["ssh"], window=65536)
        link = SlowLink(self.host.ports["ssh"], 1 << 30)
        self.addCleanup(link.close)
        held = self.caller(link.port)
        shut.log_in(b"Ann")
        held.log_in(b"Bob")
        link.held.set()
        stopped = time.monotonic()
        for caller in (shut, held):
            caller.channel.sendall(b"V")
        time.sleep(1)
        for caller in (shut, held):
            caller.channel.sendall(b"NS\r")

        def typing():
            for caller in (shut, held):
                try:
                    caller.channel.sendall(b"x")
                except (OSError, EOFError, paramiko.SSHException):
                    pass
            time.sleep(0.25)
            return self.host.node_free(1) and self.host.node_free(2)
        self.assertTrue(th.wait_until(typing, STALL_LIMIT + 30, step=0), self.host.errors)
        elapsed = time.monotonic() - stopped
        self.assertGreater(elapsed, STALL_LIMIT - 10)
        self.assertEqual(self.host.errors.count("took none of the output"), 2, self.host.errors)
        self.assertTrue(th.wait_until(lambda: self.host.call_processes() == [], 30),
                        self.host.call_processes())


if __name__ == "__main__":
    OPTS = th.options()
    if paramiko is None:
        print("skipped: these callers need paramiko (Debian's python3-paramiko)")
        sys.exit(th.SKIPPED)
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
