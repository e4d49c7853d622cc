-- The application each round was dictated into (the name the desktop host gave
-- it), behind the statistics of where the user dictates. Null when unknown, and
-- null like the texts when the user had content storage switched off.
alter table public.dictation_events add column app text;
