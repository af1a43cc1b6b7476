#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load-tests demo_hello and, in the same run, nginx answering the same path with the same body,
# then reports requests/s and 99th-percentile latency of both and their ratios.
#   bench/served/wrk_vs_nginx.sh [path/to/demo_hello]
# Needs wrk and nginx: scripts/install-deps.sh --bench. demo_hello takes port 8123.
# The two servers are measured in alternating rounds (ROUNDS, default 3) and each is judged
# by its median round, so that a burst of load from elsewhere on the machine skews one round
# of one server rather than the comparison.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
demo="${1:-$root/build/demos/demo_hello}"
nginx_port="${NGINX_PORT:-18123}"
duration="${DURATION:-5s}"
rounds="${ROUNDS:-3}"
wrk_args=(-t2 -c64 -d"$duration" --latency)

for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    echo "wrk_vs_nginx: $tool is missing; run scripts/install-deps.sh --bench" >&2
    exit 1
  fi
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
if [[ ! -x "$demo" ]]; then
  echo "wrk_vs_nginx: $demo is not built" >&2
  exit 1
fi

work="$(mktemp -d)"
demo_pid=""
nginx_pid=""
cleanup() {
  if [[ -n "$demo_pid" ]]; then kill -TERM "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi
  if [[ -n "$nginx_pid" ]]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_port() {
  local port=$1 pid=$2
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "wrk_vs_nginx: server on port $port exited before it listened" >&2
      exit 1
    fi
    sleep 0.1
  done
}

mkdir -p "$work/logs" "$work/tmp"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    default_type text/plain;
    location = /hello { return 200 "Hello world"; }
  }
}
CONF

# Prints "<requests per second> <p99 in ms>" from wrk's report.
measure() {
  wrk "${wrk_args[@]}" "$1" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000;
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0;
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000;
      return v + 0;
    }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    END { printf "%.0f %.3f\n", rps, p99 }'
}

"$nginx_bin" -c "$work/nginx.conf" -p "$work" -e "$work/logs/error.log" -g 'daemon off;' &
nginx_pid=$!
wait_for_port "$nginx_port" "$nginx_pid"

(cd "$work" && exec "$demo" >/dev/null) &
demo_pid=$!
wait_for_port 8123 "$demo_pid"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

served_rps_all=() served_p99_all=() nginx_rps_all=() nginx_p99_all=()
printf '%-6s %-12s %12s %12s\n' "round" "server" "requests/s" "p99 ms"
for ((round = 1; round <= rounds; round++)); do
  read -r rps p99 < <(measure "http://127.0.0.1:8123/hello")
  printf '%-6s %-12s %12s %12s\n' "$round" "demo_hello" "$rps" "$p99"
  served_rps_all+=("$rps") served_p99_all+=("$p99")
  read -r rps p99 < <(measure "http://127.0.0.1:$nginx_port/hello")
  printf '%-6s %-12s %12s %12s\n' "$round" "nginx" "$rps" "$p99"
  nginx_rps_all+=("$rps") nginx_p99_all+=("$p99")
done

served_rps=$(printf '%s\n' "${served_rps_all[@]}" | median)
served_p99=$(printf '%s\n' "${served_p99_all[@]}" | median)
nginx_rps=$(printf '%s\n' "${nginx_rps_all[@]}" | median)
nginx_p99=$(printf '%s\n' "${nginx_p99_all[@]}" | median)
printf '%-6s %-12s %12s %12s\n' "median" "demo_hello" "$served_rps" "$served_p99"
printf '%-6s %-12s %12s %12s\n' "median" "nginx" "$nginx_rps" "$nginx_p99"
awk -v sr="$served_rps" -v nr="$nginx_rps" -v sp="$served_p99" -v np="$nginx_p99" 'BEGIN {
  rr = sr / nr; pr = sp / np;
  printf "ratio requests/s %.2f (target >= 0.80), ratio p99 %.2f (target <= 1.50)\n", rr, pr
}'
