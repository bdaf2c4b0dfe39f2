#!/usr/bin/env python3
"""A stand-in for the forecast source on loopback: answers a "compact" forecast of the next hours,
with Expires and Last-Modified, 304 to a matching If-Modified-Since, and, while the file named by
its second argument exists, 500; or, when the file says "hold", nothing ever; or, when it says
"trickle", a body one byte at a time that never ends. Each request is logged as a JSON line to the first argument. Prints
its port first."""
import datetime
import email.utils
import http.server
import json
import os
import sys
import threading
import urllib.parse

log_path, failing_path = sys.argv[1], sys.argv[2]
fresh_seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 3600
last_modified = email.utils.formatdate(usegmt=True)


class Forecast(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "user_agent": self.headers.get("User-Agent", ""),
                                  "if_modified_since": self.headers.get("If-Modified-Since", ""),
                                  "lat": query.get("lat", [""])[0], "lon": query.get("lon", [""])[0]}) + "\n")
        if os.path.exists(failing_path):
            with open(failing_path) as flag:
                mode = flag.read().strip()
            if mode == "hold":
                threading.Event().wait()
            if mode == "trickle":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    threading.Event().wait(0.2)
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        expires = email.utils.formatdate(datetime.datetime.now(datetime.timezone.utc).timestamp() + fresh_seconds, usegmt=True)
        if self.headers.get("If-Modified-Since") == last_modified:
            self.send_response(304)
            self.send_header("Expires", expires)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        hour = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
        series = []
        for index in range(6):
            time = hour + datetime.timedelta(hours=index)
            series.append({"time": time.strftime("%Y-%m-%dT%H:%M:%SZ"),
                           "data": {"instant": {"details": {"air_temperature": 20.0 + index}},
                                    "next_1_hours": {"summary": {"symbol_code": "rain" if index % 2 else "clearsky_day"}}}})
        body = json.dumps({"type": "Feature", "properties": {"timeseries": series}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Expires", expires)
        self.send_header("Last-Modified", last_modified)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Forecast)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
