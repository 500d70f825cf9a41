#!/usr/bin/env python3
"""The door's figures, each measured side by side with a reference in the
same run and printed as a table of figure, reference and ratio.

    bench/run.sh BUILD/bin [--quick] [--only NAME[,NAME...]] [--runs N]

Figures: idle, startup, output, echo, calls, nodes, streams (and callgrind
counts when valgrind is there), each beside the peer a sysop would use where
Debian has it. None of them passes or fails: they are readings, and a slow
machine gives slower ones.
"""

import argparse
import base64
import fcntl
import os
import pty
import resource
import struct
import termios
import random
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# As root (a container, CI) serve takes callers only when told to.
AS_ROOT = ["--allow-root"] if os.geteuid() == 0 else []
MENU_TEXT = b"Add a rumour of your own"
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


# ---------------------------------------------------------------- helpers

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wakeups(pid):
    """Times a process and its threads went to sleep and were woken again:
    the voluntary context switches."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


class Sleeper:
    """The reference for idle figures: sleeping processes that are already
    running when the window opens, read over the same window as the figure,
    so that neither side pays for its own start."""

    def __init__(self, count=1):
        self.processes = [subprocess.Popen(["sleep", "100000"]) for _ in range(count)]
        # Let every one of them reach its sleep before the window opens.
        time.sleep(0.2)

    def pids(self):
        return [p.pid for p in self.processes]

    def stop(self):
        for p in self.processes:
            stop(p)


class Window:
    """CPU seconds and wake-ups of a set of processes between open and close."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.cpu = sum(process_cpu_seconds(p) for p in self.pids)
        self.wakeups = sum(wakeups(p) for p in self.pids)
        self.started = time.monotonic()

    def close(self):
        cpu = sum(process_cpu_seconds(p) for p in self.pids) - self.cpu
        woken = sum(wakeups(p) for p in self.pids) - self.wakeups
        return cpu, woken / (time.monotonic() - self.started)


def process_cpu_seconds(pid):
    """CPU time of a process and all its threads, from the scheduler's
    nanosecond counts."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total / 1e9


def descendants(pid):
    """The process and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except (FileNotFoundError, ProcessLookupError):
        return ""


def memory_kb(pid):
    """Resident and proportional set size of one process, in KiB."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return rss, pss


class Telnet:
    """A caller on a loopback socket: agrees to what the door offers,
    refuses anything else, and keeps the data with the commands removed."""

    def __init__(self, port, timeout=15.0, keep_raw=False):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1.0)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.data = bytearray()
        self.raw_bytes = 0
        # What came, telnet coding and all, for a caller that keeps it.
        self.raw = bytearray() if keep_raw else None
        self.closed = False
        self._state = 0
        self._verb = 0

    def fileno(self):
        return self.sock.fileno()

    def send(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def _decode(self, chunk):
        out = self.data
        replies = bytearray()
        at, end = 0, len(chunk)
        while at < end:
            if self._state == 0:
                # Data up to the next IAC goes over as one run, so the reader
                # keeps up with a fast door.
                iac = chunk.find(b"\xff", at)
                if iac < 0:
                    out += chunk[at:]
                    break
                out += chunk[at:iac]
                self._state = 1
                at = iac + 1
                continue
            b = chunk[at]
            at += 1
            if self._state == 1:
                if b == IAC:
                    out.append(b)
                    self._state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self._verb, self._state = b, 2
                elif b == SB:
                    self._state = 3
                else:
                    self._state = 0
            elif self._state == 2:
                # Agree to what the door wants; answer once per request.
                if self._verb == DO:
                    replies += bytes([IAC, WILL if b in (0, 3) else WONT, b])
                elif self._verb == WILL:
                    replies += bytes([IAC, DO if b in (0, 1, 3) else DONT, b])
                self._state = 0
            elif self._state == 3:
                if b == IAC:
                    self._state = 4
            elif self._state == 4:
                self._state = 0 if b == SE else 3
        if replies:
            self.sock.sendall(bytes(replies))

    def pump(self, timeout):
        """Reads what is there (waiting up to timeout for something);
        False once the door closed the connection."""
        if self.closed:
            return False
        poller = select.poll()
        poller.register(self.sock, select.POLLIN)
        if not poller.poll(timeout * 1000):
            return True
        while True:
            try:
                chunk = self.sock.recv(1 << 16)
            except BlockingIOError:
                return True
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                return False
            self.raw_bytes += len(chunk)
            if self.raw is not None:
                self.raw += chunk
            self._decode(chunk)

    def wait_for(self, text, timeout=30.0, start=0):
        deadline = time.monotonic() + timeout
        # Only the bytes that came since the last look are searched again.
        while self.data.find(text, start) < 0:
            start = max(start, len(self.data) - len(text) + 1)
            left = deadline - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)):
                return self.data.find(text, start) >= 0
        return True

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Bbs:
    """A host BBS of one node in a temporary directory: bbs/ with the two
    records, door/ with the door's files (the demo's layout and menu)."""

    def __init__(self, bin_dir, node=1, local=False, pager=23, status_line=0):
        self.bin_dir = bin_dir
        self.root = tempfile.mkdtemp(prefix="rumours-bench")
        self.node = node
        os.makedirs(os.path.join(self.root, "bbs"))
        os.makedirs(os.path.join(self.root, "door"))
        for name in ("vornhald.dat", "vornhald.cnf", "vornhald.pcb"):
            shutil.copy(os.path.join(TOP, "demo", "door", name), self.door(name))
        doorhost = os.path.join(bin_dir, "doorhost")
        subprocess.run([doorhost, "records", "make", "config", self.bbs(f"CONFIG.{node}"),
                        "--dropFileDir", "C:\\BBS", "--captureDir", "C:\\BBS",
                        "--comPortNumber", "1"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([doorhost, "records", "make", "drop", self.bbs(f"KVDOOR.{node}"),
                        "--userName", "Bench Caller", "--timeLeftSeconds", "3600",
                        "--graphics", "ANS", "--pageLength", str(pager),
                        "--localMode", "1" if local else "0",
                        "--statusLineOn", str(status_line)],
                       check=True, stdout=subprocess.DEVNULL)

    def bbs(self, name):
        return os.path.join(self.root, "bbs", name)

    def door(self, name):
        return os.path.join(self.root, "door", name)

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TORVIK": "C:\\BBS",
               "DOOR_DRIVE_C": self.root, "DOOR_CONSOLE": "none"}
        env.update(extra)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def rumour_lines(count, seed, dense=False):
    """Rumour-file lines of 40 to 200 characters; dense ones change colour
    every few characters."""
    rng = random.Random(seed)
    words = ("the", "mayor", "was", "seen", "at", "midnight", "near", "old", "mill",
             "with", "a", "lantern", "and", "two", "goats", "nobody", "knows", "why")
    lines = []
    for _ in range(count):
        target = rng.randint(40, 200)
        text = ""
        while len(text) < target:
            if dense:
                text += "@X%X%X" % (rng.randint(0, 7), rng.randint(0, 15))
            text += rng.choice(words) + " "
        lines.append(text[:target])
    return lines


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("ascii") + b"\r\n" for line in lines))


def start_door(bbs, mode="menu", port=None, extra_env=None):
    env = bbs.env(**(extra_env or {}))
    if port is not None:
        env["DOOR_COM1"] = f"listen:127.0.0.1:{port}"
    return subprocess.Popen([os.path.join(bbs.bin_dir, "rumours"), str(bbs.node), mode],
                            cwd=bbs.door(""), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


# ---------------------------------------------------------------- figures

ROWS = []


def row(name, figure, reference, unit, note=""):
    """One figure beside its reference; a reference of None is a peer that
    is absent from this machine (the note says which), and has no ratio."""
    if reference is None:
        ROWS.append((name, figure, float("nan"), unit, float("inf"), note))
        return
    ratio = figure / reference if reference else float("inf")
    ROWS.append((name, figure, reference, unit, ratio, note))


# ---------------------------------------------------------------- peers
#
# The programs a sysop would put on the same transport instead of the door,
# started by the bench itself with configurations of its own in temporary
# directories: telnetd (inetutils, each connection handed to it by socat) or
# socat for telnet, OpenSSH's sshd for SSH, websocketd for the web. Each runs
# a small script that says "ready" and then echoes what it is sent, so that
# its login time (connect to "ready") and its key echo are read the way the
# door's are. A peer that is not installed is reported as absent.

PEER_READY = b"peer-ready"


class Peer:
    """One peer server on a loopback port."""

    def __init__(self, name, port, process, root, note):
        self.name, self.port, self.process, self.root, self.note = name, port, process, root, note

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.root, ignore_errors=True)


def peer_script(root):
    """The program behind every peer: it says it is ready, then echoes."""
    path = os.path.join(root, "peer.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\r\\n'\nexec cat\n" % PEER_READY.decode())
    os.chmod(path, 0o755)
    return path


def wait_for_port(port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def telnet_peer():
    """telnetd on a pseudo-terminal running the peer script, each connection
    handed to it by socat as its standard input and output, as inetd would;
    socat alone (echoing through cat) where telnetd is not installed; None
    (with the reason) where neither is."""
    telnetd = shutil.which("telnetd") or shutil.which("in.telnetd") or (
        "/usr/sbin/telnetd" if os.access("/usr/sbin/telnetd", os.X_OK) else None)
    socat = shutil.which("socat")
    if socat is None:
        return None, "socat is not installed (it starts telnetd here)"
    root = tempfile.mkdtemp(prefix="rumours-bench-telnet")
    script = peer_script(root)
    port = free_port()
    listen = "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,nodelay" % port
    if telnetd:
        target, note = "EXEC:%s -h -E %s,nofork" % (telnetd, script), "telnetd (inetutils) via socat"
    else:
        target, note = "EXEC:%s,nofork" % script, "socat (telnetd is not installed)"
    process = subprocess.Popen([socat, listen, target], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, process):
        stop(process)
        shutil.rmtree(root, ignore_errors=True)
        return None, "the telnet peer would not start"
    return Peer("telnet", port, process, root, note), ""


def ssh_peer():
    """OpenSSH's sshd with a configuration, host key and client key of its
    own in a temporary directory, on its own port; the peer script as the
    forced command. None (with the reason) without sshd or ssh-keygen."""
    sshd = shutil.which("sshd") or ("/usr/sbin/sshd" if os.access("/usr/sbin/sshd", os.X_OK)
                                    else None)
    keygen = shutil.which("ssh-keygen")
    if sshd is None or keygen is None or shutil.which("ssh") is None:
        return None, "OpenSSH's sshd is not installed"
    root = tempfile.mkdtemp(prefix="rumours-bench-sshd")
    script = peer_script(root)
    for name in ("host_key", "client_key"):
        subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(root, name)],
                       check=True, stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(root, "client_key.pub"), os.path.join(root, "authorized_keys"))
    port = free_port()
    config = os.path.join(root, "sshd_config")
    with open(config, "w") as f:
        f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nAuthorizedKeysFile %s\n"
                "PidFile %s\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin yes\nForceCommand %s\n"
                "PrintMotd no\nPrintLastLog no\nLogLevel ERROR\n"
                % (port, os.path.join(root, "host_key"), os.path.join(root, "authorized_keys"),
                   os.path.join(root, "sshd.pid"), script))
    # sshd's privilege separation wants its empty directory, which the
    # system's service makes at boot.
    if not os.path.isdir("/run/sshd"):
        try:
            os.makedirs("/run/sshd", mode=0o755)
        except OSError:
            pass
    process = subprocess.Popen([sshd, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, process):
        stop(process)
        shutil.rmtree(root, ignore_errors=True)
        return None, "sshd would not start with the bench's configuration"
    return Peer("ssh", port, process, root, "OpenSSH sshd, own config and port"), ""


def web_peer():
    """websocketd running the peer script, bytes both ways as binary
    messages. None (with the reason) without websocketd."""
    websocketd = shutil.which("websocketd")
    if websocketd is None:
        return None, "websocketd is not installed"
    root = tempfile.mkdtemp(prefix="rumours-bench-web")
    script = peer_script(root)
    port = free_port()
    process = subprocess.Popen([websocketd, "--port=%d" % port, "--address=127.0.0.1",
                                "--binary=true", "--loglevel=fatal", script],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if not wait_for_port(port, process):
        stop(process)
        shutil.rmtree(root, ignore_errors=True)
        return None, "websocketd would not start"
    return Peer("web", port, process, root, "websocketd"), ""


def peer_caller(peer):
    """A caller of the peer, with the client the door's own callers use."""
    if peer.name == "telnet":
        return Telnet(peer.port)
    if peer.name == "ssh":
        return PtyCaller(["ssh", "-tt", "-p", str(peer.port), "-i",
                          os.path.join(peer.root, "client_key"), "-o", "IdentitiesOnly=yes",
                          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                          "-o", "LogLevel=ERROR", "-o", "BatchMode=yes",
                          "%s@127.0.0.1" % (os.environ.get("USER") or "root")])
    return WebSocketCaller(peer.port, path="/")


def peer_login_and_echo(peer, logins, keys):
    """Connect to "ready" for each of `logins` calls, and key to echo over
    the last call: the times in seconds."""
    login_times, echo_times = [], []
    for i in range(logins):
        started = time.perf_counter()
        caller = peer_caller(peer)
        try:
            if not caller.wait_for(PEER_READY, timeout=15):
                raise RuntimeError("%s peer: no ready" % peer.name)
            login_times.append(time.perf_counter() - started)
            if i == logins - 1:
                caller.pump(0.2)
                # The peers' pseudo-terminals (telnetd, sshd) echo BS as ^H;
                # websocketd's cat echoes it as it is.
                erase = b"\x08" if peer.name == "web" else b"^H"
                echo_times = key_latencies(caller, keys, erase)
        finally:
            caller.close()
    return login_times, echo_times


def pump_for(seconds, callers, terminal=None):
    """Keeps reading what the callers (and the sysop's terminal) are sent
    for the given seconds, so nothing backs up."""
    end_at = time.monotonic() + seconds
    poller = select.poll()
    by_fd = {}
    for caller in callers:
        poller.register(caller.fileno(), select.POLLIN)
        by_fd[caller.fileno()] = caller
    if terminal is not None:
        poller.register(terminal, select.POLLIN)
    while True:
        left = end_at - time.monotonic()
        if left <= 0:
            return
        for fd, _ in poller.poll(min(left, 0.5) * 1000):
            if fd == terminal:
                try:
                    os.read(terminal, 1 << 16)
                except OSError:
                    poller.unregister(terminal)
            elif not by_fd[fd].pump(0):
                poller.unregister(fd)


def sysop_pty():
    """A pseudo-terminal of 80 x 25 for the sysop's console: the master side
    stays here and is read, the slave side becomes the door's terminal."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return master, slave


def bench_idle(bin_dir, seconds):
    """A door at its menu with a telnet caller, for the given seconds: once
    headless with the status line off, once with the status line shown on a
    sysop's terminal."""
    for shown in (False, True):
        bbs = Bbs(bin_dir, status_line=1 if shown else 0)
        port = free_port()
        master = slave = None
        if shown:
            master, slave = sysop_pty()
            env = bbs.env(DOOR_COM1=f"listen:127.0.0.1:{port}", DOOR_CONSOLE="tty",
                          TERM="xterm")
            door = subprocess.Popen([os.path.join(bin_dir, "rumours"), str(bbs.node), "menu"],
                                    cwd=bbs.door(""), env=env, stdin=slave, stdout=slave,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(slave)
        else:
            door = start_door(bbs, port=port)
        sleeper = None
        try:
            caller = Telnet(port)
            if not caller.wait_for(MENU_TEXT):
                raise RuntimeError("the door did not show its menu")
            # Let the menu's own output and the terminal's first frames settle.
            pump_for(1.0, [caller], master)
            sleeper = Sleeper()
            door_window = Window([door.pid])
            sleep_window = Window(sleeper.pids())
            pump_for(seconds, [caller], master)
            used, woken = door_window.close()
            ref_used, ref_woken = sleep_window.close()
            label = "status line on a terminal" if shown else "headless"
            row("idle: CPU in %ds at the menu, %s" % (seconds, label), used * 1000,
                ref_used * 1000, "ms", "reference: a sleeping process, same window")
            row("idle: wake-ups a second at the menu, %s" % label, woken, ref_woken, "/s",
                "voluntary context switches; reference: a sleeping process")
            if not shown:
                rss, pss = memory_kb(door.pid)
                ref_rss, ref_pss = memory_kb(sleeper.pids()[0])
                row("idle: memory of the door at the menu (PSS)", pss, ref_pss, "KiB",
                    "reference: a sleeping process")
                row("idle: memory of the door at the menu (RSS)", rss, ref_rss, "KiB",
                    "reference: a sleeping process")
            caller.close()
        finally:
            stop(door)
            if sleeper is not None:
                sleeper.stop()
            if master is not None:
                os.close(master)
            bbs.remove()


def spawn_harness():
    """Builds the C start-up timer (bench/spawn_time.c) into a temporary
    directory and returns its path."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        raise RuntimeError("no C compiler to build the start-up timer")
    out = os.path.join(tempfile.mkdtemp(prefix="rumours-bench-timer"), "spawn_time")
    subprocess.run([compiler, "-O2", "-o", out, os.path.join(TOP, "bench", "spawn_time.c")],
                   check=True)
    return out


def spawn_times(harness, runs, command, cwd, env):
    result = subprocess.run([harness, str(runs)] + command, cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s: %s" % (command[0], result.stderr.decode(errors="replace")))
    return [int(line) / 1e6 for line in result.stdout.split()]


def bench_startup(bin_dir, runs):
    """Prompt mode from start to end, timed by a C harness, beside shuf -n 1
    on the same file timed the same way, the runs of the two interleaved."""
    harness = spawn_harness()
    shuf = shutil.which("shuf")
    try:
        for count in (10, 8000):
            bbs = Bbs(bin_dir, local=True)
            write_lines(bbs.door("vornhald.dat"), rumour_lines(count, seed=count))
            door_times, shuf_times = [], []
            for _ in range(runs):
                door_times += spawn_times(harness, 1, [os.path.join(bin_dir, "rumours"), "1",
                                                       "prompt"], bbs.door(""), bbs.env())
                shuf_times += spawn_times(harness, 1, [shuf, "-n", "1",
                                                       bbs.door("vornhald.dat")],
                                          bbs.door(""), bbs.env())
            row("startup: prompt mode, %d lines (median of %d)" % (count, runs),
                statistics.median(door_times), statistics.median(shuf_times), "ms",
                "C harness, spawn to exit; reference: shuf -n 1")
            bbs.remove()
    finally:
        shutil.rmtree(os.path.dirname(harness), ignore_errors=True)


def socat_senders(payload, count):
    """`count` socat processes, each sending the payload to the one caller
    that connects to its port and then closing: the ports and the
    processes. None where socat is not installed. Each reads what its caller
    sends (the answers to the telnet offer in the payload) and throws it
    away, as the door reads them: a sender that leaves them unread closes
    with a reset, which loses the end of the payload at a caller still
    reading."""
    if shutil.which("socat") is None:
        return None
    root = tempfile.mkdtemp(prefix="rumours-bench-socat")
    path = os.path.join(root, "payload")
    with open(path, "wb") as f:
        f.write(payload)
    senders = []
    for _ in range(count):
        # A port that another program took meanwhile gets a second try.
        for attempt in range(3):
            port = free_port()
            process = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                        "OPEN:%s,rdonly!!OPEN:/dev/null,wronly" % path],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            if wait_for_listener(port, process):
                senders.append((port, process))
                break
            stop(process)
        else:
            for _, p in senders:
                stop(p)
            shutil.rmtree(root, ignore_errors=True)
            return None
    return senders, root


def wait_for_listener(port, process, timeout=10.0):
    """Whether something listens on the loopback port, found without
    connecting (a connection would be the sender's one caller)."""
    deadline = time.monotonic() + timeout
    needle = ":%04X " % port
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    if any(needle in line and line.split()[3] == "0A" for line in f):
                        return True
            except OSError:
                pass
        time.sleep(0.02)
    return False


def socat_rate(payload):
    """Bytes per second of socat sending the payload to a reader that reads
    as fast as it can (the bench's telnet client): (rate, note), or (None,
    note) without socat."""
    started = socat_senders(payload, 1)
    if started is None:
        return None, ("peer absent: socat is not installed" if shutil.which("socat") is None
                      else "peer failed: socat would not listen")
    senders, root = started
    try:
        caller = Telnet(senders[0][0])
        while not caller.raw_bytes:
            select.select([caller.sock], [], [], 30)
            begun = time.perf_counter()
            if not caller.pump(0):
                break
        while caller.pump(1.0):
            pass
        elapsed = time.perf_counter() - begun
        rate = caller.raw_bytes / elapsed
        caller.close()
        if caller.raw_bytes != len(payload):
            raise RuntimeError("the reference delivered %d of %d bytes"
                               % (caller.raw_bytes, len(payload)))
    finally:
        for _, process in senders:
            stop(process)
        shutil.rmtree(root, ignore_errors=True)
    return rate, "reference: socat sending them"


def bench_output(bin_dir, lines):
    bbs = Bbs(bin_dir)
    # The menu screen is shown without paging: make it the long rumour file,
    # with a last line to know the end by.
    write_lines(bbs.door("vornhald.pcb"), rumour_lines(lines, seed=3) + ["END-OF-FILE-MARK"])
    port = free_port()
    door = start_door(bbs, port=port)
    try:
        caller = Telnet(port, keep_raw=True)
        # The telnet offer comes before the door runs: the clock starts when
        # the first data arrives, and that read counts.
        while not caller.data:
            first_raw = caller.raw_bytes
            select.select([caller.sock], [], [], 30)
            started = time.perf_counter()
            if not caller.pump(0):
                raise RuntimeError("the door hung up before its screen")
        if not caller.wait_for(b"END-OF-FILE-MARK", timeout=600):
            raise RuntimeError("the screen file did not arrive")
        elapsed = time.perf_counter() - started
        sent = caller.raw_bytes - first_raw
        rate = sent / elapsed
        raw = bytes(caller.raw)
        caller.close()
    finally:
        stop(door)
        bbs.remove()
    reference, note = socat_rate(raw)
    row("output: %d-line file to a telnet caller" % lines, rate / 1e6,
        reference / 1e6 if reference else None, "MB/s",
        "%d bytes; %s, the same bytes, same reader" % (len(raw), note))


def key_latencies(caller, keys, erase_echo):
    """Sends keys one at a time, each when the echo of the one before came
    back: x then Backspace, so the field never fills."""
    times = []
    for i in range(keys):
        key, echo = (b"x", b"x") if i % 2 == 0 else (b"\x08", erase_echo)
        start = len(caller.data)
        sent = time.perf_counter()
        caller.send(key)
        if not caller.wait_for(echo, timeout=10, start=start):
            raise RuntimeError("no echo for key %d" % i)
        times.append(time.perf_counter() - sent)
    return times


def bench_echo(bin_dir, keys):
    bbs = Bbs(bin_dir)
    port = free_port()
    door = start_door(bbs, port=port)
    try:
        caller = Telnet(port)
        if not caller.wait_for(MENU_TEXT):
            raise RuntimeError("the door did not show its menu")
        caller.send(b"a")
        if not caller.wait_for(b"." * 60):
            raise RuntimeError("the input field did not appear")
        caller.pump(0.3)
        door_times = key_latencies(caller, keys, b"\x08 \x08")
        caller.close()
    finally:
        stop(door)
        bbs.remove()
    peer, why = telnet_peer()
    ref_times, note = None, "peer absent: " + why
    if peer is not None:
        try:
            _, ref_times = peer_login_and_echo(peer, 1, keys)
            note = "reference: %s, same client" % peer.note
        finally:
            peer.stop()
    for label, q in (("median", 0.5), ("99th percentile", 0.99)):
        figure = percentile(door_times, q) * 1e6
        reference = percentile(ref_times, q) * 1e6 if ref_times else None
        row("echo: key to echo, %s of %d" % (label, keys), figure, reference, "us", note)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[int(q * (len(ordered) - 1))]


class PtyCaller:
    """A caller through a program on a pseudo-terminal of 80 x 25 (the SSH
    client): keys are written to the terminal, its screen bytes read back."""

    def __init__(self, command):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        self.data = bytearray()
        self.closed = False

    def fileno(self):
        return self.master

    def send(self, data):
        os.write(self.master, data)

    def pump(self, timeout):
        if self.closed:
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        return True

    def wait_for(self, text, timeout=30.0, start=0):
        return wait_in(self, text, timeout, start)

    def close(self):
        stop(self.process)
        os.close(self.master)


class WebSocketCaller:
    """A browser's side of the web page's socket, as small as it can be:
    the handshake, keys as masked text messages, output from binary ones."""

    def __init__(self, port, path="/socket"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Origin: http://127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rumours\r\n\r\n"
                           % (path, port, port, key)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the web socket was refused")
            answer += chunk
        head, self.buffer = answer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("the web socket was refused: %r" % head[:80])
        self.sock.setblocking(False)
        self.data = bytearray()
        self.closed = False
        self._frames()

    def fileno(self):
        return self.sock.fileno()

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        head = bytes([0x80 | opcode])
        if size < 126:
            head += bytes([0x80 | size])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, data):
        self._frame(1, data)

    def _frames(self):
        while len(self.buffer) >= 2:
            opcode, size = self.buffer[0] & 0x0F, self.buffer[1] & 0x7F
            at = 2
            if size == 126:
                if len(self.buffer) < 4:
                    return
                size, at = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif size == 127:
                if len(self.buffer) < 10:
                    return
                size, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < at + size:
                return
            payload, self.buffer = self.buffer[at:at + size], self.buffer[at + size:]
            if opcode in (0, 1, 2):
                self.data += payload
            elif opcode == 8:
                self.closed = True
            elif opcode == 9:
                self._frame(10, payload)

    def pump(self, timeout):
        if self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = self.sock.recv(1 << 16)
        except BlockingIOError:
            return True
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        self._frames()
        return not self.closed

    def wait_for(self, text, timeout=30.0, start=0):
        return wait_in(self, text, timeout, start)

    def close(self):
        self.sock.close()


def wait_in(caller, text, timeout, start):
    """Reads the caller's bytes until `text` is among those after `start`."""
    deadline = time.monotonic() + timeout
    while caller.data.find(text, start) < 0:
        start = max(start, len(caller.data) - len(text) + 1)
        left = deadline - time.monotonic()
        if left <= 0 or not caller.pump(min(left, 0.5)):
            return caller.data.find(text, start) >= 0
    return True


def log_in(caller, way, name=b"Caller"):
    """Answers serve's questions as a terminal would, each as soon as it is
    asked: the name, then every cursor position report (where the cursor is,
    and the screen's size), until the door's menu is there."""
    if not caller.wait_for(b"What is your name?"):
        raise RuntimeError("%s: no greeting" % way)
    caller.send(b"\x15" + name + b"\r")
    seen = len(caller.data)
    deadline = time.monotonic() + 30
    while caller.data.find(MENU_TEXT, seen) < 0:
        question = caller.data.find(b"\x1b[6n", seen)
        if question >= 0:
            # The first question is whether the terminal answers, a later
            # one asks for its size after a move to the far corner.
            caller.send(b"\x1b[25;80R")
            seen = question + 4
            continue
        if time.monotonic() > deadline or not caller.pump(0.5):
            raise RuntimeError("%s: the door did not show its menu" % way)
    return True


def bench_calls(bin_dir, keys, logins):
    """Callers one at a time through doorhost serve, by telnet, SSH (OpenSSH's
    client on a pseudo-terminal) and the web (the bench's WebSocket client):
    the login time (connect to the door's menu, each question answered as
    soon as it is asked), the processes under serve while the door runs, and
    key to echo at the door's rumour input; each beside the peer a sysop
    would run on that transport (telnetd, sshd, websocketd), read the same
    way."""
    bbs = Bbs(bin_dir)
    ports = {"telnet": free_port(), "ssh": free_port(), "web": free_port()}
    args = [os.path.join(bin_dir, "doorhost"), "serve", "--bbs", bbs.bbs(""), *AS_ROOT,
            "--listen", "127.0.0.1:%d" % ports["telnet"], "--work", bbs.door(""),
            "--door", os.path.join(bin_dir, "rumours"), "--nodes", "1-8", "--utf8", "off",
            "--runtime", os.path.join(bbs.root, "run")]
    ways = ["telnet"]
    if shutil.which("ssh"):
        args += ["--ssh", "127.0.0.1:%d" % ports["ssh"]]
        ways.append("ssh")
    else:
        print("bench: no ssh client, the SSH call is left out", file=sys.stderr)
    web = args + ["--web", "127.0.0.1:%d" % ports["web"]]
    host = None
    for attempt in (web, args):
        errors = tempfile.TemporaryFile()
        host = subprocess.Popen(attempt, env=bbs.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors)
        try:
            Telnet(ports["telnet"], timeout=10).close()
        except OSError:
            pass
        if host.poll() is None:
            if attempt is web:
                ways.append("web")
            break
        errors.seek(0)
        print("bench: serve --web would not start, the web call is left out: %s"
              % errors.read().decode(errors="replace").strip(), file=sys.stderr)
    echo_times, processes, login_times = {}, {}, {}

    def call(way):
        if way == "telnet":
            return Telnet(ports["telnet"])
        if way == "ssh":
            return PtyCaller(["ssh", "-tt", "-p", str(ports["ssh"]),
                              "-o", "StrictHostKeyChecking=no",
                              "-o", "UserKnownHostsFile=/dev/null",
                              "-o", "LogLevel=ERROR", "-o", "BatchMode=yes",
                              "bench@127.0.0.1"])
        return WebSocketCaller(ports["web"])

    try:
        for way in ways:
            login_times[way] = []
            for attempt in range(logins):
                started = time.perf_counter()
                caller = call(way)
                try:
                    log_in(caller, way)
                    login_times[way].append(time.perf_counter() - started)
                    if attempt < logins - 1:
                        continue
                    # serve's watch over the BBS directory is one per serve, no call's.
                    tree = [p for p in descendants(host.pid)
                            if p != host.pid and command_name(p) != "doorhost-watch"]
                    doors = [p for p in tree if command_name(p) == "rumours"]
                    if len(doors) != 1:
                        raise RuntimeError("%s: %d doors for one call" % (way, len(doors)))
                    processes[way] = len(tree)
                    caller.send(b"a")
                    if not caller.wait_for(b"." * 60):
                        raise RuntimeError("%s: the input field did not appear" % way)
                    caller.pump(0.3)
                    echo_times[way] = key_latencies(caller, keys, b"\x08 \x08")
                finally:
                    caller.close()
                # The node is free again before the next call.
                time.sleep(0.5)
    finally:
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop(host)
        bbs.remove()

    peer_logins, peer_echoes, peer_notes = {}, {}, {}
    for way, make in (("telnet", telnet_peer), ("ssh", ssh_peer), ("web", web_peer)):
        if way not in ways:
            continue
        peer, why = make()
        if peer is None:
            peer_notes[way] = "peer absent: " + why
            continue
        try:
            peer_logins[way], peer_echoes[way] = peer_login_and_echo(peer, logins, keys)
            peer_notes[way] = "reference: " + peer.note
        except Exception as error:  # the figure stays, without its peer
            peer_notes[way] = "peer failed: %s" % error
        finally:
            peer.stop()

    for way in ways:
        if way not in processes:
            continue
        row("calls: processes per call, %s" % way, processes[way], processes["telnet"], "",
            "under serve while the door runs; reference: the telnet call")
    for way in ways:
        if not login_times.get(way):
            continue
        reference = peer_logins.get(way)
        row("calls: login through serve, %s (median of %d)" % (way, len(login_times[way])),
            statistics.median(login_times[way]) * 1e3,
            statistics.median(reference) * 1e3 if reference else None, "ms",
            "connect to the door's menu; %s (connect to its first words)" % peer_notes[way])
    for way in ways:
        if way not in echo_times:
            continue
        reference = peer_echoes.get(way)
        row("calls: key to echo through serve, %s (median of %d)" % (way, keys),
            statistics.median(echo_times[way]) * 1e6,
            statistics.median(reference) * 1e6 if reference else None, "us",
            "at the rumour input; %s, same client" % peer_notes[way])


def raise_open_files(callers):
    """The bench holds every caller's connection open at once: lift the soft
    open-files limit (which doorhost and its doors inherit) as far as the
    hard one allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(soft, 8 * callers + 256)
    if hard != resource.RLIM_INFINITY:
        wanted = min(wanted, hard)
    if wanted > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def bench_nodes(bin_dir, callers, seconds):
    raise_open_files(callers)
    bbs = Bbs(bin_dir)
    port = free_port()
    runtime = os.path.join(bbs.root, "run")
    host = subprocess.Popen([os.path.join(bin_dir, "doorhost"), "serve", "--bbs", bbs.bbs(""), *AS_ROOT,
                             "--listen", f"127.0.0.1:{port}", "--work", bbs.door(""),
                             "--door", os.path.join(bin_dir, "rumours"),
                             "--nodes", f"1-{callers}", "--utf8", "off",
                             "--runtime", runtime],
                            env=bbs.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    sleeper = None
    clients = []
    try:
        # One at a time to the menu: serve holds few callers that have no
        # node yet, and the ones at the menu are kept read meanwhile.
        for i in range(callers):
            caller = Telnet(port)
            clients.append(caller)
            log_in(caller, "caller %d" % i, name=b"Caller %d" % i)
            for other in clients:
                other.pump(0)
        pump_for(1.0, clients)
        tree = descendants(host.pid)
        doors = [p for p in tree if command_name(p) == "rumours"]
        if len(doors) != callers:
            raise RuntimeError("%d doors run for %d callers" % (len(doors), callers))
        # The reference: as many sleeping processes, already running, read
        # over the same window.
        sleeper = Sleeper(callers)
        tree_window = Window(tree)
        sleep_window = Window(sleeper.pids())
        pump_for(seconds, clients)
        used, woken = tree_window.close()
        ref_used, ref_woken = sleep_window.close()
        row("nodes: CPU of %d callers at the menu in %ds" % (callers, seconds), used,
            ref_used, "s", "doorhost, %d doors and their helpers; reference: %d sleeping"
            % (len(doors), callers))
        row("nodes: wake-ups a second, %d callers at the menu" % callers, woken, ref_woken,
            "/s", "all of them together; reference: %d sleeping" % callers)
        door_mem = [memory_kb(p) for p in doors]
        sleep_mem = memory_kb(sleeper.pids()[0])
        rss = statistics.median(m[0] for m in door_mem)
        pss = statistics.median(m[1] for m in door_mem)
        row("nodes: memory of one door (PSS)", pss, sleep_mem[1], "KiB", "median; reference: "
            "one sleeping process")
        row("nodes: memory of one door (RSS)", rss, sleep_mem[0], "KiB", "median; reference: "
            "one sleeping process")
    finally:
        for caller in clients:
            caller.close()
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop(host)
        if sleeper is not None:
            sleeper.stop()
        bbs.remove()


END_MARK = b"END-OF-FILE-MARK"


def stream(callers, cycle_until=None, started=None):
    """Reads every caller's bytes as fast as they come until each has shown
    the whole screen file once (its end mark) or closed; with `cycle_until`
    (a monotonic time), each caller asks for the screen again (V, then Space
    at the pause) until then. Returns the bytes read and the seconds from
    `started` (a perf_counter time; else the first byte read) to the last
    caller's end."""
    poller = select.poll()
    by_fd = {}
    for caller in callers:
        poller.register(caller.fileno(), select.POLLIN)
        by_fd[caller.fileno()] = caller
    marks = {fd: 0 for fd in by_fd}
    waiting = {fd: END_MARK for fd in by_fd}
    before = sum(caller.raw_bytes for caller in callers)
    done = set()
    first = None

    def look(fd):
        caller = by_fd[fd]
        found = caller.data.find(waiting[fd], marks[fd])
        if found < 0:
            marks[fd] = max(marks[fd], len(caller.data) - len(waiting[fd]))
        else:
            marks[fd] = found + len(waiting[fd])
            if waiting[fd] != END_MARK:
                caller.send(b" ")  # at the pause: the screen comes again
                waiting[fd] = END_MARK
            elif cycle_until is None or time.monotonic() >= cycle_until:
                done.add(fd)
            else:
                caller.send(b"v")
                waiting[fd] = b"Space to Resume"
        # What was searched is not kept: long runs would hold it all.
        if marks[fd] > (1 << 20):
            del caller.data[:marks[fd]]
            marks[fd] = 0

    if cycle_until is not None:
        for fd in by_fd:
            look(fd)
    give_up = time.monotonic() + 600 + (max(0, cycle_until - time.monotonic()) if cycle_until
                                        else 0)
    while len(done) < len(callers):
        if time.monotonic() > give_up:
            raise RuntimeError("%d callers did not see the whole screen" % (len(callers) - len(done)))
        for fd, _ in poller.poll(1000):
            caller = by_fd[fd]
            open_ = caller.pump(0)
            if first is None and caller.raw_bytes:
                first = time.perf_counter()
            if fd not in done:
                look(fd)
            if not open_:
                done.add(fd)
                poller.unregister(fd)
    elapsed = time.perf_counter() - (started or first or time.perf_counter())
    return sum(caller.raw_bytes for caller in callers) - before, elapsed


def bench_streams(bin_dir, callers, lines, seconds, keys):
    """Many callers at once: `callers` doors on listen: ports, each showing
    the same screen file (`lines` lines) to its caller at the same time; the
    bytes a second of all of them together beside as many socat processes
    sending the same bytes to the same reader; then key to echo at the
    rumour input of one more caller while the others keep asking for the
    screen, beside the same caller's echo with nothing else running."""
    raise_open_files(callers + 8)
    bbs = Bbs(bin_dir)
    write_lines(bbs.door("vornhald.pcb"), rumour_lines(lines, seed=3) + [END_MARK.decode()])
    # A short rumour file, so that asking for the screen again is V and
    # Space at the pause, with no More prompt between.
    write_lines(bbs.door("vornhald.dat"), rumour_lines(5, seed=4))
    doors, clients = [], []

    def start(count):
        """Doors listening for their callers: the ports."""
        ports = [free_port() for _ in range(count)]
        for port in ports:
            door = start_door(bbs, port=port)
            doors.append(door)
            if not wait_for_listener(port, door):
                raise RuntimeError("a door did not listen")
        return ports

    def connect(ports):
        return [Telnet(port, keep_raw=(i == 0)) for i, port in enumerate(ports)]

    try:
        # The 51st caller waits at the rumour input; first its quiet echo.
        typist = connect(start(1))[0]
        if not typist.wait_for(END_MARK, timeout=120):
            raise RuntimeError("the typing caller got no menu")
        typist.send(b"a")
        if not typist.wait_for(b"." * 60):
            raise RuntimeError("the input field did not appear")
        typist.pump(0.3)
        quiet = key_latencies(typist, keys, b"\x08 \x08")

        ports = start(callers)
        # From the first connection to the last caller's last byte.
        begun = time.perf_counter()
        clients = connect(ports)
        total, elapsed = stream(clients, started=begun)
        payload = bytes(clients[0].raw)
        rate = total / elapsed

        # Under load: the callers cycle through the screen in a child
        # process while this one types.
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            try:
                moved, spent = stream(clients, cycle_until=time.monotonic() + seconds)
                os.write(writer, b"%d %f" % (moved, spent))
            finally:
                os._exit(0)
        os.close(writer)
        loaded = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            loaded += key_latencies(typist, 2, b"\x08 \x08")
        report = os.read(reader, 100).split()
        os.close(reader)
        os.waitpid(child, 0)
        loaded_rate = int(report[0]) / float(report[1]) if report else 0
    finally:
        for caller in clients:
            caller.close()
        for door in doors:
            stop(door)
        bbs.remove()

    started = socat_senders(payload, callers)
    ref_rate, note = None, ("peer absent: socat is not installed" if shutil.which("socat") is None
                            else "peer failed: socat would not listen")
    if started is not None:
        senders, root = started
        try:
            begun = time.perf_counter()
            readers = [Telnet(port) for port, _ in senders]
            moved, spent = stream(readers, started=begun)
            # Every reader must have had the payload up to its end mark.
            need = payload.find(END_MARK) + len(END_MARK)
            short = [r.raw_bytes for r in readers if r.raw_bytes < need]
            if short:
                raise RuntimeError("the reference delivered %d of %d bytes to %d readers"
                                   % (min(short), need, len(short)))
            ref_rate, note = moved / spent, "reference: %d socat processes" % callers
            for caller in readers:
                caller.close()
        finally:
            for _, process in senders:
                stop(process)
            shutil.rmtree(root, ignore_errors=True)
    row("streams: %d callers shown a %d-line file at once" % (callers, lines), rate / 1e6,
        ref_rate / 1e6 if ref_rate else None, "MB/s",
        "all together, %d bytes each; goal >= 0.6 of the reference; %s sending the same bytes, "
        "same reader" % (len(payload), note))
    row("streams: key to echo, 99th percentile of %d, %d callers streaming"
        % (len(loaded), callers), percentile(loaded, 0.99) * 1e6,
        percentile(quiet, 0.99) * 1e6, "us",
        "goal <= 1000; %.0f MB/s streamed meanwhile; reference: the same caller, nothing else "
        "running (%d keys)" % (loaded_rate / 1e6, len(quiet)))


def callgrind_run(command, cwd, env, toggle=None, stdin=None, counted=()):
    """Instructions that callgrind counts for the command (inside the
    functions matching `toggle` only, when given), the calls of each of the
    `counted` functions (by name prefix) there, and the command's output."""
    with tempfile.TemporaryDirectory() as out:
        args = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + "/cg.out"]
        if toggle:
            args.append("--toggle-collect=" + toggle)
        result = subprocess.run(args + command, cwd=cwd, env=env, input=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        total = None
        for line in result.stderr.decode(errors="replace").splitlines():
            if "Collected :" in line:
                total = int(line.split(":")[-1].strip())
        if total is None:
            raise RuntimeError("callgrind gave no count: "
                               + result.stderr.decode(errors="replace")[-300:])
        calls = dict.fromkeys(counted, 0)
        if counted:
            # Names are given once with their number ("cfn=(12) PortIn(...)"),
            # then by number only; a "calls=" line follows a callee's cfn.
            names, callee = {}, None
            with open(out + "/cg.out", errors="replace") as f:
                for line in f:
                    if line.startswith(("fn=(", "cfn=(")):
                        number, _, name = line.split("=", 1)[1].partition(")")
                        if name.strip():
                            names[number] = name.strip()
                        callee = names.get(number) if line.startswith("cfn") else None
                    elif line.startswith("calls=") and callee is not None:
                        for prefix in counted:
                            if callee.startswith(prefix):
                                calls[prefix] += int(line[6:].split()[0])
                        callee = None
        return total, calls, result.stdout


def build_c(source):
    """Builds one of the bench's C programs into a temporary directory and
    returns its path."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        raise RuntimeError("no C compiler to build %s" % source)
    out = os.path.join(tempfile.mkdtemp(prefix="rumours-bench-c"),
                       os.path.splitext(source)[0])
    subprocess.run([compiler, "-O2", "-o", out, os.path.join(TOP, "bench", source)], check=True)
    return out


# The goals of the output path: instructions per byte the caller receives,
# and port accesses per byte; a 16-byte FIFO needs one THR write per byte and
# a refill of nine accesses (IIR, LSR, IER, LSR, then IIR, the end of the
# interrupt and the service's IER rewrite) per sixteen.
OUTPUT_INSTRUCTIONS_GOAL = 160
REGISTER_ACCESSES_GOAL = 1.7
FIFO_FLOOR_ACCESSES = 1 + 9 / 16


def bench_callgrind(bin_dir, lines):
    """Instructions per byte the caller receives from the door's file display
    (the @-code translation, the output ring, the serial port, the model
    and the line), counted by callgrind inside the display only, plain and
    colour-dense, beside a C translator of the same markup; and the port
    accesses per byte (every PortIn and PortOut: the UART and the interrupt
    controller)."""
    if shutil.which("valgrind") is None:
        print("bench: valgrind not found, the instruction counts are left out", file=sys.stderr)
        return
    translator = build_c("at_to_ansi.c")
    try:
        for dense in (False, True):
            bbs = Bbs(bin_dir)
            text = rumour_lines(lines, seed=5, dense=dense)
            screen = bbs.door("vornhald.pcb")
            write_lines(screen, text)
            size = os.path.getsize(screen)
            # A caller on standard input and output who leaves at the menu.
            env = bbs.env(DOOR_COM1="stdio")
            door = [os.path.join(bin_dir, "rumours"), "1", "menu"]
            count, calls, sent = callgrind_run(door, bbs.door(""), env, toggle="DoorShowFile*",
                                               stdin=b"g", counted=("PortIn(", "PortOut("))
            # The bytes of the display: what the caller got less what they
            # get with an empty screen file.
            write_lines(screen, [])
            bare = subprocess.run(door, cwd=bbs.door(""), env=env, input=b"g",
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            shown = len(sent) - len(bare)
            accesses = calls["PortIn("] + calls["PortOut("]
            write_lines(screen, text)
            # The translator's own start and end are not translation: what it
            # counts for an empty file is taken off.
            empty = bbs.door("empty.pcb")
            write_lines(empty, [])
            full, _, translated = callgrind_run([translator, screen], bbs.door(""), env)
            nothing, _, _ = callgrind_run([translator, empty], bbs.door(""), env)
            reference = max(full - nothing, 0) / max(len(translated), 1)
            label = "colour-dense" if dense else "plain"
            row("output: instructions per output byte, %s text" % label, count / shown,
                reference, "instr", "goal <= %d; %d bytes sent for a %d-byte file (%.0f per file "
                "byte); reference: a C @-code translator (bench/at_to_ansi.c), less its start"
                % (OUTPUT_INSTRUCTIONS_GOAL, shown, size, count / size))
            row("output: port accesses per output byte, %s text" % label, accesses / shown,
                FIFO_FLOOR_ACCESSES, "", "goal <= %.1f; %d PortIn/PortOut; reference: a THR write a "
                "byte and a 9-access refill per 16" % (REGISTER_ACCESSES_GOAL, accesses))
            bbs.remove()
    finally:
        shutil.rmtree(os.path.dirname(translator), ignore_errors=True)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--quick", action="store_true", help="shorter runs, for a first look")
    parser.add_argument("--only", default="", help="comma-separated: idle,startup,output,"
                        "callgrind,echo,calls,nodes,streams")
    parser.add_argument("--runs", type=int, default=1,
                        help="run the whole bench this many times and then print each "
                        "figure's min, median and max over the runs")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    bin_dir = os.path.abspath(args.bin_dir)
    for program in ("rumours", "doorhost"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            sys.exit("bench: %s is not in %s" % (program, bin_dir))
    quick = args.quick
    plan = [
        ("idle", lambda: bench_idle(bin_dir, 3 if quick else 10)),
        ("startup", lambda: bench_startup(bin_dir, 5 if quick else 21)),
        ("output", lambda: bench_output(bin_dir, 2000 if quick else 8000)),
        ("callgrind", lambda: bench_callgrind(bin_dir, 200 if quick else 1000)),
        ("echo", lambda: bench_echo(bin_dir, 100 if quick else 1000)),
        ("calls", lambda: bench_calls(bin_dir, 100 if quick else 500, 2 if quick else 5)),
        ("nodes", lambda: bench_nodes(bin_dir, 10 if quick else 200, 3 if quick else 10)),
        ("streams", lambda: bench_streams(bin_dir, 10 if quick else 50, 2000 if quick else 8000,
                                          2 if quick else 5, 100 if quick else 1000)),
    ]
    only = [name for name in args.only.split(",") if name]
    failures = 0
    runs = []
    for number in range(1, args.runs + 1):
        del ROWS[:]
        for name, run in plan:
            if only and name not in only:
                continue
            label = name if args.runs == 1 else "%s (run %d of %d)" % (name, number, args.runs)
            print("bench: %s ..." % label, file=sys.stderr, flush=True)
            try:
                run()
            except Exception as error:  # one figure failing leaves the others
                failures += 1
                print("bench: %s failed: %s" % (label, error), file=sys.stderr)
        runs.append(list(ROWS))
        if args.runs > 1:
            print("run %d of %d" % (number, args.runs))
        print_table(ROWS)
        if args.runs > 1:
            print()
    if args.runs > 1:
        print_spread(runs)
    return 1 if failures else 0


def print_table(rows):
    width = max([len(r[0]) for r in rows] + [6])
    print("%-*s %12s %12s %-6s %10s  %s" % (width, "figure", "measured", "reference", "unit",
                                           "ratio", "note"))
    for name, figure, reference, unit, ratio, note in rows:
        # A sleeping reference uses no CPU and never wakes: no ratio then.
        ratio_text = "%10.3g" % ratio if ratio != float("inf") else "%10s" % "-"
        print("%-*s %12.4g %12.4g %-6s %s  %s" % (width, name, figure, reference, unit,
                                                 ratio_text, note))


def figure_key(name):
    """A figure's name with the count of its samples taken out ("99th
    percentile of 29316" differs from run to run), so that the runs' rows of
    one figure meet; the other numbers in a name tell figures apart ("10
    lines", "8000 lines")."""
    return re.sub(r"(percentile of )\d+", r"\1#", name)


def print_spread(runs):
    """Each figure's min, median and max over the runs, of the measure, the
    reference and the ratio; a figure that failed in some runs has fewer."""
    order, by_key = [], {}
    for rows in runs:
        for name, figure, reference, unit, ratio, _ in rows:
            key = figure_key(name)
            if key not in by_key:
                order.append(key)
                by_key[key] = (name, unit, [], [], [])
            by_key[key][2].append(figure)
            by_key[key][3].append(reference)
            by_key[key][4].append(ratio)

    def spread(values):
        values = [v for v in values if v == v and v != float("inf")]
        if not values:
            return "%32s" % "-"
        return "%10.4g %10.4g %10.4g" % (min(values), statistics.median(values), max(values))

    width = max([len(by_key[k][0]) for k in order] + [6])
    print("spread of %d runs: min, median and max" % len(runs))
    print("%-*s %-6s %5s %32s %32s %32s" % (width, "figure", "unit", "runs", "measured",
                                           "reference", "ratio"))
    for key in order:
        name, unit, figures, references, ratios = by_key[key]
        print("%-*s %-6s %5d %s %s %s" % (width, name, unit, len(figures), spread(figures),
                                          spread(references), spread(ratios)))


if __name__ == "__main__":
    sys.exit(main())
