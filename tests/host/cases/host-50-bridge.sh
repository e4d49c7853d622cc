#!/usr/bin/env bash
# The page bridge under bad input: unknown commands, missing or wrong-typed arguments, bad event
# names, forbidden window operations, malformed, huge and deeply nested messages all get clear
# rejections and the host keeps working; events from one page reach every page in the order they were sent,
# and overlay-show from a page shows the overlay. Read-only window queries and the link the
# program was started with are answered.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

cat >"$VX_TMP/bridge.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') window.addEventListener('load', async () => {
  const v = window.__voxlet;
  const raw = (message) => window.webkit.messageHandlers.voxlet.postMessage(message).then(JSON.parse);
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const out = {
    unknown: await settle(v.invoke('Insert_Text', { text: 'x' })),
    missing: await settle(v.invoke('insert_text', {})),
    wrongType: await settle(v.invoke('set_watch', { enabled: 'yes' })),
    badEvent: await settle(v.emit('bad name!', null)),
    badTarget: await settle(v.emitTo('tray', 'x', null)),
    forbidden: await raw(JSON.stringify({ kind: 'window', op: 'setIgnoreCursorEvents' })),
    malformed: await raw('{not json'),
    notText: await raw({ kind: 'invoke', command: 'insert_text' }),
    huge: await raw('x'.repeat(96 * 1024 * 1024 + 1)),
    // 100 000 levels (200 KB): once a crash on the recursion of copying it.
    deep: await raw('{"kind":"emit","event":"deep","payload":' + '['.repeat(100000) + ']'.repeat(100000) + '}'),
    queries: { visible: await v.window.isVisible(), title: await v.window.title(), start: await v.deepLink.getCurrent() },
  };
  for (let i = 0; i < 50; i++) v.emit('order-check', i);
  await v.emit('overlay-show');
  v.testReport({ probe: 'bridge', ...out });
});
SCRIPT
VX_EXTRA_SCRIPT=$VX_TMP/bridge.js vx_start_voxlet 'voxlet://auth?code=first'
vx_wait 180 vx_has 'r.kind === "report" && r.data.probe === "bridge"' || vx_fail "the bridge probe did not report"
grep '"probe":"bridge"' "$VX_OBSERVE"

expect() {  # expect NAME 'error text as a JS string literal'
  vx_has "r.data && r.data.probe === 'bridge' && r.data.$1.ok === false && r.data.$1.error === $2" || vx_fail "$1: expected $2"
}
expect unknown '"unknown command \"Insert_Text\""'
expect missing '"insert_text: missing argument \"text\""'
expect wrongType '"set_watch: argument \"enabled\" must be a boolean"'
expect badEvent '"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."'
expect badTarget '"unknown window \"tray\""'
expect forbidden '"window operation \"setIgnoreCursorEvents\" is not permitted"'
expect malformed '"malformed bridge message"'
expect notText '"malformed bridge message"'
# (whether main is visible depends on the console page, which shows itself when signed out)
vx_has "r.data && r.data.probe === 'bridge' && typeof r.data.queries.visible === 'boolean' && r.data.queries.title === 'Voxlet' && JSON.stringify(r.data.queries.start) === JSON.stringify(['voxlet://auth?code=first'])" \
  || vx_fail "window queries or the start link are wrong"
expect huge '"bridge message too large (100663297 bytes, limit 100663296)"'
expect deep '"bridge message nested too deeply (more than 64 levels)"'

# Fifty emits without waiting: both pages got all of them, in order.
for window in main overlay; do
  order=$(node -e '
    const lines = require(process.env.VX_READ_RECORDS)(process.argv[1]);
    console.log(lines.filter((r) => r.kind === "observe" && r.window === process.argv[2] && r.event === "order-check").map((r) => r.payload).join(","));
  ' "$VX_OBSERVE" "$window")
  [ "$order" = "$(seq -s, 0 49)" ] || vx_fail "$window got the events as: $order"
done
vx_until 30 'test "$(vx_overlay_state | cut -d" " -f3)" = IsViewable' || vx_fail "overlay-show did not show the overlay"
kill -0 "$VX_PID" || vx_fail "the host died"
