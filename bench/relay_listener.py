"""The accept loop shared by the benchmark's TCP relays: listens on ADDR:PORT, prints
"READY" once it does, and hands every client to `handler(client, upstream, *args)` on a
thread of its own."""
import socket
import threading


def serve_forever(listen, upstream, handler, *args):
    host, port = listen.rsplit(":", 1)
    up_host, up_port = upstream.rsplit(":", 1)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, int(port)))
    server.listen(64)
    print("READY", flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=handler, args=(client, (up_host, int(up_port))) + args, daemon=True).start()
