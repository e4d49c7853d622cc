#!/usr/bin/env bash
# A 50 MiB recording (about 67 MB of Base64) saved through the real page bridge arrives whole in
# the Downloads folder, and the host answers the next command right after it.
source "$VOXLET_ROOT/tests/host/lib.sh"
vx_setup
downloads=$VX_TMP/Downloads
mkdir -p "$downloads"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

# A WAV file's RIFF and WAVE marks, then bytes i % 251, so a dropped or repeated stretch shows in
# the checksum.
cat >"$VX_TMP/large.js" <<'SCRIPT'
if (window.__voxlet.window.label === 'main') window.addEventListener('load', async () => {
  const v = window.__voxlet;
  const size = 50 * 1024 * 1024;
  // Pieces of a multiple of 3 bytes encode to Base64 that can simply be joined.
  const pieces = [];
  const piece = 3 * 8192;
  for (let start = 0; start < size; start += piece) {
    const length = Math.min(piece, size - start);
    let text = '';
    for (let i = 0; i < length; i++) text += String.fromCharCode(start + i < 12 ? 'RIFF\0\0\0\0WAVE'.charCodeAt(start + i) : (start + i) % 251);
    pieces.push(btoa(text));
  }
  const binary = pieces.join('');
  const started = performance.now();
  let saved;
  try { saved = { ok: true, value: await v.invoke('save_audio', { b64: binary, filename: 'large.wav' }) }; }
  catch (error) { saved = { ok: false, error: String(error) }; }
  const savedMs = performance.now() - started;
  const next = await v.invoke('set_watch', { enabled: false }).then(() => 'answered', (error) => String(error));
  v.testReport({ probe: 'large', saved, next, savedMs: Math.round(savedMs), b64Length: binary.length });
});
SCRIPT
VX_QUIET_CONSOLE=1 VX_EXTRA_SCRIPT=$VX_TMP/large.js vx_start_voxlet
vx_wait 240 vx_has 'r.kind === "report" && r.data && r.data.probe === "large"' || vx_fail "the large save did not report"
grep '"probe":"large"' "$VX_OBSERVE" | cut -c1-300
vx_has "r.data && r.data.probe === 'large' && r.data.saved.ok && r.data.saved.value === '$downloads/large.wav' && r.data.next === 'answered'" \
  || vx_fail "the 50 MiB save was refused or the next command not answered"
node -e '
  const data = require("fs").readFileSync(process.argv[1]);
  if (data.length !== 50 * 1024 * 1024) { console.error("size", data.length); process.exit(1); }
  if (data.subarray(0, 12).toString("latin1") !== "RIFF\0\0\0\0WAVE") { console.error("header"); process.exit(1); }
  for (let i = 12; i < data.length; i++) if (data[i] !== i % 251) { console.error("byte", i); process.exit(1); }
' "$downloads/large.wav" || vx_fail "the saved file is not the bytes sent"
echo "large save: 50 MiB written whole"
