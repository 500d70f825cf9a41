"""The sysop's control socket against a running serve with real callers over
telnet and SSH: who at each stage, kick in the door and at the host menu,
the refusals, a reload (refused whole on an error, and one that drops none
of 20 live calls), serve --check, and two hosts on one BBS directory whose
calls who shows with their hosts' names, without the state of a host that
was killed."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import transport_host as th

try:
    import paramiko
except ImportError:
    paramiko = None

OPTS = None
HOST_MENU = "Your choice: "
KICKED = "The sysop has ended your call. Goodbye."


def write_settings(host, text):
    with open(host.settings + ".new", "w") as f:
        f.write(text)
    os.replace(host.settings + ".new", host.settings)


def settings_host(test, extra=()):
    """A host whose serve reads a settings file of the test's own."""
    holder = tempfile.mkdtemp(prefix="console-settings-")
    test.addCleanup(shutil.rmtree, holder, True)
    path = os.path.join(holder, "doorhost.conf")
    with open(path, "w") as f:
        f.write("bbsName = Old Mill\n")
    host = th.Host(OPTS, ["--settings", path] + list(extra))
    test.addCleanup(host.stop)
    host.settings = path
    return host


class SshCaller:
    """A paramiko caller with a terminal."""

    def __init__(self, port):
        self.transport = paramiko.Transport(("127.0.0.1", port))
        self.transport.connect(username="guest", password="any")
        self.channel = self.transport.open_session()
        self.channel.get_pty(term="xterm", width=80, height=25)
        self.channel.invoke_shell()
        self.received = b""

    def wait_for(self, text, timeout=30.0):
        needle = text.encode()
        deadline = time.monotonic() + timeout
        while needle not in self.received and time.monotonic() < deadline:
            self.channel.settimeout(0.2)
            try:
                data = self.channel.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.received += data
            if b"\x1b[6n" in data:
                self.channel.sendall(b"\x1b[24;1R")
        return needle in self.received

    def send(self, text):
        self.channel.sendall(text.encode())

    def close(self):
        self.transport.close()


def log_line(host, node):
    return th.wait_until(lambda: next((line for line in host.output.splitlines()
                                       if " node=%d " % node in line), None))


class ConsoleTest(unittest.TestCase):
    def host(self, *args, **kwargs):
        host = th.Host(OPTS, *args, **kwargs)
        self.addCleanup(host.stop)
        return host

    def telnet(self, host, name=None):
        caller = th.Telnet(host.ports["telnet"])
        self.addCleanup(caller.close)
        if name is not None:
            caller.log_in(name)
        return caller

    def ssh(self, host, name):
        caller = SshCaller(host.ports["ssh"])
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for("What is your name? "), caller.received)
        caller.send("\x15" + name + "\r")
        self.assertTrue(caller.wait_for(th.DOOR_MENU), caller.received)
        return caller

    def call_of(self, host, name):
        return th.wait_until(lambda: next((c for c in host.who() if c["name"] == name), None))

    @unittest.skipIf(paramiko is None, "paramiko is not installed")
    def test_who_at_each_stage_and_kick(self):
        host = self.host(["--ssh", "127.0.0.1:0"])
        waiting = self.telnet(host)
        self.assertTrue(waiting.wait_for("What is your name? "))
        ann = self.telnet(host, "Ann")
        bob = self.ssh(host, "Bob Ünal")
        bob.send("G")
        self.assertTrue(bob.wait_for(HOST_MENU), bob.received)
        self.assertTrue(th.wait_until(
            lambda: [c["stage"] for c in host.who()] == ["door", "host-menu", "name-prompt"]),
            host.who())
        calls = host.who()
        self.assertEqual([(c["node"], c["name"], c["via"]) for c in calls],
                         [(1, "Ann", "telnet"), (2, "Bob Ünal", "ssh"), (None, "", "telnet")])
        for call in calls:
            self.assertEqual(call["peer"], "127.0.0.1")
            self.assertRegex(call["since"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertLess(call["idleSeconds"], 60)
        self.assertIsNone(calls[2]["secondsLeft"])
        self.assertTrue(3500 < calls[0]["secondsLeft"] <= 3600, calls[0])
        table = host.command("who")
        self.assertEqual(table.returncode, 0, table.stderr)
        self.assertIn("Bob Ünal", table.stdout)
        self.assertIn("name prompt", table.stdout)
        self.assertEqual(len(table.stdout.splitlines()), 4, table.stdout)

        # Idle is the caller's own, also in the door: neither types for a
        # while, then Bob types at the host menu and Ann still does not.
        self.assertTrue(th.wait_until(lambda: min(c["idleSeconds"] for c in host.who()
                                                  if c["node"]) >= 4, 30), host.who())
        bob.send("x")
        self.assertTrue(th.wait_until(lambda: self.call_of(host, "Bob Ünal")["idleSeconds"] < 3,
                                      30), host.who())
        self.assertGreaterEqual(self.call_of(host, "Ann")["idleSeconds"], 4)

        # Kicked in the door: the caller reads the words, the door writes its
        # records back, the log says so.
        drop = os.path.join(host.bbs, "KVDOOR.1")
        before = os.stat(drop).st_mtime_ns
        done = host.command("kick", "1", "--message", "Closing for the night, Ann.")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(ann.wait_for("Closing for the night, Ann."), ann.received)
        line = log_line(host, 1)
        self.assertIn("end=kicked", line)
        self.assertNotEqual(os.stat(drop).st_mtime_ns, before)
        # At the host menu, with the usual words.
        done = host.command("kick", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(bob.wait_for(KICKED), bob.received)
        self.assertIn("end=kicked", log_line(host, 2))
        self.assertTrue(th.wait_until(lambda: [c["stage"] for c in host.who()] ==
                                      ["name-prompt"]), host.who())

    def test_refusals(self):
        host = self.host()
        cases = [
            (b"who\n", "not JSON"),
            (b"[1]\n", "not a JSON object"),
            (b'{"node":1}\n', "no request"),
            (b'{"request":7}\n', "not a string"),
            (b'{"request":"reboot"}\n', "unknown request"),
            (b'{"request":"kick"}\n', "needs a \"node\""),
            (b'{"request":"kick","node":"1"}\n', "not a whole number"),
            (b'{"request":"kick","node":0}\n', "no node 0"),
            (b'{"request":"kick","node":1,"message":5}\n', "not a string"),
            (b'{"request":"kick","node":7}\n', "node 7 is not in use"),
            (b"x" * 5000 + b"\n", "longer than 4096"),
        ]
        for request, error in cases:
            with self.subTest(request=request[:40]):
                reply = host.ask(request)
                self.assertFalse(reply["ok"], reply)
                self.assertIn(error, reply["error"])
        done = host.command("kick", "7")
        self.assertEqual(done.returncode, 1)
        self.assertIn("node 7 is not in use", done.stderr)

        # A client that sends nothing holds nobody up: callers still come.
        idle = socket.socket(socket.AF_UNIX)
        self.addCleanup(idle.close)
        idle.connect(os.path.join(host.run, "control.sock"))
        caller = self.telnet(host)
        self.assertTrue(caller.wait_for("What is your name? "))
        self.assertTrue(host.ask(b'{"request":"who"}\n')["ok"])

        # Another user who reaches the socket is turned away by its
        # credentials, not by the file's mode alone.
        os.chmod(host.dir, 0o711)
        os.chmod(host.run, 0o711)
        os.chmod(os.path.join(host.run, "control.sock"), 0o666)
        done = host.command("who", user=65534)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("not allowed", done.stderr)

    def test_reload(self):
        host = settings_host(self, extra=["--nodes", "1-24"])
        callers = [self.telnet(host, "Caller %02d" % n) for n in range(20)]
        self.assertTrue(th.wait_until(lambda: len(host.who()) == 20), host.who())

        # A settings file with an error is refused whole, by the socket and on
        # SIGHUP; the calls and serve go on.
        write_settings(host, "bbsName = New Mill\npageLength = 900\n")
        reply = host.ask(b'{"request":"reload"}\n')
        self.assertFalse(reply["ok"])
        self.assertIn("line 2: pageLength:", reply["error"])
        host.process.send_signal(signal.SIGHUP)
        self.assertTrue(host.says("the settings stay as they were"))
        self.assertIsNone(host.process.poll())
        late = self.telnet(host)
        self.assertTrue(late.wait_for("Welcome to Old Mill."), late.received)
        late.close()

        write_settings(host, "bbsName = New Mill\n")
        done = host.command("reload")
        self.assertEqual(done.returncode, 0, done.stderr)
        host.process.send_signal(signal.SIGHUP)
        self.assertTrue(th.wait_until(lambda: host.errors.count("read the settings again") == 2))
        self.assertEqual(len(host.who()), 20)
        for caller in callers:
            caller.send("G")
        for caller in callers:
            self.assertTrue(caller.wait_for(HOST_MENU), caller.received[-200:])
        new = self.telnet(host)
        self.assertTrue(new.wait_for("Welcome to New Mill."), new.received)
        # The only call that ended is the one that hung up at the greeting.
        self.assertNotRegex(host.output, r"node=\d")

    def test_check(self):
        host = settings_host(self)
        args = host.args[2:]
        good = th.subprocess.run([host.doorhost, "serve", "--check"] + args,
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual((good.returncode, good.stdout),
                         (0, "doorhost serve: the settings are good\n"), good.stderr)
        with open(host.settings, "a") as f:
            f.write("statusFg = 99\n")
        bad = th.subprocess.run([host.doorhost, "serve", "--check"] + args,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("line 2", bad.stderr)
        os.rename(os.path.join(host.door_dir, "vornhald.pcb"),
                  os.path.join(host.door_dir, "moved.pcb"))
        with open(host.settings, "w") as f:
            f.write("")
        bad = th.subprocess.run([host.doorhost, "serve", "--check"] + args,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("vornhald.pcb", bad.stderr)
        # The check took nobody's place: the running serve still answers.
        self.assertTrue(host.ask(b'{"request":"who"}\n')["ok"])

    def test_two_hosts_on_one_board(self):
        alpha = self.host(env={"DOORHOST_HOSTNAME": "alpha"})
        beta = self.host(env={"DOORHOST_HOSTNAME": "beta"}, share=alpha)
        self.telnet(alpha, "Ann")
        self.telnet(beta, "Bob")
        waiting = self.telnet(beta)
        self.assertTrue(waiting.wait_for("What is your name? "))
        self.assertTrue(th.wait_until(lambda: len(alpha.who()) == 2), alpha.who())
        self.assertEqual([(c["name"], c["host"], c["node"]) for c in alpha.who()],
                         [("Ann", "alpha", 1), ("Bob", "beta", 2)])
        self.assertEqual([(c["name"], c["host"]) for c in beta.who()],
                         [("Ann", "alpha"), ("Bob", "beta"), ("", "beta")])
        reply = alpha.ask(b'{"request":"kick","node":2}\n')
        self.assertEqual(reply, {"ok": False, "error": "node 2 is on host beta: kick it there"})
        watch = subprocess.run([alpha.doorhost, "watch", "2", "--bbs", alpha.bbs, "--runtime",
                                alpha.run], capture_output=True, text=True, timeout=30,
                               env=alpha.env, stdin=subprocess.DEVNULL)
        self.assertEqual((watch.returncode, watch.stderr),
                         (1, "doorhost watch: node 2 is on host beta: watch it there\n"))

        # beta dies with its calls and doors: what its files say is stale.
        pids = [beta.process.pid] + [pid for pid, _ in th.descendants(beta.process.pid)]
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        beta.process.wait(30)
        self.assertTrue(th.wait_until(lambda: [c["host"] for c in alpha.who()] == ["alpha"]),
                        alpha.who())
        self.assertTrue(os.path.exists(os.path.join(alpha.bbs, "node2.call")))


if __name__ == "__main__":
    OPTS = th.options()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
