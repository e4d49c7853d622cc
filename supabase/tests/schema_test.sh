#!/usr/bin/env bash
# Row-level security and statistics cases. Expects PGHOST/PGPORT to reach a
# database "voxlet" with the auth stand-in and the migrations applied (run.sh
# prepares one). Every case runs in a transaction that is rolled back, connected
# as the REST gateway's login role and switched to the API role, as a request is.
set -uo pipefail

A=aaaaaaaa-0000-4000-8000-00000000000a
B=bbbbbbbb-0000-4000-8000-00000000000b
C=cccccccc-0000-4000-8000-00000000000c
D=dddddddd-0000-4000-8000-00000000000d

owner() { psql -X -q -tA -v ON_ERROR_STOP=1 -U postgres -d voxlet "$@"; }

# Runs SQL for a signed-in user (or as anon when the user is "anon") and prints
# its rows, or "error: <message>" when the database refuses it.
run_as() {
  local who=$1 sql=$2 role=authenticated claims out
  if [ "$who" = anon ]; then role=anon; claims='{"role":"anon"}'
  else claims="{\"sub\":\"$who\",\"role\":\"authenticated\"}"; fi
  if out=$(psql -X -q -tA -v ON_ERROR_STOP=1 -U authenticator -d voxlet 2>&1 <<SQL
begin;
set local role $role;
set local request.jwt.claims = '$claims';
$sql;
rollback;
SQL
  ); then printf '%s\n' "$out"
  else printf 'error: %s\n' "$(printf '%s' "$out" | grep -m1 ERROR | sed 's/^.*ERROR: *//')"
  fi
}

passed=0; failed=0
# check NAME EXPECTED ACTUAL: EXPECTED "denied" accepts a permission or
# row-level security refusal; anything else must match exactly.
check() {
  local name=$1 expected=$2 actual=$3 ok=0
  case $expected in
    denied) [[ $actual == "error: "*"permission denied"* || $actual == "error: "*"row-level security"* ]] && ok=1 ;;
    *) [ "$actual" = "$expected" ] && ok=1 ;;
  esac
  if [ $ok = 1 ]; then passed=$((passed + 1))
  else failed=$((failed + 1)); printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$name" "$expected" "$actual"
  fi
}
case_as() { check "$1" "$2" "$(run_as "$3" "$4")"; }
count_of() { echo "with changed as ($1 returning 1) select count(*) from changed"; }

# Fixture, written by the owner -------------------------------------------------
owner <<SQL >/dev/null
insert into auth.users (id, email) values
  ('$A', 'a@example.test'), ('$B', 'b@example.test'), ('$C', 'c@example.test');
insert into public.settings (user_id, my_words) values ('$A', 'Anna'), ('$B', 'Bert');
insert into public.dictation_events (id, user_id, raw_transcript, final_text, word_count)
values ('a0000000-0000-4000-8000-000000000001', '$A', 'hello there', 'Hello there.', 2),
       ('b0000000-0000-4000-8000-000000000001', '$B', 'secret plan', 'Secret plan.', 2);
insert into public.round_clips (user_id, round_id, final_text, audio)
values ('$A', 'a0000000-0000-4000-8000-000000000001', 'Hello there.', '\x52494646'),
       ('$B', 'b0000000-0000-4000-8000-000000000001', 'Secret plan.', '\x52494646');
insert into public.corrections (user_id, round_at, final_text, corrected_text)
values ('$A', now(), 'Hello there.', 'Hello, there.'),
       ('$B', now(), 'Secret plan.', 'Secret plans.');

-- Statistics fixture for C, around Monday 2026-12-14 00:00 UTC: a round just
-- before the week boundary and one right on it; days 13, 14 and 15 make a
-- three-day streak; the 12th has only a round without words, the 11th nothing.
insert into public.dictation_events (user_id, created_at, raw_transcript, final_text, word_count, speech_ms)
values ('$C', '2026-12-10 15:00:00+00', 'r', 'f', 100, 60000),
       ('$C', '2026-12-12 10:00:00+00', null, null, 0, 1000),
       ('$C', '2026-12-13 23:59:59.999+00', 'r', 'f', 10, 5000),
       ('$C', '2026-12-14 00:00:00+00', 'r', 'f', 20, 10000),
       ('$C', '2026-12-15 09:00:00+00', 'r', 'f', 5, null),
       ('$C', '2026-12-15 09:30:00+00', null, null, 3, 1000);
SQL

# New accounts get a profile -----------------------------------------------------
check "each fixture user got a profile" "3" "$(owner -c "select count(*) from public.profiles where id in ('$A','$B','$C')")"
owner -c "insert into auth.users (id) values ('$D')" >/dev/null
case_as "a brand-new user reads their own profile, consents unset" "$D||||f" "$D" \
  "select id, consent_training, consent_storage, consent_audio_eval, onboarded_at is not null from public.profiles"

# Reading: only one's own rows ----------------------------------------------------
for table in profiles settings dictation_events round_clips corrections; do
  column=user_id; [ $table = profiles ] && column=id
  case_as "$table: A sees only A's rows" "$A" "$A" "select distinct $column from public.$table"
  case_as "$table: A asking for B's rows by id gets none" "0" "$A" "select count(*) from public.$table where $column = '$B'"
  case_as "$table: anon reads nothing" denied anon "select count(*) from public.$table"
done
case_as "legacy single-claim setting identifies the user too" "Bert" anon \
  "reset role; set local role authenticated; set local request.jwt.claims = ''; set local request.jwt.claim.sub = '$B'; select my_words from public.settings"

# Changing someone else's rows ----------------------------------------------------
case_as "profiles: A cannot update B's consents" "0" "$A" \
  "$(count_of "update public.profiles set consent_training = false where id = '$B'")"
case_as "profiles: A cannot delete B's profile" denied "$A" "delete from public.profiles where id = '$B'"
case_as "profiles: A cannot insert a profile for B" denied "$A" \
  "insert into public.profiles (id) values ('$B') on conflict do nothing"
case_as "profiles: A cannot move their row to another id" denied "$A" \
  "update public.profiles set id = '$B' where id = '$A'"
case_as "settings: A cannot update B's row" "0" "$A" \
  "$(count_of "update public.settings set my_words = 'pwned' where user_id = '$B'")"
case_as "settings: A cannot delete B's row" "0" "$A" \
  "$(count_of "delete from public.settings where user_id = '$B'")"
case_as "settings: A cannot insert a row for B" denied "$A" \
  "insert into public.settings (user_id, my_words) values ('$B', 'x')"
case_as "settings: A's upsert aimed at B's row is refused" denied "$A" \
  "insert into public.settings (user_id, my_words) values ('$B', 'x') on conflict (user_id) do update set my_words = excluded.my_words"
case_as "settings: A cannot hand their row to B" denied "$A" \
  "update public.settings set user_id = '$B' where user_id = '$A'"
for table in dictation_events round_clips corrections; do
  case_as "$table: A cannot update B's rows" denied "$A" "update public.$table set user_id = '$A' where user_id = '$B'"
  case_as "$table: A cannot delete B's rows" denied "$A" "delete from public.$table where user_id = '$B'"
done
case_as "dictation_events: A cannot insert a round for B" denied "$A" \
  "insert into public.dictation_events (user_id, final_text) values ('$B', 'x')"

# Users' own writes ----------------------------------------------------------------
case_as "profiles: A updates their own consent" "1" "$A" \
  "$(count_of "update public.profiles set consent_audio_eval = true where id = '$A'")"
case_as "profiles: A records the finished tour" "1" "$A" \
  "$(count_of "update public.profiles set onboarded_at = '2026-12-15T05:00:00.000Z' where id = '$A'")"
case_as "settings: A's whole-row upsert updates their row" "Anna Zed|de|f|t" "$A" \
  "insert into public.settings (user_id, my_words, snippets, replacements, language, autolearn, watch_corrections, updated_at)
   values ('$A', 'Anna Zed', '', '', 'de', false, true, '2026-12-15T05:00:00.000Z')
   on conflict (user_id) do update set my_words = excluded.my_words, snippets = excluded.snippets,
     replacements = excluded.replacements, language = excluded.language, autolearn = excluded.autolearn,
     watch_corrections = excluded.watch_corrections, updated_at = excluded.updated_at
   returning my_words, language, autolearn, watch_corrections"
case_as "settings: a user without a row creates it" "1" "$C" \
  "$(count_of "insert into public.settings (user_id, my_words) values ('$C', 'Cleo')")"
for table in dictation_events round_clips corrections; do
  case_as "$table: A cannot change even their own rows" denied "$A" "delete from public.$table where user_id = '$A'"
done
case_as "dictation_events: A cannot insert their own round" denied "$A" \
  "insert into public.dictation_events (user_id, final_text) values ('$A', 'x')"

# Statistics ------------------------------------------------------------------------
# The arithmetic at fixed moments: total, week, streak, words per minute. The week
# from Monday 00:00 holds 20 + 5 + 3 words; the 10 words a millisecond before it
# belong to the week before. The timed rounds hold 133 words in 77000 ms of
# speech: 103.6 words per minute. A streak survives a day without dictation until
# that day is over, and rounds later than the moment do not extend it.
while IFS='|' read -r moment expected; do
  case_as "stats for C at $moment" "$expected" "$C" \
    "select total_words, week_words, streak_days, wpm from private.dictation_stats_for('$C', '$moment')"
done <<'TABLE'
2026-12-15 12:00:00+00|138|28|3|104
2026-12-16 23:59:59+00|138|28|3|104
2026-12-17 00:00:00+00|138|28|0|104
2026-12-14 12:00:00+00|138|28|2|104
2026-12-21 00:00:00+00|138|0|0|104
TABLE
case_as "stats: rounds without a speech length give 0 words per minute" "2|0" "$A" \
  "select total_words, wpm from public.dictation_stats()"
case_as "stats: a user without rounds gets zeros" "0|0|0|0" "$D" "select * from public.dictation_stats()"
case_as "stats: the rpc counts only the caller's rounds" "138" "$C" "select total_words from public.dictation_stats()"
case_as "stats: the rpc answers exactly one record" "1" "$C" "select count(*) from public.dictation_stats()"
case_as "stats: asking the helper about another user gives zeros" "0|0|0|0" "$A" \
  "select * from private.dictation_stats_for('$C', '2026-12-15 12:00:00+00')"
case_as "stats: anon cannot call the rpc" denied anon "select * from public.dictation_stats()"

# Account deletion ------------------------------------------------------------------
owner <<SQL >/dev/null
insert into public.dictation_events (user_id, final_text, word_count) values ('$D', 'Gone soon.', 2);
insert into public.round_clips (user_id, final_text, audio) values ('$D', 'Gone soon.', '\x00');
insert into public.corrections (user_id, round_at, final_text, corrected_text) values ('$D', now(), 'a', 'b');
insert into public.settings (user_id) values ('$D');
delete from auth.users where id = '$D';
SQL
check "deleting an account removes its rows from every table" "0|0|0|0|0|2" "$(owner -c "
  select (select count(*) from public.profiles where id = '$D'), (select count(*) from public.settings where user_id = '$D'),
         (select count(*) from public.dictation_events where user_id = '$D'), (select count(*) from public.round_clips where user_id = '$D'),
         (select count(*) from public.corrections where user_id = '$D'), (select count(*) from public.profiles where id in ('$A', '$B'))")"

echo "schema: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
