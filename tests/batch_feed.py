#!/usr/bin/python3
"""A batch's child fed its shares of drawings, driven as the batch drives it.

    batch_feed.py XPHOST SOURCE WORK

runs `XPHOST run SESSION --drawing-feed DIR` with one end of a socket pair
as its descriptor 3 and plays the batch: waits for each ask, gives a share
(its length in bytes on a line, then the list of its drawings) or closes
the socket.  Per row: the shares given, the exit code, what the child
wrote.  A share that is cut short, of a length that is not a number or
with a summary outside DIR is refused, with nothing written.
"""
import os
import shutil
import socket
import subprocess
import sys


def listed(drawings):
    """The list of a share, as the batch formats it (batch.cpp)."""
    text = "xphost-list 1\n"
    for d in drawings:
        text += "".join(f + "\n" for f in (d["in"], d["out"], "", d["summary"], ""))
    return text


def share(drawings):
    text = listed(drawings)
    return f"{len(text.encode())}\n{text}".encode()


def run(xphost, session, folder, pieces):
    """Feeds the pieces, one an ask; returns the exit code, the asks seen
    and the child's standard error."""
    parent, child = socket.socketpair()
    proc = subprocess.Popen([xphost, "run", session, "--drawing-feed", folder, "--timeout", "30"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            close_fds=False, preexec_fn=lambda: os.dup2(child.fileno(), 3))
    child.close()
    parent.settimeout(30)
    asks = 0
    for piece in pieces:
        if parent.recv(1) != b"?":
            break
        asks += 1
        parent.sendall(piece)
    # No more: the asks still to come, to the child's end.
    parent.shutdown(socket.SHUT_WR)
    while parent.recv(1) == b"?":
        asks += 1
    parent.close()
    err = proc.stderr.read().decode()
    return proc.wait(timeout=30), asks, err


def main():
    xphost, source, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "messages")
    os.makedirs(folder)
    session = os.path.join(work, "fix.xps")
    with open(session, "w") as f:
        f.write("C2LW\n1\n0.5\nADDLAYER\nFURNITURE\n")
    plan = os.path.join(source, "examples", "floorplan.json")
    out = os.path.join(work, "out")

    def drawing(name, summary=None):
        return {"in": plan, "out": os.path.join(out, name), "summary": summary or os.path.join(folder, name + ".summary")}

    good = share([drawing("a.json"), drawing("b.json")])
    cut = share([drawing("a.json")])
    rows = [
        # what, pieces, exit code, asks, outputs written, message
        ("two shares, then no more", [good, share([drawing("c.json")])], 0, 3, ["a.json", "b.json", "c.json"], ""),
        ("no share at all", [], 0, 1, [], ""),
        ("a share cut short", [cut[:-10]], 2, 1, [], "not a share of drawings"),
        ("a length that is not a number", [b"x12\n" + cut.split(b"\n", 1)[1]], 2, 1, [], "not a share of drawings"),
        ("a summary outside the folder", [share([drawing("a.json", os.path.join(work, "a.summary"))])], 2, 1, [],
         "not a share of drawings"),
        # (its message goes where the last drawing's transcript went)
        ("a good share, then a bad one", [good, b"2\nxx"], 2, 2, ["a.json", "b.json"], ""),
    ]
    failures = []
    for what, pieces, code, asks, written, message in rows:
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        got, seen, err = run(xphost, session, folder, pieces)
        files = sorted(os.listdir(out))
        if (got, seen, files) != (code, asks, written) or message not in err:
            failures.append(f"{what}: expected exit {code}, {asks} asks, {written}, /{message}/; "
                            f"got exit {got}, {seen} asks, {files}, stderr {err!r}")
    for f in failures:
        print("FAILED:", f)
    if failures:
        sys.exit(1)
    print(f"{len(rows)} rows passed")


if __name__ == "__main__":
    main()
