#!/usr/bin/env python3
"""A Wine prefix of its own on an Xvfb display of its own, for the package tests.

    wine_fixture.py up STATE_DIR     # new prefix in STATE_DIR/prefix; STATE_DIR/display
    wine_fixture.py down STATE_DIR   # ends that prefix's processes and that Xvfb

The prefix's wineserver runs from "up" to "down", so that no test's command starts a session
that outlives it. Only the processes of this prefix (wineserver -k with its WINEPREFIX) and the
Xvfb this script started (by its recorded process id) are ended: other Wine users on the machine
are left alone.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wine_env(state):
    """What a Wine command of this prefix runs with: no WINEPATH, so a program finds only the
    DLLs beside it; no Mono or Gecko prompts; no menu entries written to the host's desktop."""
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(state, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEPATH="")
    with open(os.path.join(state, "display")) as f:
        env["DISPLAY"] = ":" + f.read().strip()
    return env


def run(args, env, cwd=None, timeout=120):
    """A Wine command run to its end, with its output read from files, never from pipes: a
    Windows process that Wine starts on the command's behalf (a service, the desktop) inherits
    the command's descriptors and can hold a pipe open long after the command has ended.
    TimeoutExpired as subprocess.run raises it, the command ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, done.returncode, out.read(), err.read())


def serve(state):
    """Starts this prefix's wineserver for good, with its services, writing to the fixture's log:
    every later command joins that session instead of starting one that would outlive it."""
    env = wine_env(state)
    with open(os.path.join(state, "fixture.log"), "a") as log:
        subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=log, check=True, timeout=60)
        subprocess.run(["wineboot"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                       check=True, timeout=240)


def up(state):
    down(state)
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    log = open(os.path.join(state, "fixture.log"), "w")
    # Xvfb picks a free display and writes its number to the descriptor given. -noreset: a
    # server reset, when its last client leaves, would write that number again and fail.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1440x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    os.close(write_end)
    with open(os.path.join(state, "xvfb.pid"), "w") as f:
        f.write(str(xvfb.pid))
    # Read to the end of the line: Xvfb stops with a fatal error if any part of its write finds
    # the pipe closed.
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        display += chunk
    os.close(read_end)
    display = display.decode().strip()
    if not display:
        sys.exit("wine_fixture: Xvfb did not start")
    with open(os.path.join(state, "display"), "w") as f:
        f.write(display)
    env = wine_env(state)
    started = time.monotonic()
    # Output to a file, not to ctest's pipe: wineserver outlives this script and holds it.
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                   check=True, timeout=240)
    subprocess.run(["wineserver", "-w"], env=env, stdout=log, stderr=log, timeout=120)
    serve(state)
    if xvfb.poll() is not None:
        sys.exit(f"wine_fixture: Xvfb ended (exit {xvfb.returncode}); see {log.name}")
    print(f"wine_fixture: prefix booted in {time.monotonic() - started:.1f} s "
          f"on display :{display}")


def down(state):
    if not os.path.isdir(os.path.join(state, "prefix")) and not os.path.exists(
            os.path.join(state, "xvfb.pid")):
        return
    if os.path.isdir(os.path.join(state, "prefix")):
        env = dict(os.environ, WINEPREFIX=os.path.join(state, "prefix"))
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    try:
        with open(os.path.join(state, "xvfb.pid")) as f:
            pid = int(f.read())
        # Only while that process id is still our Xvfb, never a process that took it over.
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if b"Xvfb" in f.read().split(b"\0")[0]:
                os.kill(pid, signal.SIGTERM)
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass
    shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("up", "down"):
        sys.exit("usage: wine_fixture.py up|down STATE_DIR")
    (up if sys.argv[1] == "up" else down)(sys.argv[2])
