#!/usr/bin/env bash
# synth studio as a browser meets it: the page's files with the headers
# that isolate it and their types, nothing outside its folder, the folder
# found where it is installed or built, a clear error where it is not, and
# Ctrl+C that ends it with exit 0.
# usage: studio_test.sh PATH/TO/synth
set -uo pipefail
synth=$(realpath "$1")
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset SYNTH_STUDIO_DIR
failures=0
passes=0

expect() {  # expect NAME CONDITION...
  local name=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# The page: one file of each type it is made of, and a file beside the
# folder that no request may reach.
mkdir -p page/assets
echo '<!doctype html><title>studio</title>' >page/index.html
printf '\0asm\1\0\0\0' >page/assets/synth_web.wasm
echo 'export const a = 1;' >page/assets/app.js
echo 'export const b = 2;' >page/assets/worker.mjs
echo 'body { margin: 0 }' >page/assets/style.css
echo '{"a": 1}' >page/assets/data.json
printf 'clock bpm=120\n' >page/assets/tune.song
printf '\x89PNG\r\n\x1a\n' >page/assets/icon.png
echo 'not for the browser' >secret.txt

# start NAME ARGS...: runs synth studio with ARGS in the background and
# leaves its pid in $server and its port in $port, read from the address it
# prints; fails the test when no address appears.
start() {
  local name=$1
  shift
  "$synth" studio "$@" >studio_out.txt 2>studio_err.txt &
  server=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's|^Studio at http://127\.0\.0\.1:\([0-9]*\)/  (Ctrl+C to stop)$|\1|p' studio_out.txt)
    [ -n "$port" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL $name: no address printed"
  sed 's/^/  /' studio_out.txt studio_err.txt
  failures=$((failures + 1))
  return 1
}

# stop NAME: Ctrl+C, and the exit code it must leave: 0.
stop() {
  kill -INT "$server"
  wait "$server"
  local code=$?
  server=
  expect "$1: exit 0 after Ctrl+C (got $code)" [ $code -eq 0 ]
}

# fetch PATH [CURL ARGS...]: the response's headers in headers.txt, its
# body in body, its status in $status.
fetch() {
  local path=$1
  shift
  status=$(curl -s -o body -D headers.txt -w '%{http_code}' "$@" "http://127.0.0.1:$port$path")
}
header() {  # header NAME VALUE: the last response carried it, exactly
  grep -qi "^$1: $2"$'\r'"\$" headers.txt
}

if start "--port 0" --port 0 --dir page; then
  expect "--port 0 picks a real port" [ "$port" -gt 0 ]
  expect "says which folder it serves" grep -q "^  serving $work/page\$" studio_out.txt

  # Each file, its type; every response isolated and never cached.
  for c in "/|text/html; charset=utf-8" "/index.html|text/html; charset=utf-8" \
    "/assets/synth_web.wasm|application/wasm" "/assets/app.js|text/javascript" \
    "/assets/worker.mjs|text/javascript" "/assets/style.css|text/css" \
    "/assets/data.json|application/json" "/assets/tune.song|text/plain; charset=utf-8" \
    "/assets/icon.png|image/png"; do
    path=${c%%|*}
    fetch "$path"
    expect "$path: 200 (got $status)" [ "$status" = 200 ]
    expect "$path: Content-Type ${c#*|}" header Content-Type "${c#*|}"
    expect "$path: Cross-Origin-Opener-Policy" header Cross-Origin-Opener-Policy same-origin
    expect "$path: Cross-Origin-Embedder-Policy" header Cross-Origin-Embedder-Policy require-corp
    expect "$path: Cache-Control" header Cache-Control no-cache
  done
  fetch /assets/synth_web.wasm
  expect "a file's bytes, unchanged" cmp -s body page/assets/synth_web.wasm
  # Sent as it is even to a browser that takes brotli and gzip: encoding
  # every request cost the page a second on loopback.
  fetch /assets/app.js -H "Accept-Encoding: br, gzip, deflate"
  expect "a script asked for compressed comes unencoded" cmp -s body page/assets/app.js
  expect "no Content-Encoding" [ "$(grep -ci '^content-encoding:' headers.txt)" = 0 ]
  expect "one Content-Type" [ "$(grep -ci '^content-type:' headers.txt)" = 1 ]
  fetch /
  expect "/ is index.html" cmp -s body page/index.html

  # Missing files and paths that climb out of the folder: refused, isolated
  # all the same, and never the file outside.
  fetch /missing.js
  expect "a missing file: 404 (got $status)" [ "$status" = 404 ]
  expect "a 404 is isolated too" header Cross-Origin-Embedder-Policy require-corp
  for path in /../secret.txt /assets/../../secret.txt /%2e%2e/secret.txt /assets/%2E%2E/%2E%2E/secret.txt \
    /..%2fsecret.txt; do
    fetch "$path" --path-as-is
    expect "$path: refused (got $status)" [ "$status" -ge 400 ]
    expect "$path: not the file outside" bash -c '! grep -q "not for the browser" body'
  done

  # The port taken: a second server says so and exits 1.
  "$synth" studio --port "$port" --dir page >out.txt 2>err.txt
  code=$?
  expect "a port in use: exit 1 (got $code)" [ $code -eq 1 ]
  expect "a port in use: says it cannot listen" grep -q "^synth: studio: cannot listen on http://127.0.0.1:$port/" err.txt
  stop "--port 0"
fi

# Where the page is found without --dir: $SYNTH_STUDIO_DIR, the folder
# installed beside the tool, a build tree's wasm output.
if SYNTH_STUDIO_DIR=page start "SYNTH_STUDIO_DIR" --port 0; then
  expect "SYNTH_STUDIO_DIR is served" grep -q "^  serving $work/page\$" studio_out.txt
  stop "SYNTH_STUDIO_DIR"
fi
mkdir -p prefix/bin prefix/share/synth/studio tree/build/release/tools tree/build/wasm/web/studio
cp "$synth" prefix/bin/synth
cp "$synth" tree/build/release/tools/synth
touch tree/build/release/CMakeCache.txt
cp page/index.html prefix/share/synth/studio/
cp page/index.html tree/build/wasm/web/studio/
for c in "installed|prefix/bin/synth|prefix/share/synth/studio" \
  "build tree|tree/build/release/tools/synth|tree/build/wasm/web/studio"; do
  IFS='|' read -r name tool folder <<<"$c"
  if synth=$work/$tool start "$name" --port 0; then
    expect "$name: serves $folder" grep -q "^  serving $work/$folder\$" studio_out.txt
    stop "$name"
  fi
done

# No page: exit 1, the folders tried, and how to build one.
mkdir empty
rm tree/build/wasm/web/studio/index.html
for c in "--dir|$work/empty|--dir empty" "--dir, missing|$work/nowhere|--dir nowhere" \
  "build tree|$work/tree/build/wasm/web/studio|"; do
  IFS='|' read -r name folder args <<<"$c"
  tool=$synth
  [ "$name" = "build tree" ] && tool=$work/tree/build/release/tools/synth
  # shellcheck disable=SC2086
  (cd "$work" && "$tool" studio --port 0 $args >out.txt 2>err.txt)
  code=$?
  expect "no page, $name: exit 1 (got $code)" [ $code -eq 1 ]
  expect "no page, $name: says so" grep -q "^synth: studio: no studio page: no index.html in" err.txt
  expect "no page, $name: names $folder" grep -q "^  $folder\$" err.txt
  expect "no page, $name: says how to build it" grep -q "cmake --build --preset wasm" err.txt
  expect "no page, $name: prints no address" [ ! -s out.txt ]
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
