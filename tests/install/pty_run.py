#!/usr/bin/python3
"""Runs a command on a pseudo-terminal as a person at a terminal would: each time the output
shows PROMPT, types ANSWER and Enter. Prints everything the terminal showed (the echo of
what was typed included) and exits with the command's status.

usage: pty_run.py [--answer PROMPT=ANSWER]... -- command [args...]

The terminal shows what was typed only while the program leaves echo on, so the printed
transcript holds a password exactly when the program let it be echoed.
"""

import argparse
import os
import pty
import select
import sys

SAFETY_SECONDS = 120  # turns a hang into a failure; a normal run ends long before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    answers = [a.split("=", 1) for a in args.answer]

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    transcript = b""
    pending = b""  # output since the last answer
    while True:
        ready, _, _ = select.select([fd], [], [], SAFETY_SECONDS)
        if not ready:
            transcript += b"\n<pty_run: no output for a long time; stopping>\n"
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        transcript += chunk
        pending += chunk
        for prompt, answer in answers:
            if prompt.encode() in pending:
                pending = b""
                os.write(fd, answer.encode() + b"\r")
                break
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(transcript)
    sys.stdout.flush()
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
