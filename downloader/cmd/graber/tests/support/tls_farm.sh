#!/bin/bash
# The demo project served over HTTPS by a native nginx, for the Windows downloader's tests
# under wine: the server runs on the Linux host, the downloader speaks to it through Schannel.
#   tls_farm.sh start <dir> <project source dir>  writes <dir>/port, <dir>/ca.pem, <dir>/www
#   tls_farm.sh stop <dir>
set -euo pipefail
cmd=$1 dir=$2

if [[ $cmd == stop ]]; then
  [[ -f $dir/nginx.pid ]] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  exit 0
fi

source_dir=$3
for tool in nginx node openssl; do
  command -v "$tool" >/dev/null || { echo "tls_farm: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
"$0" stop "$dir"
rm -rf "$dir"
mkdir -p "$dir/tmp"
cd "$dir"

node "$source_dir/farm/farm.js" write --root "$dir/www" --demo >/dev/null

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.pem -days 2 -subj "/CN=TARVOSync test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
  -out server.csr -subj /CN=127.0.0.1 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile server.ext 2>/dev/null

# A port taken between the choice and nginx's bind makes nginx fail: another port is tried.
for _ in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 30000))
  {
    [[ $(id -u) == 0 ]] && echo "user root;"
    cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  log_format t '\$request_method "\$uri" \$status \$ssl_protocol \$server_protocol';
  access_log $dir/access.log t;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    root $dir/www;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
  }
}
CONF
  } >nginx.conf
  if nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" 2>/dev/null; then
    echo "$port" >port
    exit 0
  fi
done
echo "tls_farm: nginx did not start: $(tail -n 3 "$dir/error.log")" >&2
exit 1
