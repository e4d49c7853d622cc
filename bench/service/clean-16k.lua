-- A long dictation (about 16 KB of transcript) cleaned up, repeated: above the
-- size the service cleans on its I/O threads, so it runs on the workers.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"transcript":"' .. string.rep("um so we ship the new build on friday comma and then we rest period ", 235) .. '"}'
