#!/bin/sh
# Start-up, memory and bridge round trip of the application with its real embedded page, against
# a bare GTK window with a WebKitGTK webview showing a static page with the same header and a tiny
# script; then the cost of an HTTPS call with a fresh client. Runs under tools/test-env (Xvfb,
# private keyring and HOME) by itself.
# Usage: bench/startup.sh [RUNS]        (RUNS alternating pairs, default 7)
# Settings: VELMOR_BENCH_BUILD (default build-bench), VELMOR_BENCH_PORT (default 5187),
# VELMOR_BENCH_DETAIL=1 (smaps_rollup of every process of one extra run of each program),
# VELMOR_BENCH_BEFORE=PATH (another build of the application, shown in a third column).
set -eu
cd "$(dirname "$0")/.."
if [ -z "${VELMOR_BENCH_INSIDE:-}" ]; then
  export VELMOR_BENCH_INSIDE=1
  exec tools/test-env "$0" "$@"
fi
runs=${1:-7}
port=${VELMOR_BENCH_PORT:-5187}
build=${VELMOR_BENCH_BUILD:-build-bench}
dev=$build-dev

launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
echo "== building $build (the application as shipped) and $dev (page from 127.0.0.1:$port)"
cmake -S . -B "$build" -G Ninja $launcher >/dev/null
cmake --build "$build" -j2 --target velmor-zuvevor klient_bench >/dev/null
cmake -S . -B "$dev" -G Ninja $launcher -DVELMOR_EMBED_PAGE=OFF -DVELMOR_TESTS=OFF \
  -DVELMOR_DEV_URL="http://127.0.0.1:$port/" >/dev/null
cmake --build "$dev" -j2 --target velmor-zuvevor >/dev/null
# shellcheck disable=SC2046
cc -O2 -o "$build/bare_webview" bench/bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -o "$build/first_frame" bench/first_frame.c -lX11 -lXext
app=$PWD/$build/velmor-zuvevor
bare=$PWD/$build/bare_webview
watch=$PWD/$build/first_frame
# Another build of the application to compare with, in the same rounds (e.g. before a change).
before=${VELMOR_BENCH_BEFORE:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-bench-XXXXXX")
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT INT TERM
export VODIVIR_IDUD_OVO="$work/data"

echo "== start-up and memory: $runs rounds, each program watched on screen"
# One round first to warm the file cache; it is not counted. The order rotates every round.
run_one() {  # NAME
  case $1 in
    app) "$watch" -- "$app" ;;
    bare) "$watch" -- "$bare" --stay ;;
    before) "$watch" -- "$before" ;;
  esac
}
names="app bare"
[ -n "$before" ] && names="app bare before"
for n in $names; do run_one "$n" >/dev/null; : >"$work/$n"; done
i=0
while [ $i -lt "$runs" ]; do
  for n in $names; do run_one "$n" >>"$work/$n"; done
  names="${names#* } ${names%% *}"
  i=$((i + 1))
done
if [ -n "${VELMOR_BENCH_DETAIL:-}" ]; then
  echo "-- application, per process"; "$watch" --detail -- "$app"
  echo "-- bare page, per process"; "$watch" --detail -- "$bare" --stay
fi

echo "== bridge round trip of stav (sequential calls after 200 warm-up calls, page from $dev)"
fifo=$work/fifo
mkfifo "$fifo"
python3 bench/bench_server.py --port "$port" --mode kolo --fifo "$fifo" --lifetime 600 &
server=$!
until python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; do
  sleep 0.1
done
setsid "$PWD/$dev/velmor-zuvevor" >/dev/null 2>&1 &
pid=$!
timeout 120 sh -c 'read -r l < "$0"; echo "$l"' "$fifo" >"$work/kolo" || true
kill -TERM "-$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
stop_server

echo "== HTTPS call with a fresh client (loopback TLS 1.3)"
"$build/bench/klient_bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/klient.json" >/dev/null 2>&1 || true

python3 - "$work" <<'PY'
import json, os, statistics, sys
w = sys.argv[1]
def rows(name):
    out = []
    for line in open(os.path.join(w, name)):
        p = line.split()
        if len(p) == 4:
            out.append([float(p[0]), float(p[1]), int(p[2]), int(p[3])])
    return out
a, b = rows("app"), rows("bare")
c = rows("before") if os.path.exists(os.path.join(w, "before")) else None
def med(r, k):
    v = [x[k] for x in r if x[k] >= 0]
    return statistics.median(v) if v else float("nan")
head = f"{'figure':44} {'app':>10} {'bare':>10} {'app/bare':>9}"
if c is not None:
    head += f" {'before':>10} {'before/bare':>11}"
print(head)
for label, k in (("exec -> header mark drawn (ms, median)", 0),
                 ("exec -> first stav shown / script block (ms)", 1)):
    x, y = med(a, k), med(b, k)
    line = f"{label:44} {x:10.0f} {y:10.0f} {x / y:9.2f}"
    if c is not None:
        z = med(c, k)
        line += f" {z:10.0f} {z / y:11.2f}"
    print(line)
x, y = med(a, 2) / 1024, med(b, 2) / 1024
line = f"{'PSS of the process tree (MiB, median)':44} {x:10.1f} {y:10.1f} {x - y:+9.1f}"
if c is not None:
    z = med(c, 2) / 1024
    line += f" {z:10.1f} {z - y:+11.1f}"
print(line)
print(f"{'processes':44} {med(a, 3):10.0f} {med(b, 3):10.0f}")
missing = sum(1 for r in a + b + (c or []) if min(r) < 0)
if missing:
    print(f"({missing} runs missed a figure; left out of its median)")
kolo = open(os.path.join(w, "kolo")).read().strip()
q = dict(x.split("=", 1) for x in kolo.split("&") if "=" in x)
print(f"bridge round trip of stav: {q.get('round_trip_us', '?')} us (mean of {q.get('calls', '?')} calls)")
try:
    res = json.load(open(os.path.join(w, "klient.json")))["benchmarks"]
    m = {r["run_name"].split("/")[0]: r["real_time"] for r in res
         if r.get("aggregate_name") == "median"}
    raw = m["BM_HolyHandshakeTls13"]
    for name, label in (("BM_PrvaPoziadavka", "first call of a fresh client"),
                        ("BM_DruhaPoziadavka", "later call to the same instance"),
                        ("BM_HolyHandshakeTls13", "raw TLS 1.3 handshake")):
        if name in m:
            print(f"HTTPS {label:34} {m[name]:7.2f} ms  x{m[name] / raw:.2f} of a raw handshake")
except (OSError, ValueError, KeyError, TypeError, ZeroDivisionError):
    print("HTTPS figures: klient_bench gave no results")
PY
