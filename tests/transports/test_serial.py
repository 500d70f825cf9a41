"""Callers on serial lines: picocom on a null-modem cable made of two
pseudo-terminals, through a whole visit and a second caller on the same line,
whose call ends when the cable is cut; a caller on another line at the same
time, whom a stop tells goodbye; and the lines that serve refuses at start.

A pseudo-terminal has no modem lines, so the lines run without DCD (nodcd):
a key starts a call."""

import fcntl
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import tty
import unittest

import transport_host as th

OPTS = None


# As root (a container, CI) serve takes callers only when told to.
AS_ROOT = ["--allow-root"] if os.geteuid() == 0 else []


def raw_pair():
    """A pseudo-terminal set raw: its master, its device held open (so that
    the master reads no end while the host opens the device anew for each
    caller) and the device's path."""
    master, device = pty.openpty()
    tty.setraw(device)
    return master, device, os.ttyname(device)


class Cable:
    """A null-modem cable: the host on one pseudo-terminal, the terminal on
    another, their masters joined by a thread. The host opens its end by a
    name of its own, as a USB adapter's; cutting the cable closes the host's
    master, which is what the host sees when a caller's line goes dead, and
    takes the name away, as unplugging the adapter does. (The freed
    pseudo-terminal's number may be handed to another program at once, so
    the host must not be given that.)"""

    def __init__(self):
        self.host_master, self.host_held, pts = raw_pair()
        self.names = tempfile.mkdtemp(prefix="cable-")
        self.host_device = os.path.join(self.names, "ttyUSB0")
        os.symlink(pts, self.host_device)
        self.far_master, self.far_held, self.far_device = raw_pair()
        self.cut_now = False
        self.thread = threading.Thread(target=self._carry, daemon=True)
        self.thread.start()

    def _carry(self):
        ends = {self.host_master: self.far_master, self.far_master: self.host_master}
        while not self.cut_now:
            ready, _, _ = select.select(list(ends), [], [], 0.1)
            for end in ready:
                if self.cut_now:
                    break
                try:
                    os.write(ends[end], os.read(end, 4096))
                except OSError:
                    pass

    def cut(self):
        self.cut_now = True
        self.thread.join(5)
        os.unlink(self.host_device)
        os.close(self.host_held)
        os.close(self.host_master)

    def close(self):
        if not self.cut_now:
            self.cut()
        os.close(self.far_held)
        os.close(self.far_master)
        shutil.rmtree(self.names, True)


class Scripted:
    """A terminal of the test's own on a pseudo-terminal's master, answering
    the cursor request as an ANSI terminal."""

    def __init__(self):
        self.master, self.held, self.device = raw_pair()
        self.received = b""

    def wait_for(self, text, timeout=30.0):
        def arrived():
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return True
                if b"\x1b[6n" in data:
                    os.write(self.master, b"\x1b[24;1R")
                self.received += data
            return text.encode("cp437") in self.received
        return th.wait_until(arrived, timeout, 0)

    def send(self, text):
        os.write(self.master, text.encode("cp437"))

    def close(self):
        os.close(self.held)
        os.close(self.master)


class Picocom:
    """picocom on the far end of a cable, in a terminal of its own, read back
    as the screen shows it."""

    def __init__(self, cable):
        self.server = "serial-test-%d" % os.getpid()
        command = "exec picocom -q --nolock -b 38400 %s" % cable.far_device
        subprocess.run(["tmux", "-L", self.server, "new-session", "-d", "-s", "caller",
                        "-x", "80", "-y", "25", command], check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.server, "capture-pane", "-p", "-t", "caller"],
                              capture_output=True, text=True).stdout

    def wait_for(self, text, timeout=30.0):
        return th.wait_until(lambda: text in self.screen(), timeout)

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.server, "send-keys", "-t", "caller"] + list(keys),
                       check=True)

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True)


class SerialCallers(unittest.TestCase):
    def test_visits_on_two_lines_a_second_caller_a_cut_cable_and_a_stop(self):
        cable = Cable()
        self.addCleanup(cable.close)
        other = Scripted()
        self.addCleanup(other.close)
        idle = Scripted()
        self.addCleanup(idle.close)
        host = th.Host(OPTS, AS_ROOT + ["--serial", cable.host_device + ",nodcd",
                                        "--serial", other.device + ",nodcd,19200",
                                        "--serial", idle.device + ",nodcd"])
        self.addCleanup(host.stop)
        self.assertIn(cable.host_device + " (serial), " + other.device + " (serial)", host.errors)

        # A caller on the second line takes node 1 and stays in the door.
        other.send("\r")
        self.assertTrue(other.wait_for("What is your name? "), other.received)
        other.send("Cy\r")
        self.assertTrue(other.wait_for(th.DOOR_MENU), other.received)

        term = Picocom(cable)
        self.addCleanup(term.close)
        # Nothing is said before a key: the cable has no carrier line.
        self.assertFalse(term.wait_for("Welcome", 1), term.screen())
        term.keys("Enter")
        self.assertTrue(term.wait_for("What is your name?"), term.screen())
        term.keys("Ann", "Enter")
        self.assertTrue(term.wait_for(th.DOOR_MENU), term.screen())
        term.keys("G")
        self.assertTrue(term.wait_for("Your choice:"), term.screen())
        term.keys("H")
        self.assertTrue(term.wait_for("Thank you for calling. Goodbye."), term.screen())
        self.assertTrue(host.says('node=2 name="Ann" from=%s runs=1 door=left end=hangup'
                                  % cable.host_device), host.output)
        self.assertIn("via=serial", host.output)

        # The line answers again after its hang-up; a key typed into the
        # hang-up itself is dropped, so this caller presses Enter until greeted.
        def greeted():
            term.keys("Enter")
            return term.wait_for("What is your name?", 3)
        self.assertTrue(th.wait_until(greeted, 30, 0), term.screen())
        term.keys("Bob", "Enter")
        self.assertTrue(term.wait_for(th.DOOR_MENU), term.screen())
        # The cable is cut mid-call: the door loses its carrier and writes its
        # drop file back (the log's door word comes from that file), and the
        # line, whose device is gone, is tried again later.
        cable.cut()
        self.assertTrue(host.says('name="Bob" from=%s runs=1 door=carrier-lost end=caller-gone'
                                  % cable.host_device), host.output)
        self.assertTrue(host.says(cable.host_device + ": cannot open"), host.errors)
        self.assertIn("tried again later", host.errors)
        self.assertTrue(host.node_free(2))

        # A stop tells the caller still on the other line goodbye, and ends
        # the line that waits.
        host.process.terminate()
        self.assertTrue(other.wait_for("The host is shutting down."), other.received)
        self.assertEqual(host.process.wait(30), 0)
        self.assertTrue(host.says("stopped"), host.errors)
        self.assertIn('node=1 name="Cy" from=%s runs=1 door=shutdown end=shutdown'
                      % other.device, host.output)

    def test_a_line_that_cannot_be_answered_stops_serve_at_start(self):
        line = Scripted()
        self.addCleanup(line.close)
        taken = Scripted()
        self.addCleanup(taken.close)
        fcntl.flock(taken.held, fcntl.LOCK_EX)
        bbs = tempfile.mkdtemp(prefix="serial-")
        self.addCleanup(shutil.rmtree, bbs, True)
        for name in ("vornhald.cnf", "vornhald.pcb", "vornhald.dat"):
            shutil.copy(os.path.join(OPTS.source, "demo", "door", name), bbs)
        cases = [
            ("/no/such/tty,nodcd", "/no/such/tty: cannot open: No such file or directory"),
            (line.device, line.device + ": has no carrier line (DCD) to wait for: add ,nodcd"),
            ("/dev/null,nodcd", "/dev/null: not a terminal device"),
            (taken.device + ",nodcd", taken.device + ": in use by another program"),
        ]
        for serial, said in cases:
            with self.subTest(serial=serial):
                result = subprocess.run(
                    [os.path.join(OPTS.bin, "doorhost"), "serve", "--bbs", bbs,
                     "--runtime", os.path.join(bbs, "run"), "--serial", serial] + AS_ROOT,
                    capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, "doorhost serve: " + said + "\n")


if __name__ == "__main__":
    OPTS = th.options()
    missing = [name for name in ("picocom", "tmux") if not shutil.which(name)]
    if missing:
        print("skipped: needs %s (apt-get install picocom tmux)" % " and ".join(missing))
        sys.exit(th.SKIPPED)
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
