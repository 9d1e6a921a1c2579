#!/usr/bin/env bash
# Requests per second of the dev service on loopback: vaultUnlock of a 1,000-record vault and
# vaultCreateItem. Usage: bench/devservice/run.sh [DURATION_SECONDS] (build first: scripts/build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${DEVSERVICE:-$root/build/bin/devservice}
duration=${1:-10}
threads=2
connections=8

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$bin" --listen 127.0.0.1:0 --db "$work/bench.db" --test-mode >"$work/out" 2>"$work/err" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.1; done
base=$(head -1 "$work/out" | sed 's/^listening on //')

field() { node -e "process.stdout.write(JSON.parse(process.argv[1])[process.argv[2]])" "$1" "$2"; }
echo "seeding 1000 records at $base"
unlock_account=$(node "$here/seed.mjs" "$base" unlock@bench.example 1000)
create_account=$(node "$here/seed.mjs" "$base" create@bench.example 0)

run() {  # name method path token body
  local out
  out=$(METHOD=$2 URL_PATH=$3 TOKEN=$4 BODY=$5 wrk -t$threads -c$connections -d"${duration}s" \
        -s "$here/request.lua" "$base")
  printf '%-36s %10s requests/s  (%s, latency avg %s)\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/non-200/ {print $1" "$2" "$3}' <<<"$out")" \
    "$(awk '/Latency/ {print $2; exit}' <<<"$out")"
}

mak=$(field "$unlock_account" masterAuthKey)
run "vaultUnlock (1,000 records)" POST /api/vault/unlock "$(field "$unlock_account" token)" \
  "{\"masterAuthKey\":\"$mak\"}"
mak=$(field "$create_account" masterAuthKey)
iv=$(head -c 12 /dev/urandom | base64)
ct=$(head -c 300 /dev/urandom | base64 -w0)
run "vaultCreateItem (300-byte record)" POST /api/vault/items "$(field "$create_account" token)" \
  "{\"iv\":\"$iv\",\"ct\":\"$ct\",\"masterAuthKey\":\"$mak\"}"
echo "wrk: $threads threads, $connections connections, ${duration}s each, $(nproc) cores"
