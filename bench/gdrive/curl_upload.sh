#!/usr/bin/env bash
# Usage: curl_upload.sh FILE NAME UPLOAD_URL ACCESS_TOKEN
# Uploads FILE as NAME into "My Drive" with curl the way a Drive client does: one request opens a resumable
# session, then the content follows in chunks of 8 MiB, each with its Content-Range. Prints the new file's
# JSON.
set -euo pipefail
file=$1 name=$2 upload=$3 token=$4
size=$(stat -c %s "$file")
answer=$(mktemp "${TMPDIR:-/tmp}/plovik-drive-upload.XXXXXX")
trap 'rm -f "$answer"' EXIT
chunk=$((8 << 20))
session=$(curl -sS --fail -D - -o /dev/null -X POST -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json; charset=UTF-8' -H 'Expect:' \
  --data-binary "{\"name\": \"$name\", \"parents\": [\"root\"]}" "$upload?uploadType=resumable" |
  tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
[ -n "$session" ] || { echo "no upload session" >&2; exit 1; }
for ((from = 0, index = 0; from < size || size == 0; from += chunk, index++)); do
  end=$((from + chunk < size ? from + chunk : size))
  range="bytes $from-$((end - 1))/$size"
  [ "$size" != 0 ] || range="bytes */0"
  dd if="$file" bs="$chunk" skip="$index" count=1 status=none |
    curl -sS --fail -X PUT -H "Authorization: Bearer $token" -H 'Content-Type: application/octet-stream' \
      -H 'Expect:' -H "Content-Range: $range" --data-binary @- -o "$answer" \
      -w '%{http_code}\n' "$session" | grep -qE '^(200|201|308)$'
  [ "$size" != 0 ] || break
done
cat "$answer"
