"""An HTTPS server on 127.0.0.1 for the release-notes download tests.

Usage: news_https_server.py CERT KEY. Prints the port on one line, then serves
until stopped. The first path segment chooses the answer:
  /status404/..., /status500/...  that status, with a short body
  /windows/...                    a valid document for another platform
  /big/...                        200 with a valid document padded to 2 MiB
"""

import http.server
import json
import ssl
import sys


def document(platform, padding=""):
    text = {"titulo": "Do Python", "itens": [{"texto": "item"}]}
    return json.dumps({
        "plataforma": platform,
        "padding": padding,
        "versoes": [{"versao": "1.4", "pt": text, "en": text}],
    }).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        first = self.path.strip("/").split("/")[0]
        if first.startswith("status"):
            self.answer(int(first[len("status"):]), b"no")
        elif first == "windows":
            self.answer(200, document("windows"))
        elif first == "big":
            self.answer(200, document("linux", "x" * (2 * 1024 * 1024)))
        else:
            self.answer(200, document("linux"))

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the client gave up, as it should for a body over its limit

    def log_message(self, *args):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
