-- One typical clean-up request, repeated.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"transcript":"um so i think we should ship the new build on friday comma and then new line ' ..
           'tell the team period","vocabulary":["Voxlet","Joana"],"replacements":[{"from":"asap","to":"as soon as possible"}],' ..
           '"context":"Slack","speechMs":3200}'
