-- Per-user records the console reads and writes directly through the REST
-- interface: the profile (privacy choices, first-run tour) and the synchronised
-- preferences. Row-level security limits every user to their own row.

-- Helper functions that should not be reachable through the REST interface live
-- in their own schema; only the public schema is exposed.
create schema if not exists private;
revoke all on schema private from public;

-- Profiles -------------------------------------------------------------------

-- The id is the auth user's id. There is no foreign key into the auth schema:
-- the service also records consents for the users it serves, and an account's
-- rows are removed by the account-deletion trigger on auth.users instead
-- (with the dictation records).
create table public.profiles (
    id uuid primary key,
    -- A null consent means the user never chose; readers apply the defaults
    -- (training and storage on, audio contribution off).
    consent_training boolean,
    consent_storage boolean,
    consent_audio_eval boolean,
    onboarded_at timestamptz,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);

alter table public.profiles enable row level security;

-- Start from nothing: the hosted project grants everything on new tables to the
-- API roles by default, and each table below opts back into what it needs.
revoke all on table public.profiles from anon, authenticated;
grant select on table public.profiles to authenticated;
-- Users may insert their own row (an account created before this migration) and
-- change only the choices they make; the id and bookkeeping columns stay fixed.
grant insert (id, consent_training, consent_storage, consent_audio_eval, onboarded_at)
    on table public.profiles to authenticated;
grant update (consent_training, consent_storage, consent_audio_eval, onboarded_at)
    on table public.profiles to authenticated;
grant all on table public.profiles to service_role;

create policy "profiles: read own" on public.profiles
    for select to authenticated using (id = (select auth.uid()));
create policy "profiles: insert own" on public.profiles
    for insert to authenticated with check (id = (select auth.uid()));
create policy "profiles: update own" on public.profiles
    for update to authenticated
    using (id = (select auth.uid())) with check (id = (select auth.uid()));

create function private.touch_updated_at() returns trigger
    language plpgsql
    set search_path = ''
as $$
begin
    new.updated_at := now();
    return new;
end;
$$;

create trigger profiles_touch_updated_at
    before update on public.profiles
    for each row execute function private.touch_updated_at();

-- Every new account gets its profile row, so the console's "maybe single" read
-- finds one from the first sign-in on. The function runs as its owner because
-- the auth service that inserts users has no rights on public tables.
create function private.create_profile_for_new_user() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    insert into public.profiles (id) values (new.id) on conflict (id) do nothing;
    return new;
end;
$$;
revoke all on function private.create_profile_for_new_user() from public;

create trigger on_auth_user_created
    after insert on auth.users
    for each row execute function private.create_profile_for_new_user();

-- Accounts that existed before this migration get their rows now.
insert into public.profiles (id)
select id from auth.users
on conflict (id) do nothing;

-- Settings -------------------------------------------------------------------

-- One row per user: the synchronised copy of the vocabulary and preferences.
-- The console upserts the whole row without naming a conflict column, so
-- user_id must be the primary key.
create table public.settings (
    user_id uuid primary key references auth.users (id) on delete cascade,
    my_words text not null default '',
    snippets text not null default '',
    replacements text not null default '',
    -- A language code, or empty for automatic detection.
    language text not null default '',
    autolearn boolean not null default true,
    watch_corrections boolean not null default false,
    updated_at timestamptz not null default now()
);

alter table public.settings enable row level security;

revoke all on table public.settings from anon, authenticated;
grant select, insert, update, delete on table public.settings to authenticated;
grant all on table public.settings to service_role;

create policy "settings: read own" on public.settings
    for select to authenticated using (user_id = (select auth.uid()));
create policy "settings: insert own" on public.settings
    for insert to authenticated with check (user_id = (select auth.uid()));
create policy "settings: update own" on public.settings
    for update to authenticated
    using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy "settings: delete own" on public.settings
    for delete to authenticated using (user_id = (select auth.uid()));
