#!/usr/bin/env bash
# Page server against nginx on loopback, measured with wrk: both serve the
# same folder with the same number of worker threads; 1 KiB and 100 KiB files
# over keep-alive connections. Prints both servers' figures side by side and
# the ratio of requests per second (page server / nginx).
#
# Usage: bench/page_server.sh [build-dir]
# Environment: THREADS (server threads, default: processor count),
#   WRK_THREADS (default 1), CONNECTIONS (default 64), DURATION (seconds per
#   run, default 10), ROUNDS (runs per server and file, best kept, default 2).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
threads=${THREADS:-$(nproc)}
wrk_threads=${WRK_THREADS:-1}
connections=${CONNECTIONS:-64}
duration=${DURATION:-10}
rounds=${ROUNDS:-2}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

if [ ! -d "$build" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target page_server_bench_serve -j2 >/dev/null
serve=$(find "$build" -type f -name page_server_bench_serve -perm -u+x | head -n 1)
[ -n "$serve" ] || { echo "page_server_bench_serve was not built" >&2; exit 1; }

work=$(mktemp -d /tmp/page_server_bench.XXXXXX)
serve_pid=""
nginx_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# nginx workers drop to an unprivileged user when started as root.
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx/tmp"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
head -c 102400 /dev/urandom >"$work/www/100k.bin"
chmod 644 "$work/www/"*

# First free TCP port from $1 on loopback (nothing listening on it).
free_port() {
  local port=$1
  while ss -Hltn "sport = :$port" | grep -q .; do port=$((port + 1)); done
  echo "$port"
}

wait_port() {
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin"; then return 0; fi
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  return 1
}

ours_port=$(free_port 18080)
nginx_port=$(free_port $((ours_port + 1)))

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 10s;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF

"$serve" "$work/www" "$ours_port" "$threads" 2>"$work/serve.log" &
serve_pid=$!
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/error.log" &
nginx_pid=$!
wait_port "$ours_port"
wait_port "$nginx_port"

# One wrk run; prints "requests_per_second average_latency p50 p99 errors".
measure() {
  local url=$1 out
  out=$(wrk -t "$wrk_threads" -c "$connections" -d "${duration}s" --latency "$url")
  awk '
    function us(v) {
      if (v ~ /us$/) return v + 0;
      if (v ~ /ms$/) return (v + 0) * 1000;
      if (v ~ /s$/) return (v + 0) * 1000000;
      return v + 0;
    }
    /^ +Latency +[0-9]/ { avg = us($2) }
    /^ +50%/ { p50 = us($2) }
    /^ +99%/ { p99 = us($2) }
    /^Requests\/sec:/ { rps = $2 }
    /Non-2xx|Socket errors/ { errors = errors $0 ";" }
    END { printf "%s %.1f %.1f %.1f %s\n", rps, avg, p50, p99, (errors == "" ? "-" : errors) }
  ' <<<"$out"
}

# Best of $rounds runs (by requests per second), after a short warm-up.
best() {
  local url=$1 best_line="" line
  wrk -t "$wrk_threads" -c "$connections" -d 1s "$url" >/dev/null
  for _ in $(seq 1 "$rounds"); do
    line=$(measure "$url")
    if [ -z "$best_line" ] || awk -v a="${line%% *}" -v b="${best_line%% *}" 'BEGIN { exit !(a > b) }'; then
      best_line=$line
    fi
  done
  echo "$best_line"
}

echo "loopback, $threads server threads, wrk -t$wrk_threads -c$connections, ${duration}s x $rounds rounds (best kept), keep-alive"
printf '%-8s | %-34s | %-34s | %s\n' "file" "page server  req/s  avg/p50/p99 us" "nginx  req/s  avg/p50/p99 us" "ratio"
for file in 1k.bin 100k.bin; do
  read -r o_rps o_avg o_p50 o_p99 o_err <<<"$(best "http://127.0.0.1:$ours_port/$file")"
  read -r n_rps n_avg n_p50 n_p99 n_err <<<"$(best "http://127.0.0.1:$nginx_port/$file")"
  ratio=$(awk -v a="$o_rps" -v b="$n_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-8s | %10s %7s/%s/%s | %10s %7s/%s/%s | %s\n' "$file" \
    "$o_rps" "$o_avg" "$o_p50" "$o_p99" "$n_rps" "$n_avg" "$n_p50" "$n_p99" "$ratio"
  [ "$o_err" = "-" ] || echo "  page server errors: $o_err"
  [ "$n_err" = "-" ] || echo "  nginx errors: $n_err"
done
