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
#   /links.html       a page whose first link leads to /pictures/index.html
#   /cached.html      a small page for the disk-cache runs
#   /pictures/index.html  four 96 x 96 pictures on one line, under /pictures/img/ (sent
#                     at 1 KB/s each): interlaced.gif, transparent.gif, progressive.jpg,
#                     bitmap.xbm; their pixels in DIR/expected/*.ppm, bitmap.pbm (magenta
#                     is the transparent colour)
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
  write_pictures "$1"
}

# Pages and pictures for whole-browser tests. Each picture's left half is two
# solid blocks (the top one a colour found nowhere else on the page, to find
# the picture by); the GIFs' and the XBM's right halves are noise, so their
# data is large enough to arrive over several seconds with rows in order.
# The pixels are also written as PPM/PBM for the tests to compare with.
write_pictures() {
  local dir=$1 www=$1/www
  mkdir -p "$www/pictures/img" "$dir/expected"
  cat >"$www/links.html" <<'EOF'
<html><head><title>Link page</title></head>
<body><a href="/pictures/index.html">TO THE PICTURES TO THE PICTURES</a>
<p>A page with a link on it.</p>
</body></html>
EOF
  cat >"$www/cached.html" <<'EOF'
<html><head><title>Cached page</title></head>
<body><p>Kept in the disk cache.</p></body></html>
EOF
  cat >"$www/pictures/index.html" <<'EOF'
<html><head><title>Picture page</title></head>
<body bgcolor="#C0FFC0"><img src="img/interlaced.gif" width=96 height=96> <img src="img/transparent.gif" width=96 height=96> <img src="img/progressive.jpg" width=96 height=96> <img src="img/bitmap.xbm" width=96 height=96>
<p>Four pictures.</p>
</body></html>
EOF
  /usr/bin/python3 - "$dir/expected" <<'PY'
import sys
out = sys.argv[1]
W = H = 96
# No noise colour is a block colour, the page background or a link colour.
noise = [0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x800000, 0x008000, 0x000080,
         0x808000, 0xC00000, 0x00C000, 0x0000C0, 0xC0C000, 0xC000C0, 0x00C0C0, 0x604020]
seed = 12345
def rand():
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed >> 16
def ppm(name, top, bottom, right):
    data = bytearray()
    for y in range(H):
        for x in range(W):
            c = (top if y < H // 2 else bottom) if x < W // 2 else right(x, y)
            data += bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255))
    with open(f"{out}/{name}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + data)
ppm("interlaced", 0xFF0000, 0x00FF00, lambda x, y: noise[rand() % 16])
ppm("transparent", 0x8000FF, 0xFF00FF, lambda x, y: noise[rand() % 16])
ppm("progressive", 0xFF8000, 0x0080FF, lambda x, y: 0xFFFF00 if y < H // 2 else 0x800040)
rows = []
for y in range(H):
    bits = [(1 if y < H // 2 else 0) if x < W // 2 else rand() & 1 for x in range(W)]
    rows.append(bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, W, 8)))
with open(f"{out}/bitmap.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (W, H) + b"".join(rows))
PY
  local e=$dir/expected img=$www/pictures/img
  # ImageMagick by its own path: the picture tools must be the real ones.
  /usr/bin/convert "$e/interlaced.ppm" -interlace GIF "$img/interlaced.gif"
  /usr/bin/convert "$e/transparent.ppm" -transparent '#FF00FF' "$img/transparent.gif"
  cjpeg -quality 90 -progressive "$e/progressive.ppm" >"$img/progressive.jpg"
  /usr/bin/convert "$e/bitmap.pbm" "$img/bitmap.xbm"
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
  types { text/html html; text/plain txt; application/octet-stream bin;
          image/gif gif; image/jpeg jpg; image/x-xbitmap xbm; }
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
    location /pictures/img/ { limit_rate 1k; }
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
