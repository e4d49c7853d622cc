-- New rounds are counted into storage_usage once per statement instead of once
-- per row: the service writes its rounds in batches of dozens, and one grouped
-- upsert costs far less than a trigger call per row. Deletes and text changes
-- keep the row trigger (a trigger on chosen columns cannot see transition
-- tables, and both are rare).

drop trigger track_usage on public.dictation_events;

create trigger track_usage
    after delete or update of raw_transcript, final_text on public.dictation_events
    for each row execute function private.track_round_usage();

create function private.track_inserted_round_usage() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    -- In user order, so two statements with users in common take the usage
    -- rows in the same order.
    insert into public.storage_usage as u (user_id, bytes)
    select user_id, sum(coalesce(octet_length(raw_transcript), 0) + coalesce(octet_length(final_text), 0))
        from inserted
        group by user_id
        order by user_id
    on conflict (user_id) do update set bytes = u.bytes + excluded.bytes;
    return null;
end;
$$;
revoke all on function private.track_inserted_round_usage() from public;

create trigger track_usage_of_inserts
    after insert on public.dictation_events
    referencing new table as inserted
    for each statement execute function private.track_inserted_round_usage();
