#!/usr/bin/env bash
# Google sign-in inside the host against a fake Supabase project over HTTPS: the signed-out console
# moves to /sign-in, "Continue with Google" hands the project's authorize link to the desktop's
# browser through open_url, and a second launch with the program's link brings the code back to the
# running copy, whose page exchanges it with the verifier it kept: a refused code shows the
# hand-off error, a good one lands on /app signed in.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
[ "$(id -u)" = 0 ] || vx_fail "this case needs root for a private mount namespace"

# A private certificate authority for the fake project; only this case's voxlet trusts it, through
# the system bundle replaced inside its own mount namespace.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Voxlet test CA' \
  -keyout "$VX_TMP/ca.key" -out "$VX_TMP/ca.crt" >/dev/null 2>&1 || vx_fail "no test CA"
openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout "$VX_TMP/server.key" -out "$VX_TMP/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$VX_TMP/server.ext"
openssl x509 -req -in "$VX_TMP/server.csr" -CA "$VX_TMP/ca.crt" -CAkey "$VX_TMP/ca.key" -CAcreateserial -days 2 \
  -extfile "$VX_TMP/server.ext" -out "$VX_TMP/server.crt" >/dev/null 2>&1 || vx_fail "no server certificate"
cat /etc/ssl/certs/ca-certificates.crt "$VX_TMP/ca.crt" >"$VX_TMP/bundle.crt"

requests=$VX_TMP/requests.jsonl
: >"$requests"
vx_spawn fake-supabase node "$VOXLET_ROOT/tests/host/fake_supabase_auth.mjs" "$VX_TMP/server.key" "$VX_TMP/server.crt" "$requests"
vx_wait 60 grep -q '^port ' "$VX_TMP/fake-supabase.log" || vx_fail "the fake project did not start"
project=https://127.0.0.1:$(awk '/^port / {print $2}' "$VX_TMP/fake-supabase.log")

# The desktop's browser: records every https link it is asked to open.
cat >"$VX_TMP/opener.sh" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$VX_TMP/opened.txt"
OPENER
chmod +x "$VX_TMP/opener.sh"
cat >"$XDG_DATA_HOME/applications/voxlet-test-opener.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Test opener
Exec=$VX_TMP/opener.sh %u
MimeType=x-scheme-handler/https;
NoDisplay=true
ENTRY
printf '[Default Applications]\nx-scheme-handler/https=voxlet-test-opener.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

# The console page reports where it is; the sign-in page presses
# "Continue with Google" at start and reports the hand-off error with where the button is, for a
# real click later.
cat >"$VX_TMP/sign-in.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const report = (data) => window.__voxlet.testReport(data);
  const path = location.pathname;
  report({ step: 'page', path });
  const poll = (check, then) => { const t = setInterval(() => { const v = check(); if (v) { clearInterval(t); then(v); } }, 50); };
  if (path.startsWith('/sign-in')) {
    const painted = (data) => requestAnimationFrame(() => requestAnimationFrame(() => report(data)));
    poll(() => document.querySelector('.signin-google'), (button) => { button.click(); report({ step: 'google', n: 1 }); });
    poll(() => document.querySelector('.signin-handoff'), () => painted({ step: 'pending-shown' }));
    poll(() => document.querySelector('.signin-error'), (line) => {
      const box = document.querySelector('.signin-google').getBoundingClientRect();
      painted({ step: 'error', text: line.textContent, hint: !!document.querySelector('.signin-handoff'),
        form: !!document.querySelector('input[type=email]'), x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
    });
  }
  // The program's own scheme serves a route with a query as it serves the route alone.
  if (path === '/sign-in/') {
    const page = (p) => fetch(p).then(async (r) => `${r.status} ${await r.text()}`);
    Promise.all(['/auth/desktop', '/auth/desktop?code=abc&state=x', '/app', '/app?code=abc'].map(page))
      .then(([a, b, c, d]) => report({ step: 'scheme', same: a === b && c === d && a.startsWith('200 ') && c.startsWith('200 ') }));
  }
  if (path.startsWith('/app')) {
    poll(() => document.querySelector('.account-email')?.textContent,
      (email) => requestAnimationFrame(() => requestAnimationFrame(() => report({ step: 'signed-in', email }))));
  }
}
SCRIPT

# This case's voxlet, in its own mount namespace where the system bundle also holds the test CA.
mkdir -p "$VX_TMP/bin"
cat >"$VX_TMP/bin/voxlet" <<WRAPPER
#!/bin/sh
exec unshare -m sh -c 'mount --bind "\$0" /etc/ssl/certs/ca-certificates.crt && exec "\$@"' "$VX_TMP/bundle.crt" "$BUILD/voxlet" "\$@"
WRAPPER
chmod +x "$VX_TMP/bin/voxlet"
real_build=$BUILD
export VOXLET_SUPABASE_URL=$project VOXLET_SUPABASE_ANON_KEY=anon-key-for-tests VOXLET_SERVICE_URL=https://voxlet.example
VX_EXTRA_SCRIPT=$VX_TMP/sign-in.js BUILD=$VX_TMP/bin vx_start_voxlet

report() { vx_has "r.kind === 'report' && r.window === 'main' && r.data && $1"; }
vx_wait 20 report "r.data.step === 'scheme'" || vx_fail "the scheme check did not run"
report "r.data.step === 'scheme' && r.data.same" || vx_fail "a query changes what the program's scheme serves"
vx_wait 20 report "r.data.step === 'page' && r.data.path === '/sign-in/'" || vx_fail "the signed-out console did not move to /sign-in"
vx_wait 60 test -s "$VX_TMP/opened.txt" || vx_fail "Continue with Google opened nothing"
vx_wait 60 vx_main_visible || vx_fail "the console window was not shown for sign-in"
# The link went out as the project's authorize address, coming back through the hand-off page.
check_authorize() {
  node -e '
    const [line, project] = process.argv.slice(1);
    const url = new URL(line);
    const ok = url.origin + url.pathname === project + "/auth/v1/authorize" && url.searchParams.get("provider") === "google"
      && url.searchParams.get("redirect_to") === "https://voxlet.example/auth/desktop"
      && url.searchParams.get("code_challenge_method") === "s256" && (url.searchParams.get("code_challenge") ?? "").length >= 43;
    process.exit(ok ? 0 : 1);' "$1" "$project"
}
check_authorize "$(sed -n 1p "$VX_TMP/opened.txt")" || vx_fail "open_url got: $(cat "$VX_TMP/opened.txt")"
vx_wait 60 report "r.data.step === 'pending-shown'" || vx_fail "no hint about finishing in the browser"
import -window root "$TEST_OUTPUT/sign-in-google-pending.png" 2>/dev/null || true

# A refused code: the second launch hands it over, the page exchanges it and shows the error.
timeout 20 "$real_build/voxlet" 'voxlet://auth?code=bad-code' >"$VX_TMP/second-1.log" 2>&1 || vx_fail "the second launch failed: $(cat "$VX_TMP/second-1.log")"
vx_wait 60 vx_has "r.kind === 'observe' && r.window === 'main' && r.event === 'deep-link://new-url' && r.payload[0] === 'voxlet://auth?code=bad-code'" \
  || vx_fail "the link did not reach the page"
vx_wait 60 report "r.data.step === 'error'" || vx_fail "no hand-off error"
report "r.data.step === 'error' && r.data.text === 'Sign-in handoff failed — try again, or use the email code.' && !r.data.hint && r.data.form" \
  || vx_fail "the hand-off error is wrong: $(grep '"error"' "$VX_OBSERVE")"
grep -q '"auth_code":"bad-code"' "$requests" || vx_fail "the refused code never reached the project"
import -window root "$TEST_OUTPUT/sign-in-handoff-error.png" 2>/dev/null || true

# Google again, pressed with the pointer, then the good code: exchanged with the verifier of that
# second start.
read -r gx gy < <(vx_value "r.kind === 'report' && r.data && r.data.step === 'error'" "r.data.x + ' ' + r.data.y")
# The console window on screen (its parked twin lives far off-screen).
main_window=
for id in $(xdotool search --onlyvisible --name '^Voxlet$' 2>/dev/null); do
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Width/ {w=$2} END {exit !(x > -1000 && w >= 1000)}' && main_window=$id
done
[ -n "$main_window" ] || vx_fail "no console window to click in"
xdotool mousemove --window "$main_window" "$gx" "$gy" click 1
vx_wait 60 sh -c "[ \$(wc -l <'$VX_TMP/opened.txt') -ge 2 ]" || vx_fail "the second Google start opened nothing"
second=$(sed -n 2p "$VX_TMP/opened.txt")
check_authorize "$second" || vx_fail "the second link: $second"
timeout 20 "$real_build/voxlet" 'voxlet://auth?code=good-code' >"$VX_TMP/second-2.log" 2>&1 || vx_fail "the second launch failed: $(cat "$VX_TMP/second-2.log")"
vx_wait 20 report "r.data.step === 'signed-in' && r.data.email === 'cho@example.test'" || vx_fail "the console did not land on /app signed in"
node -e '
  const [file, link] = process.argv.slice(1);
  const lines = require(process.env.VX_READ_RECORDS)(file);
  const exchange = lines.filter((r) => r.path === "/auth/v1/token" && r.query.grant_type === "pkce" && r.body.auth_code === "good-code");
  if (exchange.length !== 1) { console.error("exchanges of the good code:", exchange.length); process.exit(1); }
  const body = exchange[0].body;
  if (Object.keys(body).sort().join() !== "auth_code,code_verifier") { console.error("body:", body); process.exit(1); }
  const challenge = require("crypto").createHash("sha256").update(body.code_verifier).digest("base64url");
  if (challenge !== new URL(link).searchParams.get("code_challenge")) { console.error("verifier does not match the challenge"); process.exit(1); }
' "$requests" "$second" || vx_fail "the exchange did not carry the code and the kept verifier"
import -window root "$TEST_OUTPUT/sign-in-host-signed-in.png" 2>/dev/null || true
echo "sign-in-handoff: ok"
