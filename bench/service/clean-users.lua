-- The typical clean-up request of clean.lua, from many users in turn: the
-- tokens are the lines of the file named after "--".
local tokens = {}
local next_token = 0
local body = '{"transcript":"um so i think we should ship the new build on friday comma and then new line ' ..
             'tell the team period","vocabulary":["Voxlet","Joana"],"replacements":[{"from":"asap","to":"as soon as possible"}],' ..
             '"context":"Slack","speechMs":3200}'

function init(args)
  for line in io.lines(args[1]) do
    tokens[#tokens + 1] = line
  end
end

function request()
  next_token = next_token % #tokens + 1
  local headers = { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. tokens[next_token] }
  return wrk.format("POST", nil, headers, body)
end
