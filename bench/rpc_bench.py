#!/usr/bin/env python3
"""Point-select round trips per second over RPC beside the same statement over HTTP, one server.

The server is started with RPC on a loopback port and without the access log; a table
t(id INT PRIMARY KEY, name TEXT) of --rows rows is loaded, then each client sends
"SELECT id, name FROM t WHERE id = <k>" for random keys, one request at a time, waiting for each
answer: over RPC (length-prefixed JSON, one connection per client) with the "query" command, and
over keep-alive HTTP to /api/query. The RPC "select" command (the engine's key read, no SQL) is
timed too. Runs with 1 and with --clients parallel clients (separate processes, so Python's
interpreter lock does not serialise them). Both protocols carry the same Python client overhead;
the ratios, not the absolute numbers, are what compare between machines.

usage: bench/rpc_bench.py [path to korvex, default build/korvex] [--rows N] [--seconds S] [--clients C]
"""
import argparse
import http.client
import json
import multiprocessing
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Rpc:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("RPC connection closed")
            out += chunk
        return out

    def call(self, method, **params):
        payload = json.dumps({"method": method, "params": params}).encode()
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)
        reply = json.loads(self._exact(struct.unpack(">I", self._exact(4))[0]))
        if not reply["success"]:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["data"]


class Http:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port)

    def query(self, sql):
        self.conn.request("POST", "/api/query", json.dumps({"sql": sql}), {"Content-Type": "application/json"})
        reply = json.loads(self.conn.getresponse().read())
        if not reply["success"]:
            raise RuntimeError(reply["error"])
        return reply["data"]


def point_sql(key):
    return f"SELECT id, name FROM t WHERE id = {key}"


def run_client(args):
    """One client's round trips in `seconds`: (count, rows seen)."""
    kind, port, rows, seconds, seed = args
    rng = random.Random(seed)
    if kind == "http":
        client = Http(port)
        ask = lambda k: len(client.query(point_sql(k))["rows"])
    elif kind == "rpc-query":
        client = Rpc(port)
        ask = lambda k: len(client.call("query", sql=point_sql(k))["rows"])
    else:
        client = Rpc(port)
        ask = lambda k: len(client.call("select", table="t", where={"id": k})["rows"])
    count = found = 0
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        found += ask(rng.randint(1, rows))
        count += 1
    if found != count:
        raise RuntimeError(f"{kind}: {count - found} point reads found no row")
    return count


def measure(kind, port, rows, seconds, clients):
    jobs = [(kind, port, rows, seconds, 1000 + i) for i in range(clients)]
    if clients == 1:
        return run_client(jobs[0]) / seconds
    with multiprocessing.Pool(clients) as pool:
        return sum(pool.map(run_client, jobs)) / seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/korvex")
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--clients", type=int, default=4)
    args = ap.parse_args()

    work = tempfile.mkdtemp()
    http_port, rpc_port = free_port(), free_port()
    with open(os.path.join(work, "settings.json"), "w") as f:
        f.write("{}")
    server = subprocess.Popen(
        [os.path.abspath(args.binary), "-config", os.path.join(work, "settings.json"), "-data",
         os.path.join(work, "data"), "-addr", f"127.0.0.1:{http_port}", "-rpc", f"127.0.0.1:{rpc_port}",
         "-no-access-log", "-demo=false"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                rpc = Rpc(rpc_port)
                rpc.call("ping")
                break
            except OSError:
                time.sleep(0.05)
        rpc.call("open_db", name="bench")
        rpc.call("create_table", sql="CREATE TABLE t (id INT PRIMARY KEY, name TEXT)")
        for start in range(1, args.rows + 1, 1000):
            values = ", ".join(f"({i}, 'name-{i}')" for i in range(start, min(start + 1000, args.rows + 1)))
            rpc.call("query", sql=f"INSERT INTO t (id, name) VALUES {values}")

        print(f"point reads of t ({args.rows} rows), {args.seconds:g} s per run; round trips per second")
        print(f"{'clients':>8} {'HTTP query':>12} {'RPC query':>12} {'RPC select':>12} {'query RPC/HTTP':>15}")
        for clients in (1, args.clients):
            http_rate = measure("http", http_port, args.rows, args.seconds, clients)
            rpc_rate = measure("rpc-query", rpc_port, args.rows, args.seconds, clients)
            select_rate = measure("rpc-select", rpc_port, args.rows, args.seconds, clients)
            print(f"{clients:>8} {http_rate:>12.0f} {rpc_rate:>12.0f} {select_rate:>12.0f} {rpc_rate / http_rate:>15.2f}")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=60)
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    sys.exit(main())
