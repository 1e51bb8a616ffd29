#!/usr/bin/env python3
"""What password checks cost the rest of the server.

Starts the server in multi-user mode, then measures:
  - the time of one successful login (POST /api/auth/login, median of --logins runs);
  - the p99 latency of point selects over /api/query (one keep-alive connection, an account's
    token) on a quiet server, and again while other clients send wrong logins in a loop (the limiter
    is opened wide so that every one of them runs a full password derivation).
The ratio loaded / quiet p99 is the figure to compare; a login that held a lock every request needs
would show up here as a ratio far above 1.

usage: bench/login_bench.py [path to korvex, default build/korvex] [--selects N] [--attackers K]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def post(conn, path, body, headers=None):
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    conn.request("POST", path, json.dumps(body), h)
    r = conn.getresponse()
    return r.status, r.read()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--selects", type=int, default=3000)
    ap.add_argument("--attackers", type=int, default=2)
    ap.add_argument("--logins", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=6)
    args = ap.parse_args()
    binary = os.path.abspath(args.korvex)
    work = tempfile.mkdtemp()
    proc = None
    try:
        data = os.path.join(work, "data")
        subprocess.run([binary, "-data", data, "-add-user", "root", "-add-user-password-file", "-"],
                       input=b"root-pw\n", check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "settings.json"), "w") as f:
            f.write("{}")
        port = free_port()
        proc = subprocess.Popen([binary, "-config", os.path.join(work, "settings.json"), "-data", data,
                                 "-addr", "127.0.0.1:%d" % port, "-no-rpc", "-no-access-log",
                                 "-login-rate", "100000000"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        conn = http.client.HTTPConnection("127.0.0.1", port)

        login_times = []
        token = None
        for _ in range(args.logins):
            t = time.perf_counter()
            st, body = post(conn, "/api/auth/login", {"username": "root", "password": "root-pw"})
            login_times.append(time.perf_counter() - t)
            assert st == 200, body
            token = json.loads(body)["data"]["token"]
        auth = {"X-Token": token}
        conn.request("POST", "/api/opendb", "name=b", {"Content-Type": "application/x-www-form-urlencoded", **auth})
        conn.getresponse().read()
        post(conn, "/api/query", {"sql": "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"}, auth)
        post(conn, "/api/query", {"sql": "INSERT INTO t VALUES " + ",".join("(%d,'v%d')" % (i, i) for i in range(1000))}, auth)

        def selects(n):
            times = []
            for i in range(n):
                t = time.perf_counter()
                st, body = post(conn, "/api/query", {"sql": "SELECT * FROM t WHERE id = %d" % (i % 1000)}, auth)
                times.append(time.perf_counter() - t)
                assert st == 200 and b'"success":true' in body, body
            return times

        selects(300)  # warm-up
        stop = threading.Event()
        attacking = threading.Event()
        wrong = [0]

        def attacker():
            c = http.client.HTTPConnection("127.0.0.1", port)
            while not stop.is_set():
                if not attacking.wait(0.05):
                    continue
                post(c, "/api/auth/login", {"username": "root", "password": "wrong"})
                post(c, "/api/auth/login", {"username": "nobody", "password": "wrong"})
                wrong[0] += 2

        threads = [threading.Thread(target=attacker) for _ in range(args.attackers)]
        for t in threads:
            t.start()
        # Quiet and loaded windows alternate, so that a change in the machine's other load falls on
        # both alike.
        quiet, loaded = [], []
        per_round = max(100, args.selects // args.rounds)
        for _ in range(args.rounds):
            quiet += selects(per_round)
            attacking.set()
            time.sleep(0.2)
            loaded += selects(per_round)
            attacking.clear()
            time.sleep(0.3)
        stop.set()
        for t in threads:
            t.join()

        q99, l99 = percentile(quiet, 0.99), percentile(loaded, 0.99)
        print("one login: median %.1f ms" % (percentile(login_times, 0.5) * 1000))
        print("point select p99: quiet %.2f ms, under wrong logins %.2f ms (%d wrong logins sent), ratio %.2f"
              % (q99 * 1000, l99 * 1000, wrong[0], l99 / q99))
        print("point select p50: quiet %.2f ms, under wrong logins %.2f ms"
              % (percentile(quiet, 0.5) * 1000, percentile(loaded, 0.5) * 1000))
    finally:
        if proc:
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
