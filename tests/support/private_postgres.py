"""A private PostgreSQL 15 on loopback for tests and benchmarks: its own data directory in a
temporary folder, a free port, trust authentication, stopped and removed when done.

PostgreSQL refuses to run as root: as root it runs as nobody in a folder nobody owns.
"""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

try:
    import psycopg2
except ImportError:
    # Debian's python3-psycopg2 lives in the system dist-packages, which a python3 installed beside
    # the system one (pyenv, venv) does not search.
    sys.path.append("/usr/lib/python3/dist-packages")
    import psycopg2

PG_BIN = "/usr/lib/postgresql/15/bin"


class PostgresError(Exception):
    """PostgreSQL could not be set up or stopped."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def available():
    return os.path.exists(os.path.join(PG_BIN, "postgres"))


class PrivatePostgres:
    def __init__(self, prefix="kvx-pg-", user="korvex", shared_buffers="128MB"):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            self.prefix = ["runuser", "-u", "nobody", "--"]
        self.data = os.path.join(self.dir, "data")
        self.logfile = os.path.join(self.dir, "postgres.log")
        self.port = free_port()
        self.user = user
        self.shared_buffers = shared_buffers
        self.started = False
        self.conn = None
        self.cur = None

    def start(self):
        self.pg(["initdb", "-D", self.data, "-U", self.user, "--auth=trust", "--no-locale", "-E", "UTF8"])
        opts = "-c listen_addresses=127.0.0.1 -p %d -k %s -c shared_buffers=%s" % (
            self.port, self.dir, self.shared_buffers)
        self.started = True  # from here on a stop is attempted even if the start half-failed
        self.pg(["pg_ctl", "-D", self.data, "-l", self.logfile, "-w", "-t", "120", "-o", opts, "start"])
        self.conn = psycopg2.connect(host="127.0.0.1", port=self.port, user=self.user, dbname="postgres")
        self.conn.autocommit = True
        self.cur = self.conn.cursor()

    def pg(self, args):
        args = self.prefix + [os.path.join(PG_BIN, args[0])] + args[1:]
        res = subprocess.run(args, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if res.returncode != 0:
            log = ""
            if os.path.exists(self.logfile):
                with open(self.logfile, errors="replace") as f:
                    log = f.read()[-2000:]
            raise PostgresError("%s failed:\n%s%s" % (" ".join(args), res.stdout.decode(errors="replace"), log))

    def stop(self):
        try:
            if self.conn is not None:
                self.conn.close()
            if self.started:
                self.pg(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
