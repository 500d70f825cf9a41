"""The transports' test host: a BBS of the test's own served by doorhost serve,
telnet callers, and waits."""

import argparse
import fcntl
import os
import random
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

DOOR_MENU = "Add a rumour of your own"

# The exit code with which a script tells CTest that it did not run.
SKIPPED = 77


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    # Whether doorhost was built with xterm.js, without which serve --web
    # does not start.
    parser.add_argument("--xterm-built-in", choices=("yes", "no"), default="yes")
    opts = parser.parse_args()
    opts.xterm_built_in = opts.xterm_built_in == "yes"
    opts.bin = os.path.abspath(opts.bin)
    opts.source = os.path.abspath(opts.source)
    opts.artifacts = os.path.abspath(opts.artifacts)
    return opts


def free_port():
    """A port to listen on, below the kernel's range for outgoing connections:
    a port from that range, free now, can be taken as the source port of any
    connection the tests make before its listener binds it."""
    low = 20000
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = min(low, int(f.read().split()[0]) - 4000)
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randrange(max(1024, low - 12000), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    """Every process below `pid`, as (pid, command name)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        try:
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat.rsplit(")", 1)[1].split()[1])
        except (IndexError, ValueError):
            continue
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def wait_until(check, timeout=30.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Host:
    """A host with its own BBS, door files and runtime directory."""

    def __init__(self, opts, extra=(), env=None, share=None):
        """env: variables set for serve on top of this process's own; share:
        another Host whose BBS and door directories this one serves too,
        with a runtime directory of its own (a second host on one board)."""
        self.dir = tempfile.mkdtemp(prefix="transports-")
        self.doorhost = os.path.join(opts.bin, "doorhost")
        self.run = os.path.join(self.dir, "run")
        if share is None:
            self.bbs = os.path.join(self.dir, "bbs")
            door = os.path.join(self.dir, "door")
            for path in (self.bbs, door):
                os.mkdir(path, 0o700)
            for name in ("vornhald.cnf", "vornhald.pcb"):
                shutil.copy(os.path.join(opts.source, "demo", "door", name), door)
            with open(os.path.join(door, "vornhald.dat"), "wb") as f:
                f.write(b"@X0BThe well is dry.\r\n")
        else:
            self.bbs = share.bbs
            door = os.path.join(share.dir, "door")
        self.door_dir = door
        run = self.run
        os.mkdir(run, 0o700)
        # serve takes no port 0: each way in gets a free port of its own.
        extra = list(extra)
        self.ports = {"telnet": free_port()}
        for i, word in enumerate(extra[:-1]):
            kind = {"--ssh": "ssh", "--web": "web"}.get(word)
            if kind and extra[i + 1].endswith(":0"):
                self.ports[kind] = free_port()
                extra[i + 1] = extra[i + 1][:-1] + str(self.ports[kind])
        args = [os.path.join(opts.bin, "doorhost"), "serve",
                "--listen", "127.0.0.1:%d" % self.ports["telnet"], "--bbs", self.bbs,
                "--work", door, "--runtime", run,
                "--door", os.path.join(opts.bin, "rumours") + " {node} {mode}"] + extra
        # As root (a container, CI) serve takes callers only when told to.
        if os.geteuid() == 0:
            args.append("--allow-root")
        self.args = args
        self.env = dict(os.environ, **(env or {}))
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True, env=self.env)
        self.errors = ""
        self.output = ""
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(stream, field), daemon=True)
                        for stream, field in ((self.process.stderr, "errors"),
                                              (self.process.stdout, "output"))]
        for reader in self.readers:
            reader.start()
        if not wait_until(lambda: "listening" in self.errors or self.process.poll() is not None,
                          30) or "listening" not in self.errors:
            self.process.wait(10)
            for reader in self.readers:
                reader.join(10)
            self.stop()
            raise AssertionError("the host did not start: " + self.errors)

    def _read(self, stream, field):
        for line in iter(stream.readline, b""):
            with self.lock:
                setattr(self, field, getattr(self, field) + line.decode("utf-8", "replace"))

    def command(self, *words, user=None):
        """doorhost WORDS... against this serve's runtime directory; with
        user, run as that user (setpriv), say 65534 for nobody."""
        argv = [self.doorhost] + list(words) + ["--runtime", self.run]
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                    "--clear-groups"] + argv
        return subprocess.run(argv, capture_output=True, text=True, timeout=60, env=self.env)

    def ask(self, request):
        """One raw request line (bytes) on the control socket, and the
        reply's JSON."""
        import json
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(os.path.join(self.run, "control.sock"))
            s.sendall(request)
            reply = b""
            while True:
                data = s.recv(65536)
                if not data:
                    break
                reply += data
        assert reply.endswith(b"\n") and reply.count(b"\n") == 1, reply
        return json.loads(reply)

    def who(self):
        """The calls that doorhost who --json lists."""
        import json
        done = self.command("who", "--json")
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    def says(self, text, timeout=30.0):
        return wait_until(lambda: text in self.errors or text in self.output, timeout)

    def node_free(self, node):
        path = os.path.join(self.bbs, "node%d.lock" % node)
        if not os.path.exists(path):
            return True
        fd = os.open(path, os.O_RDWR)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False
        finally:
            os.close(fd)

    def call_processes(self):
        """The processes under serve (serve itself and its watch over the
        BBS directory left out), by their command names."""
        return sorted(name for _, name in descendants(self.process.pid)
                      if name != "doorhost-watch")

    def rumours(self):
        with open(os.path.join(self.dir, "door", "vornhald.dat"), "rb") as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        for reader in self.readers:
            reader.join(10)
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Telnet:
    """A telnet caller that answers the cursor request as an ANSI terminal."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.received = b""

    def _pump(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        data = self.sock.recv(65536)
        if not data:
            return False
        data = re.sub(rb"\xff[\xfb-\xfe].|\xff\xfa.*?\xff\xf0", b"", data, flags=re.S)
        if b"\x1b[6n" in data:
            self.sock.sendall(b"\x1b[24;1R")
        self.received += data
        return True

    def wait_for(self, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        needle = text.encode("cp437")
        while needle not in self.received:
            left = deadline - time.monotonic()
            if left <= 0 or not self._pump(min(left, 0.2)):
                return needle in self.received
        return True

    def send(self, text):
        self.sock.sendall(text.encode("cp437"))

    def log_in(self, name):
        assert self.wait_for("What is your name? "), self.received
        self.send(name + "\r")
        assert self.wait_for(DOOR_MENU), self.received

    def close(self):
        self.sock.close()
