#!/usr/bin/env python3
"""A timestamp authority on 127.0.0.1 for the tests: each POSTed RFC 3161
request goes through `openssl ts -reply` with the test's own TSA key and
certificate. Prints its port, then serves until killed. The path picks the
answer: /tsa a true one, /garbage bytes that are no reply, /other-digest a
true reply to another digest, /other-nonce a true reply to the same digest
under another nonce, /error HTTP 500, /silent nothing at all (it holds the
connection open and never answers).

usage: local_tsa.py <folder with tsa.cnf, tsa.key, tsa.crt, ca.crt>
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

FOLDER = sys.argv[1]


def reply_to(query: bytes) -> bytes:
    with tempfile.TemporaryDirectory() as work:
        q = os.path.join(work, "q.tsq")
        r = os.path.join(work, "r.tsr")
        with open(q, "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(FOLDER, "tsa.cnf"), "-queryfile", q,
                        "-inkey", os.path.join(FOLDER, "tsa.key"), "-signer", os.path.join(FOLDER, "tsa.crt"),
                        "-chain", os.path.join(FOLDER, "ca.crt"), "-out", r], check=True, capture_output=True)
        with open(r, "rb") as f:
            return f.read()


def query_for(digest_hex: str, nonce: bool = True) -> bytes:
    args = ["openssl", "ts", "-query", "-digest", digest_hex, "-sha256", "-cert"]
    if not nonce:
        args.append("-no_nonce")
    return subprocess.run(args, check=True, capture_output=True).stdout


def imprint_of(query: bytes) -> str:
    text = subprocess.run(["openssl", "ts", "-query", "-in", "/dev/stdin", "-text"], input=query, check=True,
                          capture_output=True).stdout.decode()
    lines = text.split("Message data:")[1].split("Policy OID")[0]
    hexes = []
    for line in lines.splitlines():
        if " - " in line:
            hexes.append(line.split(" - ", 1)[1][:47])
    return "".join(hexes).replace(" ", "").replace("-", "")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/silent":
            threading.Event().wait(120)
            return
        if self.path == "/error":
            self.send_response(500)
            self.end_headers()
            return
        if self.path == "/garbage":
            body = b"this is no time-stamp reply"
        elif self.path == "/other-digest":
            body = reply_to(query_for("00" * 32))
        elif self.path == "/other-nonce":
            body = reply_to(query_for(imprint_of(query)))
        else:
            body = reply_to(query)
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def end_with_the_test():
    # The test holds this process's input open for as long as it runs: however
    # it ends, the server ends with it.
    sys.stdin.buffer.read()
    os._exit(0)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=end_with_the_test, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
