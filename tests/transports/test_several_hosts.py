"""Two hosts that serve one BBS from a replicated network file system, behind
a TCP balancer: a replicated two-brick volume served by glusterd in a network
namespace of the test's own, two FUSE mounts standing for host A and host B
(each serve in a UTS namespace named after its host, so each finds its own
runtime directory by default), haproxy in TCP mode across the two serves, and
20 callers at once, over telnet and SSH, adding 5 rumours each. Then every
rumour saved is in the file exactly once and whole, no node went to two
callers at once, and the node records are whole. Then the same while host B's
serve, with its calls and doors, and one brick are killed mid-load: the
callers who lose their line call again through the balancer and carry on.
Last, with both bricks up again, host A's mount loses its client (killed)
while callers are in the door on both hosts: A ends its calls and turns
callers away with a word, B's callers carry on, and once the volume is
mounted again A takes callers without a restart.

The balancer tells the serves each caller's address with a PROXY header, the
text form on telnet and the binary one on SSH, and the serves believe it from
the balancer's address alone (--trusted-proxy). Each caller connects from an
address of its own on the loopback network, so every line of the call logs
must name its caller's address, and the cap on connections from one address
(left at its default) turns nobody away.

The volume and the mounts are set up as the README's "Several hosts" says:
the mounts without attribute, entry and negative caching, the volume without
stat-prefetch and quick-read. A save that the door gives up on (the caller
is back at the host's menu) or that hangs is not a rumour lost, since the
caller was never told it was kept; each is reported with what the door and
the log said, and most saves must get through.

Needs root, FUSE, network namespaces and GlusterFS's server and client with
haproxy (installed when missing, within a time limit); without any of them the
test says why and counts as skipped. Every mount and daemon it starts is taken
down at the end, each step under a time limit."""

import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import transport_host as th

PACKAGES = ["glusterfs-server", "glusterfs-client", "haproxy"]
TOOLS = ["glusterd", "gluster", "mount.glusterfs", "haproxy"]
INSTALL_SECONDS = 90
# The whole test, an install and the cleanup included, stays inside CTest's
# limit of 240 s.
DEADLINE_SECONDS = 220
# The volume's address, on the namespace's own loopback device: glusterd
# refuses bricks on a loopback address.
VOLUME_HOST = "10.213.77.1"
VOLUME = "rumours"
# What the hosts' mounts are given: no attribute, entry or negative caching,
# so that each host sees the other's appends at once.
MOUNT_OPTIONS = "attribute-timeout=0,entry-timeout=0,negative-timeout=0"
CALLERS = 20
RUMOURS_EACH = 5
SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "LogLevel=ERROR", "-o", "BatchMode=yes"]
HOST_MENU = "Your choice: "
# Where haproxy connects to the serves from (and listens on).
BALANCER_ADDRESS = "127.0.0.1"
# How each way in tells the serves the caller's address.
PROXY_HEADERS = {"telnet": "send-proxy", "ssh": "send-proxy-v2"}
CALLER_LOG_LINE = re.compile(r'name="Caller (\d\d) call \d" from=(\S+) ')


def caller_address(index):
    """The loopback address caller `index` connects from: each its own."""
    return "127.0.1.%d" % (index + 1)
RUMOUR_LINE = re.compile(rb"^(?:@X[0-9A-Fa-f]{2})?Rumour (\d\d)-(\d) of caller (\d\d) ends$")


class Skip(Exception):
    pass


class Deadline(Exception):
    pass


def log(text):
    print(text, flush=True)


def run(args, timeout=30, check=True, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout,
                            stdin=subprocess.DEVNULL, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s%s" % (" ".join(args), result.returncode,
                                                  result.stdout, result.stderr))
    return result


def tools_missing():
    return [tool for tool in TOOLS + ["ssh", "unshare", "nsenter", "ip"]
            if not shutil.which(tool)]


def check_prerequisites():
    if os.geteuid() != 0:
        raise Skip("needs root (FUSE mounts, glusterd, network namespaces)")
    if tools_missing() and shutil.which("apt-get"):
        try:
            run(["apt-get", "install", "-y", "--no-install-recommends"] + PACKAGES,
                timeout=INSTALL_SECONDS, check=False,
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        except subprocess.TimeoutExpired:
            pass
    missing = tools_missing()
    if missing:
        raise Skip("needs %s (apt-get install %s)" % (", ".join(missing), " ".join(PACKAGES)))
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        raise Skip("no FUSE here (/dev/fuse: %s)" % error.strerror)


def processes():
    """Every process: its pid, parent, network namespace and command line."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            net = os.stat("/proc/%s/ns/net" % entry).st_ino
        except (OSError, IndexError, ValueError):
            continue
        found.append((int(entry), parent, net, command))
    return found


def descendants(pid):
    children = {}
    for child, parent, _, _ in processes():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def door_states(serves):
    """Where each door under the serves is: its node, host, kernel wait and
    system call, and the locks the kernel knows of, for a save that hangs."""
    states = []
    for serve in serves:
        for pid in descendants(serve.process.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
                if not words[0].endswith(b"/rumours"):
                    continue
                with open("/proc/%d/wchan" % pid) as f:
                    wchan = f.read().strip()
                with open("/proc/%d/syscall" % pid) as f:
                    call = f.read().split()
            except OSError:
                continue
            states.append("door %d on %s node %s: wchan %s, syscall %s" % (
                pid, serve.name, words[1].decode(), wchan, " ".join(call[:3])))
    try:
        with open("/proc/locks") as f:
            states += ["lock: " + line.strip() for line in f if "POSIX" in line or "OFDLCK" in line]
    except OSError:
        pass
    return states


def session_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # A process that has died already belongs to no one.
        return None if fields[0] == "Z" else int(fields[3])
    except (OSError, IndexError, ValueError):
        return None


def kill_session(leader):
    """SIGKILL to every process of a session, as a host that dies: serve,
    its calls and their doors, also those that a call forks during the kill
    or that lost their parent to it."""
    for _ in range(50):
        left = [pid for pid, _, _, _ in processes() if session_of(pid) == leader]
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


class Volume:
    """glusterd with a replicated two-brick volume in a network namespace of
    its own, mounted twice. glusterd keeps its state, sockets and logs in the
    test's folder: its mount namespace has them over the system's."""

    def __init__(self, base):
        self.base = base
        self.netns = "rumours-gfs-%d" % os.getpid()
        self.netnsMade = False
        self.glusterd = None
        self.mounts = []
        self.bricks = [os.path.join(base, "brick1"), os.path.join(base, "brick2")]
        for sub in ("state", "log", "brick1", "brick2", "host-a", "host-b", "host-c"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)

    def net_inode(self):
        try:
            return os.stat("/run/netns/" + self.netns).st_ino
        except OSError:
            return None

    def gluster(self, *args, timeout=30):
        return run(["nsenter", "-t", str(self.glusterd.pid), "-m", "-n", "gluster",
                    "--mode=script"] + list(args), timeout=timeout)

    def start(self):
        try:
            run(["ip", "netns", "add", self.netns], timeout=10)
            self.netnsMade = True
            run(["ip", "-n", self.netns, "link", "set", "lo", "up"], timeout=10)
            run(["ip", "-n", self.netns, "addr", "add", VOLUME_HOST + "/32", "dev", "lo"],
                timeout=10)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            raise Skip("cannot make a network namespace: %s" % error)
        volfile = os.path.join(self.base, "glusterd.vol")
        with open(volfile, "w") as f:
            f.write("volume management\n"
                    "    type mgmt/glusterd\n"
                    "    option working-directory %s\n"
                    "    option transport-type socket\n"
                    "    option transport.socket.listen-port 24007\n"
                    "    option ping-timeout 0\n"
                    "end-volume\n" % os.path.join(self.base, "state"))
        # ip netns exec gives glusterd a mount namespace of its own, in which
        # a fresh /run and the test's log folder hide the system's.
        script = ("set -e; mount -t tmpfs rumours-gfs /run; mkdir -p /run/gluster; "
                  "mkdir -p /var/log/glusterfs; mount --bind %s /var/log/glusterfs; "
                  "exec glusterd -N -f %s" % (os.path.join(self.base, "log"), volfile))
        self.glusterd = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, "sh", "-c", script],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.base, "glusterd.err"), "w"), start_new_session=True)

        def listening():
            if self.glusterd.poll() is not None:
                return True
            try:
                return "24007" in run(["ip", "netns", "exec", self.netns, "ss", "-ltnH"],
                                      timeout=5).stdout
            except (RuntimeError, subprocess.TimeoutExpired):
                return False
        if not th.wait_until(listening, 20, 0.1) or self.glusterd.poll() is not None:
            raise Skip("glusterd did not start: %s" % self._errors())
        bricks = ["%s:%s" % (VOLUME_HOST, brick) for brick in self.bricks]
        try:
            # Two bricks on one machine and on the root file system: "force".
            self.gluster("volume", "create", VOLUME, "replica", "2", *bricks, "force")
            # Attributes that one client had fetched ahead would hide another
            # client's append from it, and a small file's content kept whole
            # from its lookup would end short of the size that the append's
            # lock then finds: the door stops its save with a read fault.
            for option in ("performance.stat-prefetch", "performance.quick-read"):
                self.gluster("volume", "set", VOLUME, option, "off")
            self.gluster("volume", "start", VOLUME, timeout=60)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            raise Skip("cannot make the volume: %s" % error)
        for host in ("host-a", "host-b"):
            mount = os.path.join(self.base, host)
            try:
                self.mount_host(mount)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                raise Skip("cannot mount the volume: %s" % error)
            self.mounts.append(mount)
            if not os.path.ismount(mount):
                raise Skip("the volume is not mounted on " + mount)

    def mount_host(self, mount):
        """A host's mount of the volume, with the hosts' mount options."""
        run(["nsenter", "--net=/run/netns/" + self.netns, "mount", "-t", "glusterfs",
             "-o", "%s,log-file=%s" % (MOUNT_OPTIONS, mount + ".log"),
             "%s:/%s" % (VOLUME_HOST, VOLUME), mount], timeout=30)

    def client_pid(self, mount):
        """The FUSE client process that serves `mount`."""
        net = self.net_inode()
        for pid, _, ns, command in processes():
            words = command.split()
            if ns == net and words and words[0].endswith("/glusterfs") and words[-1] == mount:
                return pid
        return None

    def remount(self, mount):
        """A mount whose client died, taken down (lazily: its client cannot
        answer) and made again."""
        try:
            run(["umount", "-l", mount], timeout=10, check=False)
        except subprocess.TimeoutExpired:
            pass
        self.mount_host(mount)

    def start_bricks(self):
        """Every brick of the volume running again, one killed included."""
        self.gluster("volume", "start", VOLUME, "force", timeout=60)
        if not th.wait_until(lambda: all(self.brick_pid(brick) for brick in self.bricks), 20, 0.2):
            raise AssertionError("a brick did not start again")

    def mount_more(self, name, options):
        """One more mount of the volume, with mount options of its own."""
        mount = os.path.join(self.base, name)
        os.makedirs(mount, exist_ok=True)
        run(["nsenter", "--net=/run/netns/" + self.netns, "mount", "-t", "glusterfs",
             "-o", ",".join(options + ["log-file=" + os.path.join(self.base, name + ".log")]),
             "%s:/%s" % (VOLUME_HOST, VOLUME), mount], timeout=30)
        self.mounts.append(mount)
        return mount

    def _errors(self):
        try:
            with open(os.path.join(self.base, "glusterd.err")) as f:
                return f.read().strip()[-400:]
        except OSError:
            return ""

    def brick_pid(self, brick):
        net = self.net_inode()
        for pid, _, ns, command in processes():
            if ns == net and "glusterfsd" in command and "--brick-name %s " % brick in command:
                return pid
        return None

    def stop(self):
        for mount in self.mounts:
            try:
                run(["umount", "-l", mount], timeout=10, check=False)
            except subprocess.TimeoutExpired:
                pass
        # Everything in the namespace is the test's: glusterd, the bricks, the
        # heal daemon and the mounts' clients (which, killed, end a hung mount).
        net = self.net_inode()
        if net is not None:
            for _ in range(3):
                left = [pid for pid, _, ns, _ in processes() if ns == net]
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                if not left:
                    break
                time.sleep(0.2)
        if self.glusterd is not None:
            try:
                self.glusterd.wait(5)
            except subprocess.TimeoutExpired:
                pass
        if self.netnsMade:
            try:
                run(["ip", "netns", "delete", self.netns], timeout=10, check=False)
            except subprocess.TimeoutExpired:
                pass


class Serve:
    """doorhost serve on one host: its own host name (a UTS namespace), the
    shared BBS and door folders through that host's mount, its own log."""

    def __init__(self, opts, name, mount, logDir):
        self.name = name
        self.telnet = th.free_port()
        self.ssh = th.free_port()
        self.log = os.path.join(logDir, name + ".log")
        self.errorsPath = os.path.join(logDir, name + ".err")
        env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
        args = ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', name,
                os.path.join(opts.bin, "doorhost"), "serve",
                "--bbs", os.path.join(mount, "bbs"), "--work", os.path.join(mount, "door"),
                "--listen", "127.0.0.1:%d" % self.telnet, "--ssh", "127.0.0.1:%d" % self.ssh,
                "--door", os.path.join(opts.bin, "rumours") + " {node} {mode}",
                "--nodes", "1-40", "--utf8", "off", "--ansi-wait", "3000",
                # haproxy reaches the serves from this address; the callers
                # come from others.
                "--trusted-proxy", BALANCER_ADDRESS, "--allow-root", "--log", self.log]
        self.errors = open(self.errorsPath, "w+")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.errors,
                                        env=env, start_new_session=True)
        if not th.wait_until(lambda: "listening" in self.error_text() or
                             self.process.poll() is not None, 30):
            raise AssertionError("serve on %s did not start: %s" % (name, self.error_text()))
        if self.process.poll() is not None:
            raise AssertionError("serve on %s did not start: %s" % (name, self.error_text()))

    def error_text(self):
        with open(self.errorsPath, errors="replace") as f:
            return f.read()

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def kill(self):
        kill_session(self.process.pid)
        self.process.wait(10)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                pass
        kill_session(self.process.pid)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        self.errors.close()


class Balancer:
    """haproxy in TCP mode across the two serves, for telnet and for SSH,
    with a PROXY header in front of each connection it passes on. A
    connection that a dead serve refuses is sent to the other."""

    def __init__(self, base, serves):
        self.telnet = th.free_port()
        self.ssh = th.free_port()
        config = os.path.join(base, "haproxy.cfg")
        lines = ["global", "    maxconn 400", "defaults", "    mode tcp",
                 "    timeout connect 2s", "    timeout client 10m", "    timeout server 10m",
                 "    retries 3", "    option redispatch 1"]
        for way, port in (("telnet", self.telnet), ("ssh", self.ssh)):
            lines += ["frontend %s_in" % way, "    bind %s:%d" % (BALANCER_ADDRESS, port),
                      "    default_backend %s_hosts" % way,
                      "backend %s_hosts" % way, "    balance roundrobin"]
            lines += ["    server %s 127.0.0.1:%d %s" % (serve.name, getattr(serve, way),
                                                   PROXY_HEADERS[way])
                      for serve in serves]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

        def up():
            try:
                with socket.create_connection(("127.0.0.1", self.telnet), timeout=1):
                    return True
            except OSError:
                return self.process.poll() is not None
        if not th.wait_until(up, 15) or self.process.poll() is not None:
            raise Skip("haproxy did not start")

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class Line:
    """A caller's terminal: what arrived since the last mark, answering the
    cursor request as an ANSI terminal of 80 x 24."""

    def __init__(self):
        self.received = b""
        self.mark = 0
        self.closed = False

    def wait_for(self, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        needle = text.encode("cp437")
        while needle not in self.received[self.mark:]:
            left = deadline - time.monotonic()
            if left <= 0 or not self._pump(min(left, 0.2)):
                return needle in self.received[self.mark:]
        return True

    def wait_for_any(self, texts, timeout=30.0):
        """The first of `texts` to arrive, or None."""
        deadline = time.monotonic() + timeout
        needles = [text.encode("cp437") for text in texts]
        while True:
            seen = self.received[self.mark:]
            found = [(seen.find(needle), text) for needle, text in zip(needles, texts)
                     if needle in seen]
            if found:
                return min(found)[1]
            left = deadline - time.monotonic()
            if left <= 0 or not self._pump(min(left, 0.2)):
                return None

    def take(self):
        self.mark = len(self.received)

    def _arrived(self, data):
        if b"\x1b[6n" in data:
            self.write(b"\x1b[24;1R")
        self.received += data

    def send(self, text):
        self.write(text.encode("cp437"))


class TelnetLine(Line):
    def __init__(self, port, source):
        super().__init__()
        self.sock = socket.create_connection((BALANCER_ADDRESS, port), timeout=10,
                                             source_address=(source, 0))

    def _pump(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        self._arrived(re.sub(rb"\xff[\xfb-\xfe].|\xff\xfa.*?\xff\xf0", b"", data, flags=re.S))
        return True

    def write(self, data):
        self.sock.sendall(data)

    def log_in(self, name):
        return self.wait_for("What is your name? ") and (self.send(name + "\r") or True)

    def close(self):
        self.sock.close()


class SshLine(Line):
    """OpenSSH's client on a pseudo-terminal of its own."""

    def __init__(self, port, source):
        super().__init__()
        argv = (["ssh", "-tt", "-p", str(port), "-b", source] + SSH_OPTIONS +
                ["guest@" + BALANCER_ADDRESS])
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)

    def _pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        self._arrived(data)
        return True

    def write(self, data):
        os.write(self.fd, data)

    def log_in(self, name):
        # The prompt offers the SSH user name; Ctrl-U clears it.
        return self.wait_for("What is your name? ") and (self.send("\x15" + name + "\r") or True)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def rumour_text(caller, number):
    return "Rumour %02d-%d of caller %02d ends" % (caller, number, caller)


class Caller(threading.Thread):
    """One caller: logs in through the balancer, adds its rumours one by one,
    and leaves. A caller whose line dies calls again and carries on with the
    next rumour; the one it was adding may or may not have been saved."""

    def __init__(self, index, balancer, bbsDirs, saved, serves):
        super().__init__(daemon=True)
        self.serves = serves
        self.hangs = []
        self.failedSaves = []
        self.index = index
        self.port = balancer.ssh if index % 2 else balancer.telnet
        self.kind = SshLine if index % 2 else TelnetLine
        self.bbsDirs = bbsDirs
        self.saved = saved  # a shared counter of rumours saved, for the killer
        self.confirmed = []
        self.uncertain = []
        self.problems = []
        self.calls = 0
        self.nodeFaults = []

    def node_of(self, name, looks=5):
        """The nodes whose drop record names this caller. A record just
        written through another host's mount can be read old for a moment
        (the volume's read caches are on), so a look that does not find
        exactly one is taken again, a second apart, before it counts: a node
        given twice stays given twice."""
        for _ in range(looks - 1):
            nodes = self.nodes_named(name)
            if len(nodes) == 1:
                return nodes
            time.sleep(1)
        return self.nodes_named(name)

    def nodes_named(self, name):
        nodes = []
        for entry in os.listdir(self.bbsDirs[0]):
            match = re.fullmatch(r"KVDOOR\.(\d+)", entry)
            if not match:
                continue
            try:
                with open(os.path.join(self.bbsDirs[0], entry), "rb") as f:
                    if name.encode() in f.read():
                        nodes.append(int(match.group(1)))
            except OSError:
                pass
        return nodes

    def call(self):
        self.calls += 1
        name = "Caller %02d call %d" % (self.index, self.calls)
        line = self.kind(self.port, caller_address(self.index))
        if not line.log_in(name) or not line.wait_for(th.DOOR_MENU, 60):
            line.close()
            return None, None, None
        nodes = self.node_of(name)
        if len(nodes) != 1:
            self.nodeFaults.append("%s: drop records naming it: %s" % (name, nodes))
        return line, name, nodes[0] if len(nodes) == 1 else None

    def run(self):
        line = name = node = None
        number = 0
        while number < RUMOURS_EACH and self.calls < 4:
            if line is None:
                try:
                    line, name, node = self.call()
                except OSError as error:
                    self.problems.append("call %d: %s" % (self.calls, error))
                    line = None
                if line is None:
                    time.sleep(0.5)
                    continue
            text = rumour_text(self.index, number)
            line.take()
            line.send("A")
            ok = line.wait_for("for the colors", 30)
            if ok:
                line.send(text + "\r")
                ok = line.wait_for("save this crap? [y,n]", 30)
            if ok:
                line.take()
                line.send("Y")
                shown = line.wait_for_any([th.DOOR_MENU, HOST_MENU], 20)
                if shown is None and not line.closed:
                    # Where every door is while this save waits, and again
                    # later.
                    self.hangs.append((name, node, text, door_states(self.serves)))
                    shown = line.wait_for_any([th.DOOR_MENU, HOST_MENU], 25)
                    if shown is None and not line.closed:
                        self.hangs.append((name, node, text, door_states(self.serves)))
                if shown == HOST_MENU:
                    # The door ended in the save: the host's menu is back.
                    self.failedSaves.append((name, text, line.received[line.mark:][:300]))
                ok = shown == th.DOOR_MENU
                if ok:
                    self.confirmed.append(text)
                    with self.saved[1]:
                        self.saved[0] += 1
                else:
                    self.uncertain.append(text)
            number += 1
            if not ok:
                if text not in self.uncertain:
                    self.uncertain.append(text)
                tail = line.received[line.mark:][-200:]
                self.problems.append("%s gave up its call at rumour %d: %r" % (name, number, tail))
                line.close()
                line = None
        if line is None:
            return
        # Still the only caller on this node after all its rumours.
        if node is not None and self.node_of(name) != [node]:
            try:
                with open(os.path.join(self.bbsDirs[0], "KVDOOR.%d" % node), "rb") as f:
                    now = re.findall(rb"Caller \d\d call \d", f.read())
                with open(os.path.join(self.bbsDirs[0], "node%d.lock" % node), "rb") as f:
                    holder = f.read().strip()
            except OSError as error:
                now, holder = error, b""
            self.nodeFaults.append("%s: node %d's drop record names %r now (lock: %r)"
                                   % (name, node, now, holder))
        line.take()
        line.send("G")
        if line.wait_for(HOST_MENU, 30):
            line.send("h")
            line.wait_for("Goodbye", 10)
        line.close()


def read_records(opts, bbs):
    """Faults in the node records left in the BBS folder."""
    faults = []
    sizes = {"CONFIG": 10000, "KVDOOR": 1453}
    for entry in sorted(os.listdir(bbs)):
        match = re.fullmatch(r"(CONFIG|KVDOOR)\.(\d+)", entry)
        if not match:
            continue
        path = os.path.join(bbs, entry)
        size = os.path.getsize(path)
        if size != sizes[match.group(1)]:
            faults.append("%s is %d bytes" % (entry, size))
            continue
        shown = run([os.path.join(opts.bin, "doorhost"), "records", "show", path], check=False)
        if shown.returncode != 0:
            faults.append("%s: %s" % (entry, shown.stderr.strip()))
        elif match.group(1) == "KVDOOR" and not re.search(r'Caller \d\d call \d', shown.stdout):
            faults.append("%s names no caller of the test" % entry)
    return faults


def lock_hosts(bbs):
    hosts = set()
    for entry in os.listdir(bbs):
        if re.fullmatch(r"node\d+\.lock", entry):
            with open(os.path.join(bbs, entry), errors="replace") as f:
                text = f.read().strip()
            if "@" in text:
                hosts.add(text.split("@", 1)[1])
    return hosts


def check_share(opts, volume):
    """doorhost check-share on the hosts' mounts, each with the other as the
    second opener: they keep what the board needs. Then on a mount with the
    kernel's default caches, whose result is only reported: whether those
    caches break an append or a rename depends on the kernel and the client.
    """
    doorhost = os.path.join(opts.bin, "doorhost")
    faults = []
    shared = os.path.join(volume.mounts[0], "check")
    os.makedirs(shared, exist_ok=True)
    other = os.path.join(volume.mounts[1], "check")
    result = run([doorhost, "check-share", shared, "--other", other], timeout=90, check=False)
    log("check-share on the hosts' mounts: exit %d" % result.returncode)
    if result.returncode != 0:
        faults.append("check-share on the hosts' mounts: exit %d: %s%s"
                      % (result.returncode, result.stdout, result.stderr))
    plain = volume.mount_more("host-c", [])
    result = run([doorhost, "check-share", os.path.join(plain, "check"), "--other", other],
                 timeout=90, check=False)
    log("check-share on a mount with default caches: exit %d: %s"
        % (result.returncode, " / ".join(result.stdout.strip().splitlines())))
    if result.returncode not in (0, 1):
        faults.append("check-share on a mount with default caches: exit %d: %s"
                      % (result.returncode, result.stderr))
    return faults


def make_board(opts, mount, base, title):
    """Fresh BBS and door folders on the volume and a folder for the hosts'
    logs: the folders' name on the volume, and the logs' folder."""
    tag = title.replace(" ", "-")
    for sub in ("bbs", "door"):
        os.makedirs(os.path.join(mount, tag, sub))
    for name in ("vornhald.cnf", "vornhald.pcb"):
        shutil.copy(os.path.join(opts.source, "demo", "door", name),
                    os.path.join(mount, tag, "door"))
    with open(os.path.join(mount, tag, "door", "vornhald.dat"), "wb") as f:
        f.write(b"@X0BThe well is dry.\r\n")
    logDir = os.path.join(base, tag)
    os.makedirs(logDir)
    return tag, logDir


def load(opts, volume, base, title, kill_midway):
    """One run of callers on fresh BBS and door folders; its faults, figures
    and the failures that are the product's."""
    mountA, mountB = volume.mounts[:2]
    tag, logDir = make_board(opts, mountA, base, title)
    serves = []
    balancer = None
    started = time.monotonic()
    try:
        serves.append(Serve(opts, "host-a", os.path.join(mountA, tag), logDir))
        serves.append(Serve(opts, "host-b", os.path.join(mountB, tag), logDir))
        balancer = Balancer(logDir, serves)
        saved = [0, threading.Lock()]
        bbsDirs = [os.path.join(mountA, tag, "bbs"), os.path.join(mountB, tag, "bbs")]
        callers = [Caller(i, balancer, bbsDirs, saved, serves) for i in range(CALLERS)]
        for caller in callers:
            caller.start()
        killed = ""
        if kill_midway:
            th.wait_until(lambda: saved[0] >= CALLERS * RUMOURS_EACH // 3, 60)
            before = saved[0]
            serves[1].kill()
            brick = volume.brick_pid(volume.bricks[1])
            if brick is not None:
                os.kill(brick, signal.SIGKILL)
            killed = " (host B's serve and brick 2 killed after %d saves%s)" % (
                before, "" if brick else "; no brick process found")
        for caller in callers:
            caller.join(max(1.0, 150 - (time.monotonic() - started)))
        loadSeconds = time.monotonic() - started

        with open(os.path.join(mountA, tag, "door", "vornhald.dat"), "rb") as f:
            fileA = f.read()
        with open(os.path.join(mountB, tag, "door", "vornhald.dat"), "rb") as f:
            fileB = f.read()
        lines = fileA.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        counts = {}
        torn = []
        for text in lines[1:]:
            match = RUMOUR_LINE.match(text)
            if not match or match.group(1) != match.group(3):
                torn.append(text)
                continue
            key = "Rumour %s-%s of caller %s ends" % (match.group(1).decode(),
                                                     match.group(2).decode(),
                                                     match.group(3).decode())
            counts[key] = counts.get(key, 0) + 1
        confirmed = [text for caller in callers for text in caller.confirmed]
        uncertain = [text for caller in callers for text in caller.uncertain]
        lost = [text for text in confirmed if counts.get(text, 0) == 0]
        doubled = [text for text, n in counts.items() if n > 1]
        unknown = [text for text in counts if text not in confirmed and text not in uncertain]
        nodeFaults = [fault for caller in callers for fault in caller.nodeFaults]
        nodeFaults += read_records(opts, bbsDirs[0])
        problems = [problem for caller in callers for problem in caller.problems]
        stuck = [caller.index for caller in callers if caller.is_alive()]
        uncertainKept = sum(1 for text in uncertain if counts.get(text, 0) == 1)
        log("%s%s: %d of %d saved rumours kept, %d lost, %d twice, %d torn or merged; "
            "%d unconfirmed (%d of them in the file); %d calls; %.1f s"
            % (title, killed, len(confirmed) - len(lost), len(confirmed), len(lost),
               len(doubled), len(torn), len(uncertain), uncertainKept,
               sum(caller.calls for caller in callers), loadSeconds))
        log("  node locks were last held on: %s" % ", ".join(sorted(lock_hosts(bbsDirs[0]))))
        for problem in problems[:10]:
            log("  caller: " + problem)
        logs = serves[0].log_text() + serves[1].log_text()
        failedSaves = [item for caller in callers for item in caller.failedSaves]
        for name, text, shown in failedSaves:
            logged = [entry for entry in logs.splitlines() if '"%s"' % name in entry]
            log("  %s: the door ended while saving %r and showed %r; logged: %s"
                % (name, text, shown, logged[-1] if logged else "nothing"))
        for caller in callers:
            for name, node, text, states in caller.hangs:
                log("  %s on node %s: no menu after saving %r for 20 s or more; then:"
                    % (name, node, text))
                for state in states:
                    log("    " + state)
        faults = []
        if fileA != fileB:
            faults.append("the two hosts read different rumour files")
        # A save that the door gave up on, or that waited past the callers'
        # patience, lost nothing the caller was told was kept: it is shown
        # above. Most saves must get through all the same.
        if len(confirmed) < CALLERS * RUMOURS_EACH * (8 if kill_midway else 19) // 20:
            faults.append("only %d of %d rumours were saved" % (len(confirmed),
                                                               CALLERS * RUMOURS_EACH))
        if stuck:
            faults.append("callers still in their calls at the end: %s" % stuck)
        for kind, items in (("lost", lost), ("in the file twice", doubled),
                            ("torn or merged", torn), ("never typed", unknown)):
            if items:
                faults.append("rumours %s: %r" % (kind, items[:10]))
        faults += ["node: " + fault for fault in nodeFaults]
        logged = CALLER_LOG_LINE.findall(logs)
        misnamed = ["caller %s from %s" % (index, address) for index, address in logged
                    if address != caller_address(int(index))]
        log("  %d call log lines, %d with the caller's own address"
            % (len(logged), len(logged) - len(misnamed)))
        if not logged:
            faults.append("no call of the test's callers was logged")
        if misnamed:
            faults.append("call log lines with another address than the caller's: %r"
                          % misnamed[:10])
        turnedAway = [line for line in (serves[0].error_text() + serves[1].error_text()).splitlines()
                      if "turning callers away" in line or "PROXY" in line]
        if turnedAway:
            faults.append("the serves turned callers away: %r" % turnedAway[:5])
        return faults
    finally:
        if balancer is not None:
            balancer.stop()
        for serve in serves:
            serve.stop()


SHARE_LOST = "The board's files cannot be reached; please call again later."


def add_rumour(line, text):
    """One rumour added at the door's menu: whether the menu came back."""
    line.take()
    line.send("A")
    if not line.wait_for("for the colors", 30):
        return False
    line.send(text + "\r")
    if not line.wait_for("save this crap? [y,n]", 30):
        return False
    line.take()
    line.send("Y")
    return line.wait_for_any([th.DOOR_MENU, HOST_MENU], 30) == th.DOOR_MENU


def ended(line, timeout=20):
    """Whether the line closes within `timeout`."""
    deadline = time.monotonic() + timeout
    while not line.closed and time.monotonic() < deadline:
        line._pump(0.2)
    return line.closed


def doors(serves):
    """(host, node) of every door process under the serves."""
    found = []
    for serve in serves:
        for pid in descendants(serve.process.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words[0].endswith(b"/rumours") and len(words) > 1:
                found.append((serve.name, int(words[1])))
    return found


def lock_holder(bbs, node):
    try:
        with open(os.path.join(bbs, "node%d.lock" % node), errors="replace") as f:
            return f.read().strip()
    except OSError as error:
        return str(error)


def nodes_held_twice(serves):
    nodes = [node for _, node in doors(serves)]
    return sorted({node for node in nodes if nodes.count(node) > 1})


def share_lost(opts, volume, base):
    """Host A's mount loses its client (killed) with callers in the door on
    both hosts: A's callers are told and their calls end, B's carry on, a
    caller who comes to A meanwhile is turned away, B may give A's nodes out
    again but never one still in use, and once the volume is mounted again A
    takes callers without a restart. Every rumour saved is kept once."""
    faults = []
    serves = []
    lines = []
    balancer = None
    try:
        # The phase before left a brick down; this one runs on both.
        volume.start_bricks()
        mountA, mountB = volume.mounts[:2]
        tag, logDir = make_board(opts, mountA, base, "share lost")
        bbsA = os.path.join(mountA, tag, "bbs")
        # Read through B's mount: A's is down for a while.
        bbsB = os.path.join(mountB, tag, "bbs")
        serves.append(Serve(opts, "host-a", os.path.join(mountA, tag), logDir))
        serves.append(Serve(opts, "host-b", os.path.join(mountB, tag), logDir))
        serveA, serveB = serves
        balancer = Balancer(logDir, serves)
        saved = [0, threading.Lock()]
        confirmed = []

        def caller(index, port=None):
            """A caller in the door (through the balancer unless `port`
            says which host's telnet port) who has added one rumour."""
            who = Caller(index, balancer, [bbsB], saved, serves)
            if port is not None:
                who.port, who.kind = port, TelnetLine
            line, name, node = who.call()
            if line is None:
                raise AssertionError("caller %02d did not reach the door" % index)
            lines.append(line)
            faults.extend(who.nodeFaults)
            text = rumour_text(index, 0)
            if not add_rumour(line, text):
                raise AssertionError("%s could not add a rumour: %r"
                                     % (name, line.received[line.mark:][-200:]))
            confirmed.append(text)
            return line, name, node

        onHost = {"host-a": [], "host-b": []}
        for index in range(4):
            line, name, node = caller(index)
            holder = lock_holder(bbsB, node)
            host = holder.split("@", 1)[-1]
            if host not in onHost:
                raise AssertionError("%s: node %s's lock names %r" % (name, node, holder))
            onHost[host].append((index, line, name, node))
        for host, calls in onHost.items():
            if sorted(index % 2 for index, _, _, _ in calls) != [0, 1]:
                raise AssertionError("the balancer gave %s %r, not a telnet and an SSH caller"
                                     % (host, [name for _, _, name, _ in calls]))
        for line in lines:
            line.take()

        client = volume.client_pid(mountA)
        if client is None:
            raise AssertionError("no client process for " + mountA)
        os.kill(client, signal.SIGKILL)
        # A looks at its share every few seconds: all that follows from the
        # loss has this long, together.
        deadline = time.monotonic() + 30

        def left():
            return max(1.0, deadline - time.monotonic())

        def logged_lost(needle):
            return any(needle in entry and "end=share-lost" in entry
                       for entry in serveA.log_text().splitlines())

        # A's callers read the line and their calls end.
        for _, line, name, _ in onHost["host-a"]:
            if not line.wait_for(SHARE_LOST, left()):
                faults.append("%s on A was not told: %r"
                              % (name, line.received[line.mark:][-200:]))
            elif not ended(line, left()):
                faults.append("%s on A was told but its call did not end" % name)
            if not th.wait_until(lambda: logged_lost('"%s"' % name), left()):
                faults.append("A's log has no end=share-lost for %s: %r"
                              % (name, serveA.log_text()[-400:]))
        said = ("doorhost serve: %s cannot be reached; ending 2 calls and turning callers "
                "away until it can" % bbsA)
        if not th.wait_until(lambda: said in serveA.error_text(), left()):
            faults.append("serve on A did not say %r: %r" % (said, serveA.error_text()[-400:]))

        # B's callers are where they were.
        for index, line, name, _ in onHost["host-b"]:
            text = rumour_text(index, 1)
            if SHARE_LOST.encode() in line.received or not add_rumour(line, text):
                faults.append("%s on B lost its call with A's share: %r"
                              % (name, line.received[-200:]))
            else:
                confirmed.append(text)

        # A caller who comes to A meanwhile is turned away with the line.
        turnedAway = TelnetLine(serveA.telnet, caller_address(5))
        lines.append(turnedAway)
        if not turnedAway.wait_for(SHARE_LOST, left()) or not ended(turnedAway, left()):
            faults.append("a caller on A without its share was not turned away: %r"
                          % turnedAway.received[-200:])
        if not th.wait_until(lambda: logged_lost("from=%s " % caller_address(5)), left()):
            faults.append("A's log has no end=share-lost for the caller it turned away")

        # A's doors are gone; B may now give A's nodes out, but to one caller.
        if not th.wait_until(lambda: not [d for d in doors(serves) if d[0] == "host-a"],
                             left()):
            faults.append("doors still running on A: %r" % doors(serves))
        _, name, node = caller(4, serveB.telnet)
        reused = node in [n for _, _, _, n in onHost["host-a"]]
        log("share lost: B gave %s node %s%s" % (name, node, ", one of A's" if reused else ""))
        holder = lock_holder(bbsB, node)
        if not holder.endswith("@host-b"):
            faults.append("%s on B: node %s's lock names %r" % (name, node, holder))
        if nodes_held_twice(serves):
            faults.append("nodes with two doors on them: %r" % doors(serves))

        # The volume mounted again: A takes callers without a restart.
        volume.remount(mountA)
        said = "doorhost serve: %s can be reached again; taking callers" % bbsA
        if not th.wait_until(lambda: said in serveA.error_text(), 30):
            raise AssertionError("serve on A did not say %r: %r"
                                 % (said, serveA.error_text()[-400:]))
        _, name, node = caller(6, serveA.telnet)
        holder = lock_holder(bbsB, node)
        if not holder.endswith("@host-a"):
            faults.append("%s on A after the remount: node %s's lock names %r"
                          % (name, node, holder))
        if nodes_held_twice(serves):
            faults.append("nodes with two doors on them: %r" % doors(serves))
        if "cannot be reached" in serveB.error_text() or "share-lost" in serveB.log_text():
            faults.append("B lost its share too: %r" % serveB.error_text()[-400:])

        # Every rumour saved, before the loss and after, once, through both
        # mounts.
        texts = []
        for mount in (mountA, mountB):
            with open(os.path.join(mount, tag, "door", "vornhald.dat"), "rb") as f:
                texts.append(f.read())
        if texts[0] != texts[1]:
            faults.append("the two hosts read different rumour files")
        kept = []
        for entry in texts[1].split(b"\r\n")[1:]:
            match = RUMOUR_LINE.match(entry)
            if match:
                kept.append("Rumour %s-%s of caller %s ends"
                            % tuple(part.decode() for part in match.groups()))
            elif entry:
                kept.append(entry.decode("cp437"))
        if sorted(kept) != sorted(confirmed):
            faults.append("the rumour file holds %r, not the %d rumours saved: %r"
                          % (kept, len(confirmed), confirmed))
        log("share lost on host A: %d of %d saved rumours kept, %d of them saved after the loss"
            % (len(set(kept) & set(confirmed)), len(confirmed), len(confirmed) - 4))
    except (AssertionError, RuntimeError, subprocess.TimeoutExpired) as error:
        faults.append(str(error))
    finally:
        for line in lines:
            line.close()
        if balancer is not None:
            balancer.stop()
        for serve in serves:
            serve.stop()
    return faults


def main():
    opts = th.options()
    begun = time.monotonic()
    try:
        check_prerequisites()
    except Skip as reason:
        log("skipped: %s" % reason)
        return th.SKIPPED

    def out_of_time(signum, frame):
        raise Deadline()
    signal.signal(signal.SIGALRM, out_of_time)
    seconds = max(60, int(DEADLINE_SECONDS - (time.monotonic() - begun)))
    signal.alarm(seconds)
    base = tempfile.mkdtemp(prefix="several-hosts-")
    volume = Volume(base)
    faults = []
    code = 0
    try:
        started = time.monotonic()
        volume.start()
        log("setup: netns, glusterd, volume and two mounts in %.1f s"
            % (time.monotonic() - started))
        faults += check_share(opts, volume)
        for title, kill in (("all hosts up", False), ("one serve and one brick killed", True)):
            found = load(opts, volume, base, title, kill)
            faults += ["%s: %s" % (title, fault) for fault in found]
        faults += ["share lost on host A: " + fault for fault in share_lost(opts, volume, base)]
    except Skip as reason:
        log("skipped: %s" % reason)
        code = th.SKIPPED
    except Deadline:
        faults.append("out of time after %d s" % seconds)
    except AssertionError as error:
        faults.append(str(error))
    finally:
        signal.alarm(0)
        started = time.monotonic()
        volume.stop()
        keep = os.path.join(opts.artifacts, "several_hosts")
        shutil.rmtree(keep, ignore_errors=True)
        if faults:
            # The hosts' logs and glusterd's, for whoever looks into it.
            shutil.copytree(base, keep, ignore=shutil.ignore_patterns("brick*", "host-a",
                                                                      "host-b", "host-c",
                                                                      "state"),
                            dirs_exist_ok=True)
        with open("/proc/mounts") as f:
            mounted = f.read()
        if " %s/" % base not in mounted:
            shutil.rmtree(base, ignore_errors=True)
        else:
            log("left %s: a mount in it would not go" % base)
        log("teardown: %.1f s" % (time.monotonic() - started))
    for fault in faults:
        log("FAIL: " + fault)
    if faults:
        return 1
    if code == 0:
        log("ok")
    return code


if __name__ == "__main__":
    sys.exit(main())
