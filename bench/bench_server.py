#!/usr/bin/env python3
"""Serves the benchmark page on 127.0.0.1 to an application built with it as its development page.

The page asks the bridge for `stav`. In the mode "start" it reports the first answer at once; in
the mode "kolo" it times many sequential `stav` round trips first. A report is a request to /done;
its query is written as one line to the FIFO, where the measuring script waits for it.
The server ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import threading

PAGE = """<!doctype html><meta charset=utf-8><title>bench</title><script>
const pending = new Map();
let next = 1;
window.__velmor = {
  odpoved(id, ok, value) { const p = pending.get(id); pending.delete(id); if (p) p(value); },
  udalost() {},
};
function invoke(cmd) {
  return new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({ id, cmd, args: {} }));
  });
}
(async () => {
  await invoke('stav');
  if ('MODE' === 'start') { fetch('/done?stav=1'); return; }
  for (let i = 0; i < 200; i++) await invoke('stav');
  const n = 2000;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await invoke('stav');
  const us = (performance.now() - t0) * 1000 / n;
  fetch('/done?round_trip_us=' + us.toFixed(1) + '&calls=' + n);
})();
</script>"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--mode", choices=["start", "kolo"], required=True)
    ap.add_argument("--fifo", required=True)
    ap.add_argument("--lifetime", type=float, default=900)
    args = ap.parse_args()
    page = PAGE.replace("MODE", args.mode).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/done"):
                self.send_response(204)
                self.end_headers()
                query = self.path.partition("?")[2]
                with open(args.fifo, "w") as f:
                    f.write(query + "\n")
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
