#!/bin/sh
# Update benchmark: a 50 MB package from the stand-in update server on 127.0.0.1 (TLS 1.3),
# downloaded, verified, extracted and swapped in by the updater component, against
# `curl -o` + `minisign -Vm` + `tar -xzf` run in sequence on the same files; then the peak
# memory of one update. Not a test: prints figures only.
#
#   bench/aktualizacia.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-10}
build=${VELMOR_BENCH_BUILD:-build}
cmake --build "$build" --target aktualizacia_bench kalvano-dev >/dev/null
work=$(mktemp -d)
dev=""
trap '[ -z "$dev" ] || kill $dev 2>/dev/null; rm -rf "$work"' EXIT INT TERM

case $(uname -m) in x86_64) platform=linux-x86_64 ;; *) platform=linux-aarch64 ;; esac
app_id=$(sed -n 's/.*kAppId = "\(.*\)";/\1/p' src/lib/identita.hpp)
manifest() { printf '{"id_aplikacie":"%s","verzia":"%s","platforma":"%s"}' "$app_id" "$1" "$platform"; }

# The installed bundle (0.2.2) and the package of 0.2.3: random data does not compress, so the
# package is about 50 MB.
mkdir -p "$work/sablona/velmor-zuvevor/bin" "$work/novy/velmor-zuvevor/bin" "$work/novy/velmor-zuvevor/share" "$work/balicky"
printf '#!/bin/sh\necho 0.2.2\n' >"$work/sablona/velmor-zuvevor/bin/velmor-zuvevor"
manifest 0.2.2 >"$work/sablona/velmor-zuvevor/manifest.json"
printf '#!/bin/sh\necho 0.2.3\n' >"$work/novy/velmor-zuvevor/bin/velmor-zuvevor"
chmod 755 "$work/sablona/velmor-zuvevor/bin/velmor-zuvevor" "$work/novy/velmor-zuvevor/bin/velmor-zuvevor"
manifest 0.2.3 >"$work/novy/velmor-zuvevor/manifest.json"
head -c 50000000 /dev/urandom >"$work/novy/velmor-zuvevor/share/data"
pkg=$work/balicky/velmor-zuvevor-0.2.3-$platform.tar.gz
tar -C "$work/novy" -czf "$pkg" velmor-zuvevor
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$pkg" >/dev/null
printf '{"verzia":"0.2.3","subor":"%s"}' "$(basename "$pkg")" >"$work/balicky/stabilny.json"
echo "package: $(stat -c %s "$pkg") bytes"

"$build/tools/kalvano-dev/kalvano-dev" --port 0 --max-seconds 3600 --aktualizacie "$work/balicky" \
  --aktualizacie-port 0 --koren-pem "$work/koren.pem" >"$work/dev.log" 2>/dev/null &
dev=$!
while ! grep -q "Aktualizácie: " "$work/dev.log"; do sleep 0.1; done
base=$(sed -n 's/.*Aktualizácie: \(https:[^ ]*\).*/\1/p' "$work/dev.log")
feed=$base/latest.json
url=$base/balicky/$(basename "$pkg")
key=$(base64 -w0 "$work/k.pub")
reset="rm -rf $work/inst $work/cmp && mkdir -p $work/inst $work/cmp && cp -a $work/sablona/velmor-zuvevor $work/inst/"

hyperfine -w 1 -r "$runs" \
  -n "updater: check + download + verify + extract + swap" --prepare "$reset" \
  "$build/bench/aktualizacia_bench $feed $key $work/koren.pem $work/inst/velmor-zuvevor" \
  -n "curl -o + minisign -Vm + tar -xzf" --prepare "$reset" \
  "sh -c 'curl -sf --tlsv1.3 --cacert $work/koren.pem -o $work/cmp/p.tar.gz $url && minisign -Vm $work/cmp/p.tar.gz -x $pkg.minisig -p $work/k.pub -q && tar -xzf $work/cmp/p.tar.gz -C $work/cmp'"

sh -c "$reset"
echo "peak memory of one update:"
"$build/bench/aktualizacia_bench" "$feed" "$key" "$work/koren.pem" "$work/inst/velmor-zuvevor" --pamat
