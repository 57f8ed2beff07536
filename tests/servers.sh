#!/usr/bin/env bash
# Real servers for tests that cannot start programs themselves (the Win32
# tests under Wine): started here, outside, on free 127.0.0.1 ports.
#
#   servers.sh start DIR   nginx with fixture pages under DIR/www; its port in DIR/nginx.port
#   servers.sh stop DIR    stops what start started (nothing when DIR holds no pid)
#
# The nginx site:
#   /page.html        a small page                 /moved    302 to /page.html
#   /moved-conn       302 to /conn
#   /empty            204                          /missing.html  404
#   /slow/big.txt     128 KB, sent at 64 KB/s      /echo     the request head as received (then closes)
#   /conn             "connection N request M": nginx's connection serial and its request count
# Keep-alive is on; the access log (DIR/access.log) starts each line with the
# connection serial.
set -euo pipefail

usage() {
  echo "usage: servers.sh start|stop DIR" >&2
  exit 2
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True once something accepts connections on 127.0.0.1:$1.
port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_site() {
  local www=$1/www
  mkdir -p "$www/slow"
  cat >"$www/page.html" <<'EOF'
<html><head><title>Fixture page</title></head>
<body><h1>Fixture page</h1>
<p>Served by <b>nginx</b> on loopback.</p>
</body></html>
EOF
  local i=0
  while [ "$i" -lt 4096 ]; do
    printf 'line %05d of the slow file ...\n' "$i"
    i=$((i + 1))
  done >"$www/slow/big.txt"
}

write_config() {
  local dir=$1 port=$2
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
events { worker_connections 512; }
http {
  log_format conn '\$connection \$connection_requests "\$request" \$status \$body_bytes_sent';
  access_log $dir/access.log conn;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  keepalive_timeout 30;
  keepalive_requests 100000;
  sendfile on;
  types { text/html html; text/plain txt; application/octet-stream bin; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location = /echo { default_type text/plain; echo -n \$echo_client_request_headers; }
    location = /conn { default_type text/plain; return 200 "connection \$connection request \$connection_requests\n"; }
    location = /moved { return 302 /page.html; }
    location = /moved-conn { return 302 /conn; }
    location = /empty { return 204; }
    location /slow/ { limit_rate 64k; }
  }
}
EOF
}

start() {
  local dir=$1
  [ -x /usr/sbin/nginx ] || { echo "servers.sh: nginx is not installed" >&2; exit 1; }
  mkdir -p "$dir/tmp"
  # nginx's workers run as nobody: they must be able to read the site.
  chmod 755 "$dir"
  write_site "$dir"
  local tries=0 port pid
  while :; do
    port=$(free_port)
    write_config "$dir" "$port"
    rm -f "$dir/nginx.pid"
    /usr/sbin/nginx -c "$dir/nginx.conf" </dev/null >"$dir/nginx.out" 2>&1 &
    pid=$!
    # Ready when the port answers; a lost race for the port ends nginx, and another is tried.
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ! port_open "$port" && [ "$waited" -lt 500 ]; do
      sleep 0.01
      waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null && port_open "$port"; then
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    tries=$((tries + 1))
    if [ "$tries" -ge 3 ]; then
      echo "servers.sh: nginx did not start:" >&2
      cat "$dir/nginx.out" "$dir/error.log" >&2 2>/dev/null || true
      exit 1
    fi
  done
  echo "$pid" >"$dir/nginx.master"
  echo "$port" >"$dir/nginx.port"
}

stop() {
  local dir=$1 pid
  [ -f "$dir/nginx.master" ] || return 0
  pid=$(cat "$dir/nginx.master")
  rm -f "$dir/nginx.master" "$dir/nginx.port"
  kill -TERM "$pid" 2>/dev/null || return 0
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 500 ]; do
    sleep 0.01
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
}

[ $# -eq 2 ] || usage
case $1 in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) usage ;;
esac
