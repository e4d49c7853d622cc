// The console page's start-up, step by step, for bench/host.sh.
//   node startup_trace.js OBSERVE   (STARTED=<process start, ms since the epoch>)
//     prints one JSON line: each step's time after the process started.
//   node startup_trace.js --summary  (those lines on stdin)
//     prints the median time each step took.
// (WebKit keeps no resource timing entries for the pages' own scheme, so the page's steps are
// those of its navigation.)
const fs = require('node:fs');

const steps = [
  ['chord', 'chord held (process start, the launcher\'s grab)'],
  ['tray', 'host loaded, GTK, windows and tray icon in place'],
  ['loading', 'local service checked, pages asked to load'],
  ['asked', 'first load returned (sets up the graphics display)'],
  ['navigation', 'console navigation begins (its web process starts)'],
  ['document', 'document received'],
  ['contentLoaded', 'DOMContentLoaded done (scripts fetched and run)'],
  ['loaded', 'load event (the rest: fonts, images, late fetches)'],
];

function trace(file, started) {
  const records = require('../../tests/host/observations.js')(file);
  const host = (event) => records.find((r) => r.kind === 'host' && r.event === event)?.at;
  const page = records.find((r) => r.kind === 'report' && r.window === 'main' && r.data?.trace)?.data;
  const registered = records.find((r) => r.kind === 'host' && r.event === 'chord-registered');
  const after = (t) => (t ? Math.round((t - started) * 10) / 10 : null);
  return {
    // When the launcher held the chord; a build without the launcher only says when it registered it.
    chord: after(registered?.held_at ?? registered?.at),
    tray: after(host('tray-ready')),
    loading: after(host('pages-loading')),
    asked: after(host('started')),
    navigation: after(page?.trace.origin),
    document: after(page?.trace.document),
    contentLoaded: after(page?.trace.contentLoaded),
    loaded: after(page?.loaded),
  };
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

function summary(lines) {
  const runs = lines.filter(Boolean).map((l) => JSON.parse(l)).filter((r) => steps.every(([k]) => r[k] != null));
  if (runs.length === 0) return console.log('  (no complete start-up trace)');
  console.log(`  step by step (median over ${runs.length} starts, ms each step took):`);
  let previous = null;
  for (const [key, label] of steps) {
    const took = median(runs.map((r) => r[key] - (previous ? r[previous] : 0)));
    console.log(`    ${label.padEnd(56)} ${took.toFixed(1).padStart(7)} ms`);
    previous = key;
  }
}

if (process.argv[2] === '--summary') summary(fs.readFileSync(0, 'utf8').split('\n'));
else console.log(JSON.stringify(trace(process.argv[2], Number(process.env.STARTED))));
