#!/usr/bin/env python3
"""The bundle test's HTTPS server: serves a folder on 127.0.0.1 over TLS.

    https_server.py ROOT CERT KEY PORT_FILE

Listens on a port the system picks and writes its number to PORT_FILE once it
takes connections; logs one line per request to standard error.
"""
import functools
import http.server
import os
import ssl
import sys


def main():
    root, cert, key, port_file = sys.argv[1:5]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
