#!/usr/bin/env python3
"""The door's figures, each measured side by side with a reference in the
same run and printed as a table of figure, reference and ratio.

    bench/run.sh BUILD/bin [--quick] [--only NAME[,NAME...]]

Figures: idle, startup, output, echo, calls, nodes (and callgrind counts when
valgrind is there). None of them passes or fails: they are readings, and a
slow machine gives slower ones.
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
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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

    def __init__(self, port, timeout=15.0):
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
    ratio = figure / reference if reference else float("inf")
    ROWS.append((name, figure, reference, unit, ratio, note))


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


def plain_writer_rate(payload):
    """Bytes per second of a plain write loop to a loopback socket whose
    reader reads as fast as it can."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]

    def write_all():
        conn, _ = server.accept()
        view = memoryview(payload)
        for at in range(0, len(view), 4096):
            conn.sendall(view[at:at + 4096])
        conn.close()

    writer = threading.Thread(target=write_all)
    writer.start()
    sock = socket.create_connection(("127.0.0.1", port))
    received = 0
    started = None
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            break
        if started is None:
            started = time.perf_counter()
        received += len(chunk)
    elapsed = time.perf_counter() - started
    writer.join()
    sock.close()
    server.close()
    return received / elapsed


def bench_output(bin_dir, lines):
    bbs = Bbs(bin_dir)
    # The menu screen is shown without paging: make it the long rumour file,
    # with a last line to know the end by.
    write_lines(bbs.door("vornhald.pcb"), rumour_lines(lines, seed=3) + ["END-OF-FILE-MARK"])
    port = free_port()
    door = start_door(bbs, port=port)
    try:
        caller = Telnet(port)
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
        payload = bytes(caller.data)
        caller.close()
    finally:
        stop(door)
        bbs.remove()
    reference = plain_writer_rate(payload)
    row("output: %d-line file to a telnet caller" % lines, rate / 1e6, reference / 1e6, "MB/s",
        "%d bytes; reference: plain write loop" % len(payload))


def echo_server():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def serve():
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            data = conn.recv(4096)
            if not data:
                break
            conn.sendall(data)
        conn.close()
        server.close()

    threading.Thread(target=serve, daemon=True).start()
    return server.getsockname()[1]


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
    echo = Telnet(echo_server())
    ref_times = key_latencies(echo, keys, b"\x08")
    echo.close()
    for label, q in (("median", 0.5), ("99th percentile", 0.99)):
        figure = sorted(door_times)[int(q * (len(door_times) - 1))] * 1e6
        reference = sorted(ref_times)[int(q * (len(ref_times) - 1))] * 1e6
        row("echo: key to echo, %s of %d" % (label, keys), figure, reference, "us",
            "reference: Python echo server, same client")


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

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /socket HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Origin: http://127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rumours\r\n\r\n"
                           % (port, port, key)).encode())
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


def bench_calls(bin_dir, keys):
    """One caller at a time through doorhost serve, by telnet, SSH and the
    web: the processes under serve while the door runs, and key to echo at
    the door's rumour input."""
    bbs = Bbs(bin_dir)
    ports = {"telnet": free_port(), "ssh": free_port(), "web": free_port()}
    args = [os.path.join(bin_dir, "doorhost"), "serve", "--bbs", bbs.bbs(""),
            "--listen", "127.0.0.1:%d" % ports["telnet"], "--work", bbs.door(""),
            "--door", os.path.join(bin_dir, "rumours"), "--nodes", "1-3", "--utf8", "off",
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
    echo_times = {}
    processes = {}
    try:
        for way in ways:
            if way == "telnet":
                caller = Telnet(ports["telnet"])
            elif way == "ssh":
                caller = PtyCaller(["ssh", "-tt", "-p", str(ports["ssh"]),
                                    "-o", "StrictHostKeyChecking=no",
                                    "-o", "UserKnownHostsFile=/dev/null",
                                    "-o", "LogLevel=ERROR", "-o", "BatchMode=yes",
                                    "bench@127.0.0.1"])
            else:
                caller = WebSocketCaller(ports["web"])
            try:
                if not caller.wait_for(b"What is your name?"):
                    raise RuntimeError("%s: no greeting" % way)
                caller.send(b"\x15Caller\r")
                if not caller.wait_for(b"\x1b[6n"):
                    raise RuntimeError("%s: no terminal question" % way)
                caller.send(b"\x1b[1;1R")
                if not caller.wait_for(MENU_TEXT):
                    raise RuntimeError("%s: the door did not show its menu" % way)
                tree = [p for p in descendants(host.pid) if p != host.pid]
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
            # The node is free again before the next way's call.
            time.sleep(0.5)
    finally:
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop(host)
        bbs.remove()
    echo = Telnet(echo_server())
    ref_times = key_latencies(echo, keys, b"\x08")
    echo.close()
    reference = statistics.median(ref_times) * 1e6
    for way in ways:
        if way not in processes:
            continue
        row("calls: processes per call, %s" % way, processes[way], processes["telnet"], "",
            "under serve while the door runs; reference: the telnet call")
    for way in ways:
        if way not in echo_times:
            continue
        row("calls: key to echo through serve, %s (median of %d)" % (way, keys),
            statistics.median(echo_times[way]) * 1e6, reference, "us",
            "at the rumour input; reference: Python echo server, telnet client")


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
    host = subprocess.Popen([os.path.join(bin_dir, "doorhost"), "serve", "--bbs", bbs.bbs(""),
                             "--listen", f"127.0.0.1:{port}", "--work", bbs.door(""),
                             "--door", os.path.join(bin_dir, "rumours"),
                             "--nodes", f"1-{callers}", "--utf8", "off",
                             "--runtime", runtime],
                            env=bbs.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    sleeper = None
    clients = []
    try:
        for i in range(callers):
            caller = Telnet(port)
            clients.append(caller)
            if not caller.wait_for(b"What is your name?"):
                raise RuntimeError("caller %d got no greeting" % i)
            caller.send(b"Caller %d\r" % i)
            if not caller.wait_for(b"\x1b[6n"):
                raise RuntimeError("caller %d: no terminal question" % i)
            caller.sock.sendall(b"\x1b[1;1R")
        for i, caller in enumerate(clients):
            while not caller.wait_for(MENU_TEXT, timeout=0.2):
                for other in clients:
                    other.pump(0)
                if caller.closed:
                    raise RuntimeError("caller %d: the door did not show its menu" % i)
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


def callgrind_instructions(command, cwd, env, toggle=None, stdin=None):
    with tempfile.TemporaryDirectory() as out:
        args = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + "/cg.out"]
        if toggle:
            args.append("--toggle-collect=" + toggle)
        result = subprocess.run(args + command, cwd=cwd, env=env, input=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for line in result.stderr.decode(errors="replace").splitlines():
            if "Collected :" in line:
                return int(line.split(":")[-1].strip())
    raise RuntimeError("callgrind gave no count: " + result.stderr.decode(errors="replace")[-300:])


def bench_callgrind(bin_dir, lines):
    """Instructions per byte of marked-up text through the door's output
    path (DoorWrite, the output ring, the serial port and the transport),
    counted inside the display of the menu screen only."""
    if shutil.which("valgrind") is None:
        print("bench: valgrind not found, the instruction counts are left out", file=sys.stderr)
        return
    for dense in (False, True):
        bbs = Bbs(bin_dir)
        text = rumour_lines(lines, seed=5, dense=dense)
        write_lines(bbs.door("vornhald.pcb"), text)
        size = os.path.getsize(bbs.door("vornhald.pcb"))
        # A caller on standard input and output who leaves at the menu.
        env = bbs.env(DOOR_COM1="stdio")
        count = callgrind_instructions([os.path.join(bin_dir, "rumours"), "1", "menu"],
                                       bbs.door(""), env, toggle="DoorShowFile*", stdin=b"g")
        # cat's own start and end are not part of copying the bytes: they are
        # what cat of an empty file counts, taken off.
        cat_file = callgrind_instructions(["cat", bbs.door("vornhald.pcb")], bbs.door(""), env)
        cat_empty = callgrind_instructions(["cat", "/dev/null"], bbs.door(""), env)
        reference = max(cat_file - cat_empty, 0)
        label = "colour-dense" if dense else "plain"
        row("output: instructions per byte, %s text" % label, count / size, reference / size,
            "instr", "callgrind, %d bytes shown once; reference: cat of the file less cat of "
            "nothing" % size)
        bbs.remove()


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--quick", action="store_true", help="shorter runs, for a first look")
    parser.add_argument("--only", default="", help="comma-separated: idle,startup,output,"
                        "callgrind,echo,calls,nodes")
    args = parser.parse_args()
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
        ("calls", lambda: bench_calls(bin_dir, 100 if quick else 500)),
        ("nodes", lambda: bench_nodes(bin_dir, 10 if quick else 200, 3 if quick else 10)),
    ]
    only = [name for name in args.only.split(",") if name]
    failures = 0
    for name, run in plan:
        if only and name not in only:
            continue
        print("bench: %s ..." % name, file=sys.stderr, flush=True)
        try:
            run()
        except Exception as error:  # one figure failing leaves the others
            failures += 1
            print("bench: %s failed: %s" % (name, error), file=sys.stderr)

    width = max([len(r[0]) for r in ROWS] + [6])
    print("%-*s %12s %12s %-6s %10s  %s" % (width, "figure", "measured", "reference", "unit",
                                           "ratio", "note"))
    for name, figure, reference, unit, ratio, note in ROWS:
        # A sleeping reference uses no CPU and never wakes: no ratio then.
        ratio_text = "%10.3g" % ratio if ratio != float("inf") else "%10s" % "-"
        print("%-*s %12.4g %12.4g %-6s %s  %s" % (width, name, figure, reference, unit,
                                                 ratio_text, note))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
