#!/usr/bin/env python3
"""A file host for the download end-to-end test: serves the files of a folder
with ETag, honours Range only with a matching If-Range, paces its bodies while
a file named "slow" exists in the folder, and logs every request with its
Range and If-Range headers, one line each, to log.txt in the folder.

    resumable_host.py FOLDER PORT
"""
import hashlib
import http.server
import os
import sys
import time

root, port = sys.argv[1], int(sys.argv[2])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self):
        with open(os.path.join(root, "log.txt"), "a") as log:
            log.write("%s %s Range=%s If-Range=%s\n" % (self.command, self.path,
                      self.headers.get("Range", ""), self.headers.get("If-Range", "")))

    def answer(self, body):
        self.log_request_line()
        path = os.path.join(root, os.path.basename(self.path))
        if not os.path.isfile(path) or path.endswith(".txt"):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        etag = '"%s"' % hashlib.sha1(("%s-%d-%d" % (path, size, os.stat(path).st_mtime_ns)).encode()).hexdigest()[:16]
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and self.headers.get("If-Range") == etag:
            start = int(rng[6:].split("-")[0])
        self.send_response(206 if start else 200)
        self.send_header("ETag", etag)
        self.send_header("Content-Length", str(size - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        if not body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            while True:
                block = f.read(64 * 1024)
                if not block:
                    break
                try:
                    self.wfile.write(block)
                except (BrokenPipeError, ConnectionResetError):
                    return
                if os.path.exists(os.path.join(root, "slow")):
                    time.sleep(0.05)  # about 1.3 MB/s

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
