"""Callers over SSH with OpenSSH's own client and PuTTY's plink: the menu, a
rumour that a telnet caller sees, what the server refuses, the node freed
when the client dies, a hang-up that both clients take as a clean end, a
call of two processes that a stop ends with the goodbye, and half-open
connections that do not keep a telnet caller out."""

import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import time
import unittest

import transport_host as th

OPTS = None
SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "LogLevel=ERROR", "-o", "BatchMode=yes"]


class Tmux:
    """An SSH client in a terminal of its own, read back as the screen shows it."""

    def __init__(self, command):
        self.server = "remote-ssh-test-%d" % os.getpid()
        self.name = "remote-ssh"
        subprocess.run(["tmux", "-L", self.server, "new-session", "-d", "-s", self.name,
                        "-x", "80", "-y", "25", command], check=True)

    def screen(self):
        result = subprocess.run(["tmux", "-L", self.server, "capture-pane", "-p", "-t",
                                 self.name], capture_output=True, text=True)
        return result.stdout

    def wait_for(self, text, timeout=30.0):
        return th.wait_until(lambda: text in self.screen(), timeout)

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.server, "send-keys", "-t", self.name] + list(keys),
                       check=True)

    def pane_pid(self):
        result = subprocess.run(["tmux", "-L", self.server, "display", "-p", "-t", self.name,
                                 "#{pane_pid}"], capture_output=True, text=True)
        return int(result.stdout.strip())

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True)


class PtyClient:
    """A client program on a pseudo-terminal of its own: what it shows, its
    error text included, and its exit code."""

    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(argv[0], argv)
        self.shown = b""
        self.code = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        self.shown += data
        return bool(data)

    def wait_for(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.shown:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(min(left, 0.2)):
                return text.encode() in self.shown
        return True

    def send(self, text):
        os.write(self.fd, text.encode())

    def wait_exit(self, timeout=20.0):
        """The exit code, once the client has ended and shown all it had."""
        deadline = time.monotonic() + timeout
        while self._read(max(0.0, min(deadline - time.monotonic(), 0.2))):
            if time.monotonic() >= deadline:
                break
        for _ in range(int(timeout * 10)):
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.code = os.waitstatus_to_exitcode(status)
                return self.code
            time.sleep(0.1)
        return None

    def close(self):
        if self.code is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class SshCallers(unittest.TestCase):
    def setUp(self):
        self.host = th.Host(OPTS, ["--ssh", "127.0.0.1:0", "--ssh-grace", "3"])
        self.port = self.host.ports["ssh"]
        self.addCleanup(self.host.stop)

    def ssh(self, *args, timeout=20):
        return subprocess.run(["ssh", "-p", str(self.port)] + SSH_OPTIONS + list(args),
                              capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def test_a_caller_reaches_the_menu_adds_a_rumour_a_telnet_caller_sees_and_frees_the_node(self):
        self.assertIn("made the SSH host key", self.host.errors)
        key = os.path.join(self.host.bbs, "ssh_host_ed25519_key")
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)

        tmux = Tmux("exec ssh -p %d %s -tt guest@127.0.0.1" % (self.port, " ".join(SSH_OPTIONS)))
        self.addCleanup(tmux.close)
        # The SSH user name is offered at the prompt; this caller picks another.
        self.assertTrue(tmux.wait_for("What is your name? guest"), tmux.screen())
        tmux.keys("C-u", "Ann", "Enter")
        # The session found a UTF-8 terminal: the menu's frame is box drawing.
        self.assertTrue(tmux.wait_for("╔════"), tmux.screen())
        self.assertTrue(tmux.wait_for(th.DOOR_MENU), tmux.screen())
        tmux.keys("V")
        self.assertTrue(tmux.wait_for("The well is dry."), tmux.screen())
        tmux.keys("Space")
        self.assertTrue(tmux.wait_for(th.DOOR_MENU), tmux.screen())
        tmux.keys("A")
        self.assertTrue(tmux.wait_for("for the colors"), tmux.screen())
        tmux.keys("The mill is haunted", "Enter")
        self.assertTrue(tmux.wait_for("save this crap? [y,n]"), tmux.screen())
        tmux.keys("Y")
        self.assertTrue(th.wait_until(lambda: b"The mill is haunted" in self.host.rumours()))

        bob = th.Telnet(self.host.ports["telnet"])
        self.addCleanup(bob.close)
        bob.log_in("Bob")
        bob.send("V")
        self.assertTrue(bob.wait_for("The mill is haunted"), bob.received)

        self.assertFalse(self.host.node_free(1))
        os.kill(tmux.pane_pid(), 9)
        self.assertTrue(th.wait_until(lambda: self.host.node_free(1)))
        self.assertTrue(self.host.says('name="Ann" from=127.0.0.1'), self.host.output)
        self.assertIn("via=ssh", self.host.output)

    def test_commands_file_transfer_a_shell_without_terminal_and_forwarding_are_refused(self):
        result = self.ssh("guest@127.0.0.1", "ls")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("runs no commands", result.stderr)

        result = subprocess.run(["sftp", "-P", str(self.port)] + SSH_OPTIONS + ["guest@127.0.0.1"],
                                capture_output=True, text=True, timeout=20,
                                stdin=subprocess.DEVNULL)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no file transfer", result.stderr)

        result = self.ssh("-T", "guest@127.0.0.1")
        self.assertIn("needs a terminal", result.stderr)

        local = socket.socket()
        local.bind(("127.0.0.1", 0))
        forwardPort = local.getsockname()[1]
        local.close()
        telnetPort = self.host.ports["telnet"]
        forward = subprocess.Popen(
            ["ssh", "-v", "-N", "-L", "127.0.0.1:%d:127.0.0.1:%d" % (forwardPort, telnetPort),
             "-p", str(self.port)] + SSH_OPTIONS + ["guest@127.0.0.1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        self.addCleanup(forward.kill)

        def forwarded():
            try:
                with socket.create_connection(("127.0.0.1", forwardPort), timeout=5) as s:
                    s.settimeout(5)
                    return s.recv(100) == b""
            except OSError:
                return False
        self.assertTrue(th.wait_until(forwarded, 15))
        # Nothing was carried to the telnet port, and the login that never
        # asked for a shell is dropped at the end of the grace time.
        _, errors = forward.communicate(timeout=30)
        self.assertIn("administratively prohibited", errors)
        self.assertNotIn("What is your name", errors)

    def test_a_second_session_on_the_same_connection_is_refused(self):
        control = os.path.join(self.host.dir, "mux")
        mux = ["-o", "ControlMaster=auto", "-o", "ControlPath=" + control]
        tmux = Tmux("exec ssh -p %d %s %s -tt guest@127.0.0.1"
                    % (self.port, " ".join(SSH_OPTIONS), " ".join(mux)))
        self.addCleanup(tmux.close)
        self.assertTrue(tmux.wait_for("What is your name?"), tmux.screen())
        self.assertTrue(th.wait_until(lambda: os.path.exists(control)))
        second = self.ssh(*mux, "-tt", "guest@127.0.0.1")
        self.assertNotEqual(second.returncode, 0)
        self.assertNotIn("What is your name?", second.stdout)
        self.assertIn("refused", second.stderr)
        # The first call goes on; this caller takes the offered name.
        tmux.keys("Enter")
        self.assertTrue(tmux.wait_for(th.DOOR_MENU), tmux.screen())
        tmux.keys("G")
        self.assertTrue(tmux.wait_for("Your choice:"), tmux.screen())
        tmux.keys("H")
        self.assertTrue(self.host.says('name="guest"'), self.host.output)

    def test_a_hang_up_at_the_host_menu_ends_the_call_cleanly_for_openssh_and_plink(self):
        fingerprint = re.search(r"fingerprint (SHA256:\S+)", self.host.errors).group(1)
        clients = {"openssh": ["ssh", "-tt", "-p", str(self.port)] + SSH_OPTIONS
                   + ["guest@127.0.0.1"],
                   "plink": ["plink", "-ssh", "-batch", "-t", "-P", str(self.port),
                             "-hostkey", fingerprint, "-l", "guest", "127.0.0.1"]}
        # A client that sees the connection go before the channel's close
        # says so on most tries, not all: a few calls each.
        for name, argv in clients.items():
            if not shutil.which(argv[0]):
                with self.subTest(client=name):
                    self.skipTest("%s is not installed (plink: Debian's putty-tools)" % argv[0])
                continue
            for attempt in range(3):
                with self.subTest(client=name, attempt=attempt):
                    client = PtyClient(argv)
                    self.addCleanup(client.close)
                    self.assertTrue(client.wait_for("What is your name?"), client.shown)
                    client.send("\x15Ann\r")
                    # The pseudo-terminal is no terminal: the test answers
                    # the cursor request as one would.
                    self.assertTrue(client.wait_for("\x1b[6n"), client.shown)
                    client.send("\x1b[24;1R")
                    self.assertTrue(client.wait_for(th.DOOR_MENU), client.shown)
                    client.send("G")
                    self.assertTrue(client.wait_for("Your choice:"), client.shown)
                    client.send("H")
                    self.assertEqual(client.wait_exit(), 0, client.shown[-300:])
                    self.assertIn(b"Goodbye.", client.shown)
                    tail = client.shown[client.shown.rfind(b"Goodbye."):]
                    self.assertNotRegex(tail, rb"(?i)error|closed|lost", client.shown[-300:])
                    self.assertTrue(th.wait_until(lambda: self.host.node_free(1)))

    def test_a_call_is_two_processes_and_a_stop_hangs_it_up_with_the_goodbye(self):
        tmux = Tmux("ssh -p %d %s -tt guest@127.0.0.1; echo CLIENT-ENDED; sleep 60"
                    % (self.port, " ".join(SSH_OPTIONS)))
        self.addCleanup(tmux.close)
        self.assertTrue(tmux.wait_for("What is your name?"), tmux.screen())
        tmux.keys("C-u", "Ann", "Enter")
        self.assertTrue(tmux.wait_for(th.DOOR_MENU), tmux.screen())
        # The connection's process runs the call itself; the door is the other.
        self.assertEqual(self.host.call_processes(), ["doorhost", "rumours"])
        self.host.process.terminate()
        self.assertTrue(tmux.wait_for("The host is shutting down."), tmux.screen())
        self.assertTrue(tmux.wait_for("CLIENT-ENDED"), tmux.screen())
        self.assertTrue(self.host.says("end=shutdown"), self.host.output)

    def test_a_hundred_half_open_connections_do_not_keep_a_telnet_caller_out(self):
        # The flood comes from an address of its own, as it would from the
        # network; the caller is on another.
        def connect_from_flood():
            s = socket.socket()
            s.settimeout(10)
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", self.port))
            return s
        idle = [connect_from_flood() for _ in range(100)]
        self.addCleanup(lambda: [s.close() for s in idle])
        self.assertTrue(self.host.says(
            "turning callers away: 4 callers from 127.0.0.2 have no node yet"), self.host.errors)

        caller = th.Telnet(self.host.ports["telnet"])
        self.addCleanup(caller.close)
        caller.log_in("Cy")

        # Those over the cap are told and closed at once, the others when
        # their login grace time is over.
        def closed(s):
            s.settimeout(30)
            received = b""
            try:
                while True:
                    data = s.recv(4096)
                    if not data:
                        break
                    received += data
            except OSError:
                pass
            return received
        said = [closed(s) for s in idle]
        self.assertEqual(sum(b"Too many callers" in text for text in said), 96)

        # They no longer count: the flood's address is taken again.
        again = connect_from_flood()
        self.addCleanup(again.close)
        self.assertTrue(again.recv(100).startswith(b"SSH-2.0-"))


if __name__ == "__main__":
    OPTS = th.options()
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
