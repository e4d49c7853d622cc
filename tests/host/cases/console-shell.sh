#!/usr/bin/env bash
# The console page inside the real desktop host: it finds the host's bridge and draws the
# desktop frame (title bar, unlinked brand, dictation columns, no download panel), and what the
# user types into My words is in the web view's local storage again after a restart.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup

cat >"$VX_TMP/probe.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') {
  const report = (data) => window.__voxlet.testReport({ probe: 'console', ...data });
  const typed = 'Acme, Foo\n\n  Bar  ';
  // Each step waits for what it needs (generously: a first start on a fresh machine is slow)
  // and then reports what it found.
  const until = (test, limit) => new Promise((resolve) => {
    const started = performance.now();
    const look = setInterval(() => {
      if (!test() && performance.now() - started < limit) return;
      clearInterval(look);
      resolve();
    }, 50);
  });
  const drawn = () => document.querySelector('.sidebar') && document.querySelector('.dictation-columns')
    && document.querySelector('.titlebar');
  until(drawn, 60000).then(async () => {
    const frame = {
      step: 'frame',
      titlebar: !!document.querySelector('.titlebar'),
      moved: document.documentElement.classList.contains('has-titlebar'),
      brandLink: !!document.querySelector('a.brand'),
      download: !!document.querySelector('.download-panel'),
      columns: !!document.querySelector('.dictation-columns'),
      stored: localStorage.getItem('voxlet.mywords'),
    };
    const dictionary = [...document.querySelectorAll('.nav-item')].find((b) => b.textContent === 'Dictionary');
    dictionary?.click();
    const boxNow = () => document.querySelector('textarea[aria-label="My words"]');
    const badge = () => document.querySelector('#mywords-heading .badge')?.textContent ?? null;
    // The tab may load its code on first use; a stored list shows in the box once it is drawn.
    await until(() => boxNow() && (frame.stored === null || boxNow().value !== ''), 30000);
    const box = boxNow();
    frame.shownAtStart = box ? box.value : null;
    frame.badgeAtStart = badge();
    if (box && frame.stored === null) {
      box.value = typed;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await until(() => localStorage.getItem('voxlet.mywords') !== null && badge() !== frame.badgeAtStart, 30000);
    }
    report({ ...frame, badge: badge(), storedNow: localStorage.getItem('voxlet.mywords') });
  });
}
SCRIPT

VX_EXTRA_SCRIPT=$VX_TMP/probe.js vx_start_voxlet
vx_wait 120 vx_has 'r.kind === "report" && r.data.probe === "console"' || vx_fail "the console did not report"
echo "first start: $(grep '"probe":"console"' "$VX_OBSERVE")"
vx_has 'r.data && r.data.probe === "console" && r.data.titlebar && r.data.moved && !r.data.brandLink && !r.data.download && r.data.columns' \
  || vx_fail "the console did not draw its desktop frame"
vx_has 'r.data && r.data.probe === "console" && r.data.stored === null && r.data.badge === "3" && r.data.storedNow === "Acme, Foo\n\n  Bar  "' \
  || vx_fail "typing into My words did not reach the badge and the store"

# Wait until the web view's storage has written the list to disk (as UTF-8 or UTF-16), then
# start again.
storage=$XDG_DATA_HOME/com.northpier.voxlet/webkit
on_disk() { grep -rqa 'Acme, Foo' "$storage" || grep -rqaP 'A\x00c\x00m\x00e\x00,\x00 \x00F\x00o\x00o\x00' "$storage"; }
vx_wait 60 on_disk || vx_fail "My words never reached the disk under $storage: $(find "$storage" -type f | head -20)"
kill "$VX_PID"
vx_wait 60 bash -c "! kill -0 $VX_PID" || kill -9 "$VX_PID" 2>/dev/null || true
: >"$VX_OBSERVE"
VX_EXTRA_SCRIPT=$VX_TMP/probe.js vx_start_voxlet
vx_wait 120 vx_has 'r.kind === "report" && r.data.probe === "console"' || vx_fail "the console did not report after the restart"
echo "second start: $(grep '"probe":"console"' "$VX_OBSERVE")"
vx_has 'r.data && r.data.probe === "console" && r.data.stored === "Acme, Foo\n\n  Bar  " && r.data.shownAtStart === "Acme, Foo\n\n  Bar  " && r.data.badgeAtStart === "3"' \
  || vx_fail "My words did not survive the restart"

# A second launch shows the console window: keep a picture of the page in the real web view.
timeout 20 "$BUILD/voxlet" >/dev/null 2>&1 || true
vx_wait 30 xdotool search --onlyvisible --name '^Voxlet$' || vx_fail "the console window was not shown"
sleep 1
import -window root "$TEST_OUTPUT/console-in-host.png" || vx_fail "no screenshot"
echo "console shell: ok"
