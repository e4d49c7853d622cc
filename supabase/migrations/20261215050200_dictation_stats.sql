-- The statistics card: one record for the calling user.
--
-- Definitions (all calendar arithmetic in UTC, since the schema does not know the
-- user's time zone):
--   total_words  the words of every stored round (word_count, which the service
--                counts from the final text; rounds stored without content keep
--                their count).
--   week_words   the words of the rounds created since Monday 00:00 of the
--                current ISO week.
--   streak_days  the number of consecutive calendar days, each with at least one
--                round of one word or more, that ends today, or yesterday when
--                there is no round yet today (the streak is only broken once a
--                whole day has passed without dictation); 0 otherwise.
--   wpm          speaking speed over the newest 200 rounds whose speech length is
--                known: their words divided by their speech minutes, rounded to a
--                whole number; 0 when there is no such round.

grant usage on schema private to authenticated, service_role;

-- The arithmetic, with the user and the moment as arguments so it can be checked
-- against fixed dates. It runs with the caller's rights: a signed-in user who
-- passes someone else's id sees no rows through row-level security and gets zeros.
create function private.dictation_stats_for(
    p_user uuid,
    p_now timestamptz,
    out total_words bigint,
    out week_words bigint,
    out streak_days integer,
    out wpm bigint)
    language sql
    stable
    set search_path = ''
as $$
    with mine as (
        select created_at, word_count, speech_ms
        from public.dictation_events
        where user_id = p_user
    ),
    bounds as (
        select (p_now at time zone 'UTC')::date as today,
               date_trunc('week', p_now at time zone 'UTC') at time zone 'UTC' as week_start
    ),
    days as (
        select distinct (created_at at time zone 'UTC')::date as day
        from mine
        where word_count > 0
    ),
    anchor as (
        select max(day) as day
        from days, bounds
        where day in (bounds.today, bounds.today - 1)
    ),
    chain as (
        select anchor.day - days.day as behind,
               row_number() over (order by days.day desc) - 1 as position
        from days, anchor
        where days.day <= anchor.day
    ),
    timed as (
        select word_count, speech_ms
        from mine
        where speech_ms > 0
        order by created_at desc
        limit 200
    )
    select
        coalesce((select sum(word_count) from mine), 0)::bigint,
        coalesce((select sum(word_count) from mine, bounds where created_at >= bounds.week_start), 0)::bigint,
        (select count(*) from chain where behind = position)::integer,
        coalesce((select round(sum(word_count) * 60000.0 / sum(speech_ms)) from timed), 0)::bigint;
$$;

revoke all on function private.dictation_stats_for(uuid, timestamptz) from public, anon;
grant execute on function private.dictation_stats_for(uuid, timestamptz) to authenticated, service_role;

-- Called as an rpc without arguments. OUT parameters (rather than a returned
-- table) make the REST interface answer one object instead of a list.
create function public.dictation_stats(
    out total_words bigint,
    out week_words bigint,
    out streak_days integer,
    out wpm bigint)
    language sql
    stable
    set search_path = ''
as $$
    select s.total_words, s.week_words, s.streak_days, s.wpm
    from private.dictation_stats_for((select auth.uid()), now()) as s;
$$;

revoke all on function public.dictation_stats() from public, anon;
grant execute on function public.dictation_stats() to authenticated, service_role;
