#!/bin/sh
# One measured start of the application: launches it in its own session and returns once its
# page has received the first answer to `stav` (the benchmark server reports it on the FIFO).
# Usage: until_stav.sh APP FIFO
app=$1 fifo=$2
setsid "$app" >/dev/null 2>&1 &
pid=$!
timeout 60 sh -c 'read -r _ < "$0"' "$fifo" || echo "no stav answer within 60 s" >&2
kill -TERM "-$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
