-- What each user keeps, in bytes: the texts of their rounds and corrections and
-- their recordings. The service checks its storage quota against this one row
-- (under a per-user lock, in the transaction that writes), instead of adding up
-- every round of the user each time. Triggers keep it up to date, whoever
-- writes or deletes.

create table public.storage_usage (
    user_id uuid primary key,
    bytes bigint not null default 0
);

alter table public.storage_usage enable row level security;

revoke all on table public.storage_usage from anon, authenticated;
grant select on table public.storage_usage to authenticated;
grant all on table public.storage_usage to service_role;

create policy "storage_usage: read own" on public.storage_usage
    for select to authenticated using (user_id = (select auth.uid()));

insert into public.storage_usage (user_id, bytes)
select user_id, sum(b) from (
    select user_id, coalesce(octet_length(raw_transcript), 0) + coalesce(octet_length(final_text), 0) as b
        from public.dictation_events
    union all
    select user_id, size_bytes from public.round_clips
    union all
    select user_id, octet_length(corrected_text) from public.corrections
) as kept
group by user_id;

create function private.add_storage_usage(owner uuid, delta bigint) returns void
    language sql
    security definer
    set search_path = ''
as $$
    insert into public.storage_usage as u (user_id, bytes) values (owner, delta)
    on conflict (user_id) do update set bytes = u.bytes + excluded.bytes;
$$;
revoke all on function private.add_storage_usage(uuid, bigint) from public;

create function private.track_round_usage() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    if tg_op in ('INSERT', 'UPDATE') then
        perform private.add_storage_usage(new.user_id,
            coalesce(octet_length(new.raw_transcript), 0) + coalesce(octet_length(new.final_text), 0));
    end if;
    if tg_op in ('DELETE', 'UPDATE') then
        perform private.add_storage_usage(old.user_id,
            -(coalesce(octet_length(old.raw_transcript), 0) + coalesce(octet_length(old.final_text), 0)));
    end if;
    return null;
end;
$$;
revoke all on function private.track_round_usage() from public;

create trigger track_usage
    after insert or delete or update of raw_transcript, final_text on public.dictation_events
    for each row execute function private.track_round_usage();

create function private.track_clip_usage() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        perform private.add_storage_usage(new.user_id, new.size_bytes);
    else
        perform private.add_storage_usage(old.user_id, -old.size_bytes);
    end if;
    return null;
end;
$$;
revoke all on function private.track_clip_usage() from public;

create trigger track_usage
    after insert or delete on public.round_clips
    for each row execute function private.track_clip_usage();

create function private.track_correction_usage() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        perform private.add_storage_usage(new.user_id, octet_length(new.corrected_text));
    else
        perform private.add_storage_usage(old.user_id, -octet_length(old.corrected_text));
    end if;
    return null;
end;
$$;
revoke all on function private.track_correction_usage() from public;

create trigger track_usage
    after insert or delete on public.corrections
    for each row execute function private.track_correction_usage();

-- Deleting an account erases its usage row too.
create or replace function private.delete_rows_of_deleted_user() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    delete from public.corrections where user_id = old.id;
    delete from public.round_clips where user_id = old.id;
    delete from public.dictation_events where user_id = old.id;
    delete from public.profiles where id = old.id;
    delete from public.storage_usage where user_id = old.id;
    return old;
end;
$$;
