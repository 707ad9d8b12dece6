#!/usr/bin/env python3
"""TCP relay that resets each client connection after it has carried a set amount of data,
or that trickles.

Usage: reset_proxy.py --listen ADDR:PORT --upstream ADDR:PORT [--every BYTES] [--rate BYTES]

Bytes flow unchanged in both directions; once a connection has sent `every` bytes
towards the client, both sides are closed with a reset (SO_LINGER 0), as a flaky
server or middlebox would. With `--rate` each connection carries at most that many
bytes per second towards the client (in ten steps a second), as a congested source
would. Prints "READY" on standard output once it listens.
"""
import argparse
import select
import socket
import struct
import sys
import threading
import time

from relay_listener import serve_forever

LINGER_RESET = struct.pack("ii", 1, 0)


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def relay(client, upstream_addr, every, rate):
    # One thread per connection and no blocking call on a socket another thread closes:
    # a close while a recv() waits on the socket would not reset anything.
    try:
        upstream = socket.create_connection(upstream_addr)
    except OSError:
        reset(client)
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    carried = 0
    step = max(1, rate // 10) if rate else 262144
    try:
        while not every or carried < every:
            readable, _, _ = select.select([client, upstream], [], [])
            if client in readable:
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
            if upstream in readable:
                data = upstream.recv(min(step, every - carried) if every else step)
                if not data:
                    break
                client.sendall(data)
                carried += len(data)
                if rate:
                    time.sleep(len(data) / rate)
    except OSError:
        pass
    reset(client)
    reset(upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--every", type=int, default=0, help="0: never reset")
    parser.add_argument("--rate", type=int, default=0, help="bytes per second towards the client; 0: unlimited")
    args = parser.parse_args()
    serve_forever(args.listen, args.upstream, relay, args.every, args.rate)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
