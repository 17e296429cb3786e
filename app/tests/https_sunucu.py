#!/usr/bin/env python3
"""A small HTTPS server for the tests of the update check, the update job
and the announcement feed. Serves the files of a folder on 127.0.0.1 at a
free port and prints "PORT <n>" once it listens. Beside a file, a companion
changes how it is served:
  NAME.yonlendir  a 302 redirect to the address it holds
  NAME.durum      that status code instead of the file
  NAME.yavas      waits that many seconds before the body
Every request is appended to the log file as "<path> <user agent>".

Usage: https_sunucu.py ROOT CERT KEY LOG"""
import http.server
import ssl
import sys
import threading
import time
import os

ROOT, CERT, KEY, LOG = sys.argv[1:5]
LOG_LOCK = threading.Lock()


def companion(path, ext):
    try:
        with open(path + ext, encoding='utf-8') as f:
            return f.read().strip()
    except OSError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(LOG, 'a', encoding='utf-8') as log:
            log.write('%s %s\n' % (self.path, self.headers.get('User-Agent', '')))
        local = os.path.normpath(os.path.join(ROOT, self.path.split('?')[0].lstrip('/')))
        if not local.startswith(os.path.abspath(ROOT)):
            return self.reply(404, b'')
        target = companion(local, '.yonlendir')
        if target is not None:
            self.send_response(302)
            self.send_header('Location', target)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        status = companion(local, '.durum')
        if status is not None:
            return self.reply(int(status), b'hata\n')
        try:
            with open(local, 'rb') as f:
                body = f.read()
        except OSError:
            return self.reply(404, b'yok\n')
        delay = companion(local, '.yavas')
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if delay is not None:
            self.wfile.flush()
            time.sleep(float(delay))
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def reply(self, code, body):
        self.send_response(code)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    ROOT_ABS = os.path.abspath(ROOT)
    globals()['ROOT'] = ROOT_ABS
    server = Server(('127.0.0.1', 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
