#!/usr/bin/python3
"""Loopback FTP server for the tests (pyftpdlib).

Binds 127.0.0.1 only, for the control port and for passive data ports. Prints
"PORT <n>" on stdout once it accepts connections and exits as soon as its stdin
closes, so a test that dies never leaves it running.

`LIST *.*` and `NLST *.*`: pyftpdlib answers a wildcard argument with 550; many
servers expand it, so the handler below matches the last path component with
shell wildcards (case-sensitive) against the folder's entries.

--silent: instead of FTP, a socket that accepts connections and never greets.
--stall-on CMD: a server that logs in and then never answers CMD (logged as "STALL CMD").
--greet-after SECONDS: a server that greets only after this long.
--mute-after CMD: a server that answers CMD and sends its data, then never says the transfer
is complete nor answers anything else (logged as "MUTE CMD").
"""

import argparse
import fnmatch
import os
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

WILDCARDS = set("*?[")


def exit_when_stdin_closes():
    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


class CommandLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", errors="replace") if path else None
        self._lock = threading.Lock()

    def write(self, text):
        if not self._file:
            return
        with self._lock:
            self._file.write(text + "\n")
            self._file.flush()


class TestDTPHandler(ThrottledDTPHandler):
    # Set per server from the command line.
    drop_after = -1

    def _retr(self):
        # cmd is set only after the first chunk went out; file_obj is there before.
        return self.file_obj is not None and not self.receive

    def send(self, data):
        if self._retr() and self.drop_after >= 0:
            left = self.drop_after - self.tot_bytes_sent
            if left <= 0:
                self._drop()
                return 0
            data = data[:left]
        sent = super().send(data)  # counts tot_bytes_sent
        if self._retr() and 0 <= self.drop_after <= self.tot_bytes_sent:
            self._drop()
        return sent

    def _drop(self):
        # Abrupt close: no 226, the client sees a short transfer.
        self.cmd_channel.log_file.write("DROP %d" % self.tot_bytes_sent)
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close()


class TestFTPHandler(FTPHandler):
    log_file = CommandLog(None)
    dtp_handler = TestDTPHandler
    masquerade_address = None
    auth_failed_timeout = 0.5  # keeps login-failure tests quick
    permit_foreign_addresses = False
    use_sendfile = False

    greet_after = 0.0

    def on_connect(self):
        self.log_file.write("CONNECT")

    def handle(self):
        if self.greet_after > 0:
            self.ioloop.call_later(self.greet_after, super().handle, _errback=self.handle_error)
        else:
            super().handle()

    stall_on = ""
    mute_after = ""
    _muting = False  # CMD received: its completion reply is the first one left unsent
    _muted = False

    def pre_process_command(self, line, cmd, arg):
        if cmd == "PASS":
            self.log_file.write("PASS ******")
        else:
            self.log_file.write(line)
        if self._muted:
            return None
        if cmd == self.stall_on:
            self.log_file.write("STALL " + cmd)
            return None  # no reply, ever
        if cmd == self.mute_after:
            self._muting = True
        return super().pre_process_command(line, cmd, arg)

    def respond(self, resp, *args, **kwargs):
        if self._muting and resp.startswith("226"):
            self._muted = True
            self.log_file.write("MUTE " + self.mute_after)
        if self._muted:
            return None
        return super().respond(resp, *args, **kwargs)

    def _wildcard_names(self, path):
        folder, pattern = os.path.split(path)
        if not WILDCARDS.intersection(pattern) or self.fs.lexists(path):
            return None
        if not self.fs.isdir(folder):
            raise OSError(2, "No such file or directory")
        names = self.run_as_current_user(self.fs.listdir, folder)
        return folder, sorted(n for n in names if fnmatch.fnmatchcase(n, pattern))

    def ftp_LIST(self, path):
        try:
            found = self._wildcard_names(path)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        if found is None:
            return super().ftp_LIST(path)
        folder, names = found
        lines = list(self.fs.format_list(folder, names))
        self.push_dtp_data(b"".join(lines), cmd="LIST")
        return path

    def ftp_NLST(self, path):
        try:
            found = self._wildcard_names(path)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        if found is None:
            return super().ftp_NLST(path)
        _, names = found
        data = "".join(n + "\r\n" for n in names).encode("utf8", self.unicode_errors)
        self.push_dtp_data(data, cmd="NLST")
        return path


def run_silent(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # kept open, never written to
        CommandLog(args.log).write("CONNECT")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--drop-after", type=int, default=-1)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--log", default="")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--stall-on", default="")
    parser.add_argument("--mute-after", default="")
    parser.add_argument("--greet-after", type=float, default=0.0)
    args = parser.parse_args()

    exit_when_stdin_closes()
    if args.silent:
        run_silent(args)
        return

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        authorizer.add_anonymous(args.root)

    TestFTPHandler.authorizer = authorizer
    TestFTPHandler.log_file = CommandLog(args.log)
    TestFTPHandler.banner = "test server ready"
    TestFTPHandler.stall_on = args.stall_on.upper()
    TestFTPHandler.mute_after = args.mute_after.upper()
    TestFTPHandler.greet_after = args.greet_after
    TestDTPHandler.drop_after = args.drop_after
    TestDTPHandler.write_limit = max(args.throttle, 0)

    server = FTPServer(("127.0.0.1", 0), TestFTPHandler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
