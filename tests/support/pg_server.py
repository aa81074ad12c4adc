#!/usr/bin/python3
"""A throwaway PostgreSQL 15 server for one test.

initdb runs in a fresh temporary folder (as the `postgres` user when started as root, since
the server refuses to run as root); the server listens on 127.0.0.1 only, on a free port,
and on a Unix socket inside that folder; fsync is off. It prints "PORT <n>" and then
"DIR <folder>" once it takes connections, and stops and removes the folder when its
standard input closes, so a test that fails or dies never leaves it behind.

--user NAME --password TEXT: a role that owns the database --db (default "notices").
--tls-cert FILE --tls-key FILE: the server speaks TLS too, with this certificate.

Lines on standard input, each answered with "OK" (or "ERROR <why>") on standard output:
  kill             the server dies at once, as on a crash (pg_ctl stop -m immediate)
  start            starts it again on the same port and folder
  restart          a fast restart: sessions are ended, the data stays
  stop-backend P   SIGSTOP to the server process P: it falls silent
  cont-backend P   SIGCONT to it
"""

import argparse
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

BIN = "/usr/lib/postgresql/15/bin"


class Server:
    def __init__(self, args):
        self.args = args
        self.root = os.geteuid() == 0
        self.dir = tempfile.mkdtemp(prefix="pgtest-")
        self.data = os.path.join(self.dir, "data")
        self.log = os.path.join(self.dir, "server.log")
        if self.root:
            account = pwd.getpwnam("postgres")
            self.uid, self.gid = account.pw_uid, account.pw_gid
            os.chown(self.dir, self.uid, self.gid)
        self.port = 0

    def as_owner(self, argv, **kwargs):
        if self.root:
            kwargs.update(user=self.uid, group=self.gid, extra_groups=[])
        return subprocess.run(argv, cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, **kwargs)

    def init(self):
        done = self.as_owner([BIN + "/initdb", "-D", self.data, "-U", "postgres",
                              "--encoding=UTF8", "--locale=C", "--auth-local=trust",
                              "--auth-host=scram-sha-256", "--no-sync"])
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode(errors="replace"))
        conf = [
            "listen_addresses = '127.0.0.1'",
            "unix_socket_directories = '%s'" % self.dir,
            # No waiting on the disk; a commit still reaches the system's cache before it is
            # confirmed, so a server killed by a test keeps what it confirmed.
            "fsync = off", "full_page_writes = off",
            "max_connections = 40", "shared_buffers = 16MB",
            "timezone = 'Asia/Seoul'",
        ]
        if self.args.tls_cert:
            for name, given in (("server.crt", self.args.tls_cert),
                                ("server.key", self.args.tls_key)):
                path = os.path.join(self.data, name)
                shutil.copyfile(given, path)
                os.chmod(path, 0o600)
                if self.root:
                    os.chown(path, self.uid, self.gid)
            conf += ["ssl = on", "ssl_cert_file = 'server.crt'", "ssl_key_file = 'server.key'"]
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write("\n".join(conf) + "\n")

    def free_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def pg_ctl(self, *argv):
        return self.as_owner([BIN + "/pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60"]
                             + list(argv))

    def start(self):
        # Another program may take the free port before the server does: try a few.
        for _ in range(5):
            port = self.port or self.free_port()
            done = self.pg_ctl("-o", "-p %d" % port, "start")
            if done.returncode == 0:
                self.port = port
                return
            if self.port:
                break
        raise RuntimeError("the server did not start:\n" + self.tail())

    def tail(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def psql(self, sql):
        done = self.as_owner([BIN + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.dir,
                              "-p", str(self.port), "-U", "postgres", "-d", "postgres",
                              "-c", sql])
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode(errors="replace"))

    def create_role(self):
        if not self.args.user:
            return
        quoted = self.args.password.replace("'", "''")
        self.psql('CREATE ROLE "%s" LOGIN PASSWORD \'%s\'' % (self.args.user, quoted))
        self.psql('CREATE DATABASE "%s" OWNER "%s"' % (self.args.db, self.args.user))

    def stop(self):
        self.pg_ctl("stop", "-m", "immediate")

    def remove(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


def answer(server, line):
    words = line.split()
    if not words:
        return "OK"
    if words[0] == "kill":
        server.stop()
    elif words[0] == "start":
        server.start()
    elif words[0] == "restart":
        done = server.pg_ctl("restart", "-m", "fast", "-o", "-p %d" % server.port)
        if done.returncode != 0:
            return "ERROR " + server.tail().replace("\n", " ")[-300:]
    elif words[0] in ("stop-backend", "cont-backend") and len(words) == 2:
        os.kill(int(words[1]), signal.SIGSTOP if words[0] == "stop-backend" else signal.SIGCONT)
    else:
        return "ERROR unknown command " + words[0]
    return "OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--db", default="notices")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()

    server = Server(args)
    # A test stopped from outside still takes the server with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        server.init()
        server.start()
        server.create_role()
        print("PORT %d" % server.port, flush=True)
        print("DIR %s" % server.dir, flush=True)
        for line in sys.stdin:
            try:
                reply = answer(server, line)
            except Exception as e:  # the test reads the reason
                reply = "ERROR " + str(e).replace("\n", " ")
            print(reply, flush=True)
    except Exception as e:
        print("ERROR " + str(e).replace("\n", " "), file=sys.stderr, flush=True)
    finally:
        server.remove()


if __name__ == "__main__":
    main()
