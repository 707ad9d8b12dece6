#!/usr/bin/env python3
"""TCP relay that adds a fixed delay in each direction without limiting throughput, as a
long link would.

Usage: delay_proxy.py --listen ADDR:PORT --upstream ADDR:PORT [--delay SECONDS] [--buffer BYTES]

Every chunk read from one side is stamped on arrival and written to the other side
`delay` seconds later (25 ms by default, so 50 ms of round trip). Reading goes on while
earlier chunks wait, so any number of them are in flight at once: the throughput is
what the two ends and this process manage, not one chunk per delay. Up to `buffer`
bytes wait per direction (the link's bandwidth-delay product: 32 MiB at 25 ms allows
1.25 GiB/s). The first bytes towards the server on a connection wait a further round
trip, since a real connection's first request leaves only after the handshake; the
client's own connect returns at once here. An end that closes or resets is passed on
after the delay. Prints "READY" on standard output once it listens.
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


class Direction:
    """One direction of a connection: a reader stamps chunks, a writer releases them when due."""

    def __init__(self, src, dst, delay, first_delay, buffer, connection):
        self.src, self.dst = src, dst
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

    def wake(self):
        with self.cond:
            self.cond.notify_all()


class Connection:
    def __init__(self, client, upstream, delay, buffer):
        self.client, self.upstream = client, upstream
        self.failed = False
        self.lock = threading.Lock()
        self.directions = [Direction(client, upstream, delay, 3 * delay, buffer, self),
                           Direction(upstream, client, delay, delay, buffer, self)]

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


def serve(client, upstream_addr, delay, buffer):
    try:
        upstream = socket.create_connection(upstream_addr)
    except OSError:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    Connection(client, upstream, delay, buffer).run()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--delay", type=float, default=0.025, help="seconds in each direction")
    parser.add_argument("--buffer", type=int, default=32 << 20, help="bytes waiting per direction at most")
    args = parser.parse_args()
    serve_forever(args.listen, args.upstream, serve, args.delay, args.buffer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
