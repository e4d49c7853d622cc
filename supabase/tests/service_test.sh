#!/usr/bin/env bash
# The service binary on the private PostgreSQL that run.sh prepared: it refuses
# to start without a usable database, and the round it records for a signed-in
# user is the row that user's console reads (and nobody else's), counts in the
# user's statistics, and is gone after "delete my data".
# Expects from run.sh: PGHOST/PGPORT, SERVICE (the binary), DATABASE_URL,
# EMPTY_DATABASE_URL, WORK (a scratch folder).
set -uo pipefail

passed=0; failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1))
  else failed=$((failed + 1)); printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
  fi
}

mkdir -p "$WORK/console" "$WORK/data"
# A port that refuses every connection: bound but never listened on, and held until this script
# ends, so nothing else can take it meanwhile.
coproc REFUSER { exec python3 -c 'import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], flush=True); sys.stdin.read()'; }
refuser_pid=$REFUSER_PID
read -r -t 60 closed_port <&"${REFUSER[0]}" || { echo "FAIL could not hold a port"; exit 1; }
secret=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
service_env=(VOXLET_LISTEN=127.0.0.1:0 VOXLET_DATA_DIR="$WORK/data" VOXLET_CONSOLE_DIR="$WORK/console"
  SUPABASE_JWT_SECRET="$secret" VOXLET_STT_ENGINE=openai VOXLET_STT_URL=http://127.0.0.1:$closed_port/v1
  VOXLET_CLEAN_ENGINE=rules)

# Start-up refusals: the process must end by itself, non-zero, saying why.
refusal() {
  local name=$1 url=$2 expected=$3 out rc
  out=$(env "${service_env[@]}" VOXLET_DATABASE_URL="$url" timeout 30 "$SERVICE" 2>&1 </dev/null); rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 124 ] && [[ $out == *"$expected"* ]]; then passed=$((passed + 1))
  else failed=$((failed + 1)); printf 'FAIL %s (exit %s)\n  output: %s\n' "$name" "$rc" "$out"
  fi
}
refusal "service refuses an unreachable database" \
  "postgresql://voxlet_service:x@127.0.0.1:$closed_port/voxlet?connect_timeout=3" "cannot connect to PostgreSQL"
refusal "service refuses a database without the schema" "$EMPTY_DATABASE_URL" "apply the migrations"

# A running service.
env "${service_env[@]}" VOXLET_DATABASE_URL="$DATABASE_URL" "$SERVICE" >"$WORK/service.out" 2>"$WORK/service.err" </dev/null &
service_pid=$!
stop_service() { kill "$service_pid" "$refuser_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; }
trap stop_service EXIT
base=
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  base=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/service.out" 2>/dev/null | head -1)
  [ -n "$base" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$base" ]; then
  echo "FAIL the service did not start:"; cat "$WORK/service.err"
  echo "service on PostgreSQL: $passed passed, $((failed + 1)) failed"; exit 1
fi

b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }
token_for() {
  local header payload signature
  header=$(printf '{"alg":"HS256","typ":"JWT"}' | b64url)
  payload=$(printf '{"sub":"%s","role":"authenticated","aud":"authenticated","exp":%d}' "$1" $(($(date +%s) + 600)) | b64url)
  signature=$(printf '%s.%s' "$header" "$payload" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)
  echo "$header.$payload.$signature"
}
api() { curl -sS --max-time 20 -H "Authorization: Bearer $(token_for "$1")" -H 'Content-Type: application/json' "${@:2}"; }
# The empty form the console uses for deletion: the token, no body, no content type.
api_empty() { curl -sS --max-time 20 -H "Authorization: Bearer $(token_for "$1")" -H 'Content-Length: 0' "${@:2}"; }
# The console's reads, as the REST gateway runs them for a signed-in user.
as_user() {
  psql -X -q -tA -v ON_ERROR_STOP=1 -U authenticator -d voxlet <<SQL
begin;
set local role authenticated;
set local request.jwt.claims = '{"sub":"$1","role":"authenticated"}';
$2;
rollback;
SQL
}

user=$(cat /proc/sys/kernel/random/uuid)
other=$(cat /proc/sys/kernel/random/uuid)
api "$user" -o /dev/null -X POST "$base/api/clean" \
  -d '{"transcript":"hello from the database test","vocabulary":[],"replacements":[],"context":"","speechMs":3000}'

history=$(as_user "$user" "select final_text from public.dictation_events order by created_at desc limit 50")
check "the console's history read finds the round the service stored" "1" "$(printf '%s\n' "$history" | grep -c .)"
check "the stored round holds the raw transcript" "hello from the database test" \
  "$(as_user "$user" "select raw_transcript from public.dictation_events")"
check "another user's console sees none of it" "0" \
  "$(as_user "$other" "select count(*) from public.dictation_events")"
check "the round counts in the user's statistics" "5" \
  "$(as_user "$user" "select total_words from public.dictation_stats()")"
check "delete my data answers the counts" '{"clipsDeleted":0,"eventsDeleted":1}' \
  "$(api_empty "$user" -X POST "$base/api/delete-my-data" | tr -d ' \n')"
check "after deletion the history is empty" "0" "$(as_user "$user" "select count(*) from public.dictation_events")"

# The history's retry: the stored transcript cleaned again under the round's id.
# The round keeps its row, time and recording and takes the new text.
retrier=$(cat /proc/sys/kernel/random/uuid)
round_id=$(cat /proc/sys/kernel/random/uuid)
sox -n -r 16000 -b 16 -c 1 "$WORK/round.wav" synth 0.3 sine 440 2>/dev/null
api "$retrier" -o /dev/null -X POST "$base/api/clean" \
  -d "{\"transcript\":\"meet the database team\",\"roundId\":\"$round_id\",\"speechMs\":1500}"
curl -sS --max-time 20 -o /dev/null -H "Authorization: Bearer $(token_for "$retrier")" -F "audio=@$WORK/round.wav;filename=round.wav;type=audio/wav" \
  -F roundId="$round_id" -F raw="meet the database team" -F final="Meet the database team." -F language=en -F totalMs=900 -F sttPath=batch \
  "$base/api/round-audio"
api "$retrier" -o /dev/null -X POST "$base/api/clean" \
  -d "{\"transcript\":\"meet the database team\",\"roundId\":\"$round_id\",\"vocabulary\":[\"Database\"]}"
check "a retried round keeps its row and takes the new text" "$round_id|Meet the Database team." \
  "$(as_user "$retrier" "select id || '|' || final_text from public.dictation_events")"
url=$(api "$retrier" -X POST "$base/api/extract-audio" -d "{\"roundId\":\"$round_id\"}" \
  | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')
# Without a public address the link is a path on the service.
curl -sS --max-time 20 -o "$WORK/extracted.wav" "$base$url"
check "a retried round keeps its recording" "same" "$(cmp -s "$WORK/round.wav" "$WORK/extracted.wav" && echo same)"
check "the history load lists the round under its id" "1" \
  "$(api "$retrier" "$base/api/rounds" | grep -c "\"roundId\":\"$round_id\"")"
api "$retrier" -o /dev/null -X POST "$base/api/delete-round" -d "{\"roundId\":\"$round_id\"}"
check "deleting the round removes its row and its recording" "0|0" \
  "$(as_user "$retrier" "select (select count(*) from public.dictation_events) || '|' || (select count(*) from public.round_clips)")"

# Text PostgreSQL cannot keep as it is (NUL, invalid UTF-8) is refused with the
# field's name, as on SQLite, and the language is cut between characters.
texter=$(cat /proc/sys/kernel/random/uuid)
api "$texter" -o /dev/null -X POST "$base/api/clean" -d '{"transcript":"text check","speechMs":500}'
printf 'broken \xff\xfe text' > "$WORK/bad-final.txt"
printf 'Nul\0 byte here.' > "$WORK/nul-raw.txt"
status_of() { curl -sS --max-time 20 -o "$WORK/answer.json" -w '%{http_code}' -H "Authorization: Bearer $(token_for "$texter")" "$@"; }
json_case() {
  local name=$1 path=$2 body=$3 field=$4
  check "$name" "400 $field" "$(status_of -H 'Content-Type: application/json' -X POST "$base$path" -d "$body") $(grep -o "\`$field\`" "$WORK/answer.json" | head -1 | tr -d '\`')"
}
json_case "a NUL in a transcript is refused" /api/clean '{"transcript":"Nul\u0000 byte here.","speechMs":5}' transcript
json_case "a NUL in a final text is refused" /api/delete-round '{"at":1,"final":"fin\u0000al"}' final
json_case "a NUL in a correction is refused" /api/correct-round '{"at":1,"final":"a","corrected":"b\u0000"}' corrected
form_case() {
  local name=$1 expected=$2; shift 2
  check "$name" "$expected" "$(status_of -F "audio=@$WORK/round.wav;filename=round.wav;type=audio/wav" "$@" \
    -F totalMs=300 "$base/api/round-audio")"
}
form_case "invalid UTF-8 in a form's final text is refused" 400 -F raw="text check" -F "final=<$WORK/bad-final.txt"
form_case "a NUL in a form's raw text is refused" 400 -F "raw=<$WORK/nul-raw.txt" -F final="Text check."
form_case "a language cut inside a character is cut before it" 200 -F raw="text check" -F final="Text check." \
  -F language="abcdefghijklmnoé"
check "the stored language is whole characters" "abcdefghijklmno" \
  "$(as_user "$texter" "select language from public.round_clips")"
check "nothing was stored from the refused texts" "1" "$(as_user "$texter" "select count(*) from public.dictation_events")"

echo "service on PostgreSQL: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
