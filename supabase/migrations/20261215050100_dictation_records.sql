-- What the service keeps about each dictation: the rounds behind the console's
-- history and statistics, the recordings users chose to contribute, and the
-- corrections they made afterwards. Only the service writes these tables; it
-- connects with a role that bypasses row-level security and names the user in
-- every statement. Signed-in users may read their own rows and nothing else.
--
-- user_id is the auth user's id. The tables do not reference auth.users, so the
-- service's storage does not depend on the auth schema; when an account is
-- deleted, the trigger at the end removes its rows everywhere.

-- Rounds ---------------------------------------------------------------------

create table public.dictation_events (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null,
    created_at timestamptz not null default now(),
    -- Both texts are null when the user had content storage switched off; the
    -- round still counts towards the statistics through word_count and speech_ms.
    raw_transcript text,
    final_text text,
    -- Words in the final text, counted by the service when the round is stored.
    word_count integer not null default 0 check (word_count >= 0),
    -- Length of the recorded speech; null when unknown.
    speech_ms bigint
);

-- The history reads a user's newest rounds; the service looks rounds up by time.
create index dictation_events_user_created_idx
    on public.dictation_events (user_id, created_at desc);

alter table public.dictation_events enable row level security;

revoke all on table public.dictation_events from anon, authenticated;
grant select on table public.dictation_events to authenticated;
grant all on table public.dictation_events to service_role;

create policy "dictation_events: read own" on public.dictation_events
    for select to authenticated using (user_id = (select auth.uid()));

-- Contributed recordings -----------------------------------------------------

-- The WAV lives in the row so any number of stateless service instances can
-- hand it out. Each clip repeats its round's final text and time so it can be
-- found even when the round was stored without content.
create table public.round_clips (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null,
    round_id uuid references public.dictation_events (id) on delete set null,
    created_at timestamptz not null default now(),
    raw_transcript text,
    final_text text not null,
    language text not null default '',
    total_ms bigint not null default 0,
    -- "batch" or "stream": how the transcript was produced.
    stt_path text not null default '',
    audio bytea not null,
    size_bytes bigint generated always as (octet_length(audio)) stored
);

create index round_clips_user_created_idx on public.round_clips (user_id, created_at desc);
create index round_clips_round_idx on public.round_clips (round_id);

alter table public.round_clips enable row level security;

revoke all on table public.round_clips from anon, authenticated;
grant select on table public.round_clips to authenticated;
grant all on table public.round_clips to service_role;

create policy "round_clips: read own" on public.round_clips
    for select to authenticated using (user_id = (select auth.uid()));

-- Corrections ----------------------------------------------------------------

create table public.corrections (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null,
    round_id uuid references public.dictation_events (id) on delete set null,
    created_at timestamptz not null default now(),
    -- The console's time of the round that was corrected.
    round_at timestamptz not null,
    final_text text not null,
    corrected_text text not null
);

create index corrections_user_idx on public.corrections (user_id, created_at desc);
create index corrections_round_idx on public.corrections (round_id);

alter table public.corrections enable row level security;

revoke all on table public.corrections from anon, authenticated;
grant select on table public.corrections to authenticated;
grant all on table public.corrections to service_role;

create policy "corrections: read own" on public.corrections
    for select to authenticated using (user_id = (select auth.uid()));

-- Account deletion ------------------------------------------------------------

-- Deleting an account erases everything kept for it. The function runs as its
-- owner because the auth service that deletes users has no rights on these tables.
create function private.delete_rows_of_deleted_user() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    delete from public.corrections where user_id = old.id;
    delete from public.round_clips where user_id = old.id;
    delete from public.dictation_events where user_id = old.id;
    delete from public.profiles where id = old.id;
    return old;
end;
$$;
revoke all on function private.delete_rows_of_deleted_user() from public;

create trigger on_auth_user_deleted
    after delete on auth.users
    for each row execute function private.delete_rows_of_deleted_user();
