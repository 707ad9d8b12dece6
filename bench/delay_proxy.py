#!/usr/bin/env python3
"""TCP relay that adds a fixed delay in each direction without limiting throughput, as a
long link would.

Usage: delay_proxy.py --listen ADDR:PORT --upstream ADDR:PORT [--delay SECONDS] [--buffer BYTES]
                      [--silent-after SECONDS]

Every chunk read from one side is stamped on arrival and written to the other side
`delay` seconds later (25 ms by default, so 50 ms of round trip). Reading goes on while
earlier chunks wait, so any number of them are in flight at once: the throughput is
what the two ends and this process manage, not one chunk per delay. Up to `buffer`
bytes wait per direction (the link's bandwidth-delay product: 32 MiB at 25 ms allows
1.25 GiB/s). The first bytes towards the server on a connection wait a further round
trip, since a real connection's first request leaves only after the handshake; the
client's own connect returns at once here. An end that closes or resets is passed on
after the delay. Prints "READY" on standard output once it listens.

With `--silent-after` the source behind the relay falls silent, as a server that hangs or
a path that blackholes does: SECONDS after the first byte the relay passes on to any
client, it passes on nothing more in either direction on any connection, old or new,
yet closes none of them. It still accepts connections (without opening one to the
server) and still reads what clients send, so a client that gives up and closes is
seen and its connection ended; what the server sends waits in the relay until the
buffer is full, and then the server waits too. The count starts anew (and new
connections pass data again) on every line "arm" read from standard input, answered
with "ARMED" once it holds: bench/run arms the relay before every download, so each
download meets the silence at the same point of its own.
"""
import argparse
import collections
import socket
import struct
import sys
import threading
import time

from relay_listener import serve_forever

CHUNK = 256 * 1024
LINGER_RESET = struct.pack("ii", 1, 0)
EOF = b""
RESET = None


class Silence:
    """When the source falls silent: `after` seconds after the first byte passed on to a
    client since the relay started or was last armed."""

    def __init__(self, after):
        self.after = after
        self.lock = threading.Lock()
        self.deadline = None

    def arm(self):
        with self.lock:
            self.deadline = None

    def start(self):
        with self.lock:
            if self.deadline is None:
                self.deadline = time.monotonic() + self.after

    def over(self):
        with self.lock:
            return self.deadline is not None and time.monotonic() >= self.deadline


class Direction:
    """One direction of a connection: a reader stamps chunks, a writer releases them when due."""

    def __init__(self, src, dst, delay, first_delay, buffer, connection, toward_client):
        self.src, self.dst = src, dst
        self.toward_client = toward_client
        self.delay, self.first_delay = delay, first_delay
        self.buffer = buffer
        self.connection = connection
        self.queue = collections.deque()
        self.queued = 0
        self.cond = threading.Condition()

    def read(self):
        delay = self.first_delay
        while True:
            try:
                data = self.src.recv(CHUNK)
            except OSError:
                data = RESET
            due = time.monotonic() + delay
            delay = self.delay
            with self.cond:
                while self.queued >= self.buffer and not self.connection.failed:
                    self.cond.wait()
                if self.connection.failed:
                    return
                self.queue.append((due, data))
                self.queued += len(data) if data else 0
                self.cond.notify_all()
            if not data:
                return

    def write(self):
        while True:
            with self.cond:
                while not self.queue and not self.connection.failed:
                    self.cond.wait()
                if self.connection.failed:
                    return
                due, data = self.queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if self.connection.silent(starts=self.toward_client and bool(data)):
                if self.toward_client:
                    # Nothing more reaches the client, not even the server's close; what the
                    # server sends piles up here.
                    self.hold()
                    return
                if not data:
                    # The client closed or reset: the one thing still passed on.
                    self.connection.fail(reset=True)
                    return
                # Requests go nowhere.
                with self.cond:
                    self.queued -= len(data)
                    self.cond.notify_all()
                continue
            if data is RESET:
                self.connection.fail(reset=True)
                return
            try:
                if data is EOF:
                    self.dst.shutdown(socket.SHUT_WR)
                    return
                self.dst.sendall(data)
            except OSError:
                self.connection.fail(reset=True)
                return
            with self.cond:
                self.queued -= len(data)
                self.cond.notify_all()

    def hold(self):
        with self.cond:
            while not self.connection.failed:
                self.cond.wait()

    def wake(self):
        with self.cond:
            self.cond.notify_all()


class Connection:
    def __init__(self, client, upstream, delay, buffer, silence):
        self.client, self.upstream = client, upstream
        self.failed = False
        self.lock = threading.Lock()
        self.silence = silence
        self.silenced = False  # once silent, a connection stays so even after the relay is armed again
        self.directions = [Direction(client, upstream, delay, 3 * delay, buffer, self, False),
                           Direction(upstream, client, delay, delay, buffer, self, True)]

    def silent(self, starts):
        """Whether this connection passes nothing on any more; `starts`: a byte is about to
        go to the client, which starts the relay's count if it has not started."""
        if self.silence is None:
            return False
        if self.silenced or self.silence.over():
            self.silenced = True
            return True
        if starts:
            self.silence.start()
        return False

    def fail(self, reset):
        with self.lock:
            if self.failed:
                return
            self.failed = True
        for sock in (self.client, self.upstream):
            try:
                if reset:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
                # Wakes a reader blocked in recv(); closing under it would not.
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for d in self.directions:
            d.wake()

    def run(self):
        threads = [threading.Thread(target=f, daemon=True) for d in self.directions for f in (d.read, d.write)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for sock in (self.client, self.upstream):
            sock.close()


def hold_client(client):
    """A connection to a silent source: accepted, read until the client closes, never answered."""
    try:
        while client.recv(CHUNK):
            pass
    except OSError:
        pass
    client.close()


def serve(client, upstream_addr, delay, buffer, silence):
    if silence is not None and silence.over():
        hold_client(client)
        return
    try:
        upstream = socket.create_connection(upstream_addr)
    except OSError:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    Connection(client, upstream, delay, buffer, silence).run()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--delay", type=float, default=0.025, help="seconds in each direction")
    parser.add_argument("--buffer", type=int, default=32 << 20, help="bytes waiting per direction at most")
    parser.add_argument("--silent-after", type=float, default=None,
                        help="seconds after the first byte to a client (since the last \"arm\" line on standard "
                             "input) from which nothing more is passed on")
    args = parser.parse_args()
    silence = None
    if args.silent_after is not None:
        silence = Silence(args.silent_after)
        threading.Thread(target=read_arm_lines, args=(silence,), daemon=True).start()
    serve_forever(args.listen, args.upstream, serve, args.delay, args.buffer, silence)


def read_arm_lines(silence):
    for line in sys.stdin:
        if line.strip() == "arm":
            silence.arm()
            print("ARMED", flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
