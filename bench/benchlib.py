"""What bench/run and bench/soak share: where lmxq-get is built, bringing it up to date,
the three loopback addresses, free ports, and files of known content."""
import hashlib
import os
import socket
import subprocess

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The one Release build of the tree, shared with scripts/package.
BUILD = os.path.join(REPO, "build-release")
LMXQ_GET = os.path.join(BUILD, "tools", "lmxq-get", "lmxq-get")
ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
MiB = 1 << 20
GiB = 1 << 30


def ensure_build():
    """Brings the Release lmxq-get in build-release/ up to date: an incremental build costs
    nothing when it is fresh, and a stale binary would measure old code."""
    env = dict(os.environ, CCACHE_BASEDIR=REPO, CCACHE_NOHASHDIR="1")
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.check_call(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DLMXQ_WERROR=ON"], env=env, stdout=subprocess.DEVNULL)
    subprocess.check_call(["ninja", "-C", BUILD, "-j2", "lmxq-get"], env=env, stdout=subprocess.DEVNULL)


def free_port():
    """A port free on every benchmark address."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        ok = True
        for a in ADDRESSES[1:]:
            with socket.socket() as s:
                try:
                    s.bind((a, port))
                except OSError:
                    ok = False
        if ok:
            return port


def make_file(path, size, random_bytes=os.urandom):
    """`size` bytes from `random_bytes` (so no tool profits from compression or sparse
    tricks); returns their MD5."""
    digest = hashlib.md5()
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = random_bytes(min(left, 4 * MiB))
            digest.update(chunk)
            f.write(chunk)
            left -= len(chunk)
    return digest.hexdigest()


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(4 * MiB)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)
