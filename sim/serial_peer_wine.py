#!/usr/bin/env python3
"""The LED board's end of a serial link for Windows programs run under Wine.

Creates a pseudo-terminal, maps its slave side to a free COM port of the Wine prefix
($WINEPREFIX/dosdevices/com<N>), decodes what the program writes (Adalight frames with their
checksum, the JSON state lines) and appends one time-stamped event per line to a text file:

    <microseconds> frame <hex>             an Adalight frame with a good checksum
    <microseconds> bri <value> <hex>       {"bri":N}
    <microseconds> on <true|false> <hex>   {"on":true} / {"on":false}
    <microseconds> garbage <reason> <hex>  anything else
    <microseconds> ack <seq> <command> [detail]

<hex> is the exact bytes on the wire. The program steers the peer by appending "<seq> <command>"
lines to a control file; each command is acknowledged once done:

    stop     stop reading and fill the line, so the program's writes back up (its detail is
             "filled=<bytes>", or "unfilled=<bytes>" when the line never filled)
    resume   throw away what is queued and read again
    vanish   close the pty and remove the mapping: the port disappears mid-use
    return   a fresh pty under the same COM port
    line     report the line settings the program left ("ospeed=115200 csize=8 parenb=0 cstopb=0")

The program runs as this script's child under Wine with ORVANE_SERIAL_PORT (COM<N>),
ORVANE_SERIAL_UNMAPPED_PORT (a COM port held free for the run), ORVANE_SERIAL_EVENTS and
ORVANE_SERIAL_CONTROL (Windows paths of the two files) in its environment. The script exits with
the child's code. Standard library only.

usage: serial_peer_wine.py [--wine PATH] [--timeout SECONDS] -- PROGRAM [ARGS...]
"""

import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

MAX_LINE = 64
# What a tty's read buffer holds at most (N_TTY_BUF_SIZE less one).
TTY_READ_BUFFER = 4095
# Under the program's 30 s wait for an acknowledgement.
FILL_BOUND = 20.0
FIRST_PORT = 100
PORT_RANGE = 800
BRI_LINE = re.compile(rb'\{"bri":(0|[1-9][0-9]{0,2})\}')


def now_us():
    return time.monotonic_ns() // 1000


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class EventLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="ascii")
        self._lock = threading.Lock()

    def write(self, *fields):
        line = " ".join(str(f) for f in (now_us(),) + fields)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


class Decoder:
    """Splits the byte stream as the board does; keeps an unfinished message for the next read."""

    def __init__(self, log):
        self._log = log
        self._pending = bytearray()
        self._stray = bytearray()

    def reset(self):
        self._pending.clear()
        self._stray.clear()

    def _flush_stray(self):
        if self._stray:
            self._log.write("garbage", "stray", self._stray.hex())
            self._stray.clear()

    def _line(self, line):
        text = bytes(line[:-1])
        match = BRI_LINE.fullmatch(text)
        if match and int(match.group(1)) <= 255:
            self._log.write("bri", int(match.group(1)), line.hex())
        elif text == b'{"on":true}':
            self._log.write("on", "true", line.hex())
        elif text == b'{"on":false}':
            self._log.write("on", "false", line.hex())
        else:
            self._log.write("garbage", "line", line.hex())

    def feed(self, data):
        buf = self._pending
        buf += data
        at = 0
        while at < len(buf):
            first = buf[at]
            left = len(buf) - at
            if first == ord("{"):
                end = buf.find(b"\n", at, at + min(left, MAX_LINE + 1))
                if end >= 0:
                    self._flush_stray()
                    self._line(buf[at:end + 1])
                    at = end + 1
                    continue
                if left > MAX_LINE:
                    self._flush_stray()
                    self._log.write("garbage", "overlong", buf[at:at + MAX_LINE].hex())
                    at += MAX_LINE
                    continue
                break  # the rest of the line is still on its way
            if first == ord("A"):
                if left < 6:
                    break
                if buf[at + 1] != ord("d") or buf[at + 2] != ord("a"):
                    self._stray.append(first)
                    at += 1
                    continue
                if buf[at + 3] ^ buf[at + 4] ^ 0x55 != buf[at + 5]:
                    self._flush_stray()
                    self._log.write("garbage", "checksum", buf[at:at + 6].hex())
                    at += 6
                    continue
                total = 6 + 3 * (((buf[at + 3] << 8) | buf[at + 4]) + 1)
                if left < total:
                    break
                self._flush_stray()
                self._log.write("frame", buf[at:at + total].hex())
                at += total
                continue
            self._stray.append(first)
            at += 1
        self._flush_stray()
        del buf[:at]


class Port:
    """One COM port of the prefix, claimed with a lock file so parallel runs never share one."""

    def __init__(self, prefix):
        self.dosdevices = os.path.join(prefix, "dosdevices")
        self._lockdir = os.path.join(prefix, "orvane-serial-locks")
        os.makedirs(self._lockdir, exist_ok=True)
        self._locks = []

    def claim(self):
        start = os.getpid() % PORT_RANGE
        for i in range(PORT_RANGE):
            n = FIRST_PORT + (start + i) % PORT_RANGE
            fd = os.open(os.path.join(self._lockdir, "com%d.lock" % n), os.O_RDWR | os.O_CREAT, 0o600)
            lock = os.path.join(self._lockdir, "com%d.lock" % n)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                # The owner before us may have removed the file while we opened it.
                if os.fstat(fd).st_ino != os.stat(lock).st_ino:
                    raise OSError("lock file replaced")
            except OSError:
                os.close(fd)
                continue
            link = self.link_path(n)
            if os.path.lexists(link):
                # Held by nobody, so a link left by a run that was killed; any other mapping is
                # not ours to touch.
                if os.path.islink(link) and os.readlink(link).startswith("/dev/pts/"):
                    os.unlink(link)
                else:
                    os.close(fd)
                    continue
            self._locks.append((fd, lock))
            return n
        raise RuntimeError("no free COM port in the prefix")

    def link_path(self, n):
        return os.path.join(self.dosdevices, "com%d" % n)

    def release(self):
        for fd, lock in self._locks:
            os.unlink(lock)
            os.close(fd)
        self._locks = []


class Peer:
    def __init__(self, log, link):
        self._log = log
        self._link = link
        self._decoder = Decoder(log)
        self._lock = threading.Lock()
        self._master = -1
        self._slave = -1
        self._slave_name = ""
        self._reading = True
        self._stop = threading.Event()
        self._thread = None

    def plug(self):
        master, slave = os.openpty()
        os.set_blocking(master, False)
        name = os.ttyname(slave)
        if os.path.lexists(self._link):
            os.unlink(self._link)
        os.symlink(name, self._link)
        with self._lock:
            self._master, self._slave, self._slave_name = master, slave, name
            self._reading = True
            self._decoder.reset()

    def unplug(self):
        with self._lock:
            if self._master < 0:
                return
            if os.path.islink(self._link) and os.readlink(self._link) == self._slave_name:
                os.unlink(self._link)
            os.close(self._master)
            os.close(self._slave)
            self._master = self._slave = -1

    def set_reading(self, reading):
        with self._lock:
            self._reading = reading

    def fill(self):
        """Writes junk from the slave side until the line takes no more; returns (bytes, full)."""
        with self._lock:
            master, slave = self._master, self._slave
        if slave < 0:
            return 0, False
        os.set_blocking(slave, False)
        junk = b"x" * 4096
        total = 0
        # The kernel moves written bytes on to the master's read buffer in the background, and only
        # while that has room: once it is full, a write that finds no room finds none ever again.
        deadline = time.monotonic() + FILL_BOUND
        full = False
        while not full and time.monotonic() < deadline:
            try:
                unread = struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD, b"\0" * 4))[0]
            except OSError:
                return total, False
            wrote = False
            chunk = len(junk)
            while chunk > 0:
                try:
                    total += os.write(slave, junk[:chunk])
                    wrote = True
                except BlockingIOError:
                    chunk //= 2
            full = unread >= TTY_READ_BUFFER and not wrote
            if not full:
                time.sleep(0.001)
        return total, full

    def drain(self):
        """Throws away everything queued on the line."""
        with self._lock:
            if self._master < 0:
                return
            # Both the read buffer and what the kernel still holds on its way there, at once.
            termios.tcflush(self._master, termios.TCIFLUSH)
            self._decoder.reset()

    def line_settings(self):
        with self._lock:
            if self._slave < 0:
                return "closed"
            attrs = termios.tcgetattr(self._slave)
        cflag, ospeed = attrs[2], attrs[5]
        speeds = {getattr(termios, n): int(n[1:]) for n in dir(termios) if re.fullmatch(r"B[0-9]+", n)}
        sizes = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
        return "ospeed=%s csize=%d parenb=%d cstopb=%d" % (
            speeds.get(ospeed, "unknown"), sizes[cflag & termios.CSIZE], int(bool(cflag & termios.PARENB)),
            int(bool(cflag & termios.CSTOPB)))

    def start(self):
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=2)
        self.unplug()

    def _read(self):
        while not self._stop.is_set():
            with self._lock:
                master = self._master if self._reading else -1
            if master < 0:
                time.sleep(0.005)
                continue
            try:
                ready, _, _ = select.select([master], [], [], 0.01)
            except (OSError, ValueError):
                continue
            if not ready:
                continue
            with self._lock:
                if master != self._master or not self._reading:
                    continue
                try:
                    data = os.read(master, 65536)
                except (BlockingIOError, OSError):
                    # EIO while nobody holds the slave open; the held slave makes that rare.
                    continue
                if data:
                    self._decoder.feed(data)


def serve_commands(path, peer, log, done):
    offset = 0
    pending = b""
    while not done.is_set():
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            data = b""
        offset += len(data)
        pending += data
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            parts = raw.decode("ascii", "replace").split()
            if len(parts) != 2:
                log.write("ack", "0", "bad-command")
                continue
            seq, command = parts
            detail = ""
            if command == "stop":
                peer.set_reading(False)
                total, full = peer.fill()
                detail = ("filled=%d" if full else "unfilled=%d") % total
            elif command == "resume":
                peer.drain()
                peer.set_reading(True)
            elif command == "vanish":
                peer.unplug()
            elif command == "return":
                peer.plug()
            elif command == "line":
                detail = peer.line_settings()
            else:
                detail = "unknown"
            log.write("ack", seq, command, detail)
        time.sleep(0.005)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--timeout", type=float, default=90.0)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    prefix = os.environ.get("WINEPREFIX")
    if not program or not prefix:
        print("serial_peer_wine: needs WINEPREFIX and a program to run", file=sys.stderr)
        return 2

    workdir = tempfile.mkdtemp(prefix="orvane-wser-")
    port = Port(prefix)
    log = EventLog(os.path.join(workdir, "events.txt"))
    control = os.path.join(workdir, "control.txt")
    open(control, "w").close()
    child = None
    peer = None
    done = threading.Event()
    commands = None

    def on_signal(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        number = port.claim()
        unmapped = port.claim()
        peer = Peer(log, port.link_path(number))
        peer.plug()
        peer.start()
        commands = threading.Thread(target=serve_commands, args=(control, peer, log, done), daemon=True)
        commands.start()
        env = dict(os.environ)
        env.update({
            "ORVANE_SERIAL_PORT": "COM%d" % number,
            "ORVANE_SERIAL_UNMAPPED_PORT": "COM%d" % unmapped,
            "ORVANE_SERIAL_EVENTS": windows_path(os.path.join(workdir, "events.txt")),
            "ORVANE_SERIAL_CONTROL": windows_path(control),
        })
        child = subprocess.Popen([args.wine] + program, env=env, stdin=subprocess.DEVNULL)
        try:
            code = child.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("serial_peer_wine: program still running after %.0f s, killed" % args.timeout, file=sys.stderr)
            code = 124
        return code if code >= 0 else 128 - code
    finally:
        if child is not None and child.poll() is None:
            child.kill()
            child.wait(timeout=10)
        done.set()
        if commands:
            commands.join(timeout=2)
        if peer:
            peer.stop()
        log.close()
        port.release()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
