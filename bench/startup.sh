#!/bin/sh
# Start-up, bridge round trip and memory of the application, against a bare GTK window with a
# WebKitGTK webview. Runs under tools/test-env (Xvfb, private keyring and HOME) by itself.
# Usage: bench/startup.sh [RUNS]
# Builds build-bench/: the application with its page taken from a development server on
# 127.0.0.1:$VELMOR_BENCH_PORT (the benchmark page of bench_server.py), and bare_webview.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${VELMOR_BENCH_INSIDE:-}" ]; then
  export VELMOR_BENCH_INSIDE=1
  exec tools/test-env "$0" "$@"
fi
runs=${1:-20}
port=${VELMOR_BENCH_PORT:-5187}
build=${VELMOR_BENCH_BUILD:-build-bench}

echo "== building $build (page from http://127.0.0.1:$port/)"
cmake -S . -B "$build" -G Ninja -DVELMOR_EMBED_PAGE=OFF -DVELMOR_TESTS=OFF \
  -DVELMOR_DEV_URL="http://127.0.0.1:$port/" >/dev/null
cmake --build "$build" -j2 --target velmor-zuvevor
# shellcheck disable=SC2046
cc -O2 -o "$build/bare_webview" bench/bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
app=$PWD/$build/velmor-zuvevor
bare=$PWD/$build/bare_webview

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
fifo=$work/fifo
mkfifo "$fifo"
export VODIVIR_IDUD_OVO="$work/data"

start_server() {  # MODE
  stop_server
  python3 bench/bench_server.py --port "$port" --mode "$1" --fifo "$fifo" --lifetime 1800 &
  server=$!
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; do
    sleep 0.1
  done
}

tree() {  # PID: the process and all its descendants
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
pss_kib() {  # PID: proportional set size of the whole process tree
  total=0
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
stop_tree() { kill -TERM "-$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

echo "== cold start: process start to the first answered stav / to the bare page loaded ($runs runs)"
start_server start
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/start.json" \
  -n velmor-zuvevor "bench/until_stav.sh $app $fifo" -n bare_webview "$bare"
python3 - "$work/start.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
app, bare = r["velmor-zuvevor"], r["bare_webview"]
print(f"start-up: app {app['mean']*1000:.0f} ms ± {app['stddev']*1000:.0f}, "
      f"bare {bare['mean']*1000:.0f} ms ± {bare['stddev']*1000:.0f}, ratio {app['mean']/bare['mean']:.2f}")
PY

echo "== bridge round trip of stav (sequential calls, after 200 warm-up calls)"
start_server kolo
setsid "$app" >/dev/null 2>&1 &
pid=$!
line=$(timeout 120 sh -c 'read -r l < "$0"; echo "$l"' "$fifo" || true)
stop_tree "$pid"
echo "round trip: ${line:-no answer}"

echo "== memory (PSS summed over the process tree, 2 s after the page is ready)"
start_server start
setsid "$app" >/dev/null 2>&1 &
pid=$!
timeout 60 sh -c 'read -r _ < "$0"' "$fifo" || true
sleep 2
app_pss=$(pss_kib "$pid")
app_n=$(tree "$pid" | wc -l)
stop_tree "$pid"
setsid "$bare" --stay >"$work/bare.out" 2>/dev/null &
pid=$!
i=0
until grep -q loaded "$work/bare.out" 2>/dev/null || [ $i -ge 600 ]; do sleep 0.1; i=$((i + 1)); done
sleep 2
bare_pss=$(pss_kib "$pid")
bare_n=$(tree "$pid" | wc -l)
stop_tree "$pid"
echo "memory: app $((app_pss / 1024)) MiB in $app_n processes, bare $((bare_pss / 1024)) MiB in $bare_n processes"
