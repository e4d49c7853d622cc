// The Insights tab: the last 30 days of stored rounds as four charts drawn in
// SVG. Each chart is an image with a short description for screen readers,
// and its figures are also given as a table, shown on request.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { INSIGHT_ROUNDS_LIMIT, TYPING_WPM, type DayFigure, type InsightFigures, type Insights } from '../engine/insights';
import { insightsTexts as t } from '../texts/insights';
import { Chord } from './brand';

const numbers = new Intl.NumberFormat();
const dayLabel = (ms: number) => new Date(ms).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

/** One chart card: the picture, then its figures as a table behind a disclosure. */
function ChartCard({ id, title, desc, lead, children, table }: {
  id: string; title: string; desc: string; lead?: ComponentChildren; children: ComponentChildren; table: ComponentChildren;
}) {
  return (
    <section class="card chart-card" aria-labelledby={`${id}-title`}>
      <h2 class="card-title" id={`${id}-title`}>{title}</h2>
      {lead}
      <p class="hint" id={`${id}-desc`}>{desc}</p>
      <div class="chart" role="img" aria-labelledby={`${id}-title`} aria-describedby={`${id}-desc`}>{children}</div>
      <details class="chart-table">
        <summary>{t.showTable}</summary>
        {table}
      </details>
    </section>
  );
}

const W = 600;
const H = 160;
const PAD = { left: 34, right: 8, top: 10, bottom: 22 };

function axisTicks(max: number): number[] {
  if (max <= 0) return [0];
  const step = Math.pow(10, Math.floor(Math.log10(max)));
  const nice = max / step > 5 ? step * 2 : max / step > 2 ? step : step / 2;
  // Up to the first tick at or above the largest figure, so the chart's top is a labelled line.
  const ticks: number[] = [];
  for (let v = 0; ticks.length === 0 || ticks.at(-1)! < max; v += nice) ticks.push(Math.round(v));
  return ticks;
}

function Axes({ max, days }: { max: number; days: DayFigure[] }) {
  const innerH = H - PAD.top - PAD.bottom;
  const y = (v: number) => PAD.top + innerH - (max > 0 ? (v / max) * innerH : 0);
  const x = (i: number) => PAD.left + ((i + 0.5) * (W - PAD.left - PAD.right)) / days.length;
  return (
    <g class="axes" aria-hidden="true">
      {axisTicks(max).map((v) => (
        <g key={v}>
          <line x1={PAD.left} x2={W - PAD.right} y1={y(v)} y2={y(v)} class="grid" />
          <text x={PAD.left - 6} y={y(v) + 4} text-anchor="end">{numbers.format(v)}</text>
        </g>
      ))}
      {[0, 10, 20, days.length - 1].map((i) => (
        <text key={i} x={x(i)} y={H - 6} text-anchor="middle">{dayLabel(days[i].start)}</text>
      ))}
    </g>
  );
}

function WordsChart({ days }: { days: DayFigure[] }) {
  const top = axisTicks(Math.max(1, ...days.map((d) => d.words))).at(-1)!;
  const innerH = H - PAD.top - PAD.bottom;
  const slot = (W - PAD.left - PAD.right) / days.length;
  return (
    <svg viewBox={`0 0 ${W} ${H}`} class="chart-svg" aria-hidden="true" focusable="false">
      <Axes max={top} days={days} />
      {days.map((d, i) => {
        const h = (d.words / top) * innerH;
        return <rect key={d.start} class="bar" x={PAD.left + i * slot + slot * 0.15} width={slot * 0.7}
          y={PAD.top + innerH - h} height={h} rx={2} />;
      })}
    </svg>
  );
}

function SpeedChart({ days }: { days: DayFigure[] }) {
  const timed = days.map((d, i) => ({ i, wpm: d.wpm })).filter((p): p is { i: number; wpm: number } => p.wpm !== null);
  const top = axisTicks(Math.max(1, ...timed.map((p) => p.wpm))).at(-1)!;
  const innerH = H - PAD.top - PAD.bottom;
  const x = (i: number) => PAD.left + ((i + 0.5) * (W - PAD.left - PAD.right)) / days.length;
  const y = (v: number) => PAD.top + innerH - (v / top) * innerH;
  const path = timed.map((p, k) => `${k === 0 ? 'M' : 'L'}${x(p.i).toFixed(1)},${y(p.wpm).toFixed(1)}`).join(' ');
  return (
    <svg viewBox={`0 0 ${W} ${H}`} class="chart-svg" aria-hidden="true" focusable="false">
      <Axes max={top} days={days} />
      {timed.length > 1 && <path d={path} class="line" />}
      {timed.map((p) => <circle key={p.i} cx={x(p.i)} cy={y(p.wpm)} r={3.5} class="dot" />)}
    </svg>
  );
}

function SavedChart({ f }: { f: InsightFigures }) {
  const max = Math.max(f.typingMs, f.speakingMs, 1);
  const bar = (ms: number) => Math.max(2, (ms / max) * (W - 170));
  return (
    <svg viewBox={`0 0 ${W} 84`} class="chart-svg" aria-hidden="true" focusable="false">
      <text x={0} y={24} class="label">{t.typing(TYPING_WPM)}</text>
      <rect x={150} y={10} height={20} width={bar(f.typingMs)} rx={4} class="bar muted" />
      <text x={0} y={64} class="label">{t.speaking}</text>
      <rect x={150} y={50} height={20} width={bar(f.speakingMs)} rx={4} class="bar" />
    </svg>
  );
}

function AppsChart({ f }: { f: InsightFigures }) {
  const max = Math.max(1, ...f.apps.map((a) => a.words));
  const row = 30;
  return (
    <svg viewBox={`0 0 ${W} ${f.apps.length * row}`} class="chart-svg" aria-hidden="true" focusable="false">
      {f.apps.map((a, i) => (
        <g key={a.name}>
          <text x={0} y={i * row + 19} class="label">{a.name.length > 22 ? `${a.name.slice(0, 21)}…` : a.name}</text>
          <rect x={170} y={i * row + 6} height={18} width={Math.max(2, (a.words / max) * (W - 250))} rx={4} class="bar" />
          <text x={176 + Math.max(2, (a.words / max) * (W - 250))} y={i * row + 19} class="figure">{numbers.format(a.words)}</text>
        </g>
      ))}
    </svg>
  );
}

function minutes(ms: number): string { return t.minutes(ms / 60_000); }

function Charts({ f }: { f: InsightFigures }) {
  const best = f.days.reduce((a, b) => (b.words > a.words ? b : a), f.days[0]);
  const timed = f.days.filter((d) => d.wpm !== null);
  const c = t.columns;
  return (
    <>
      <p class="insights-summary">{t.summary(f.rounds, numbers.format(f.words))}</p>
      {f.partial && <p class="hint">{t.partial(INSIGHT_ROUNDS_LIMIT)}</p>}
      <ChartCard id="insights-words" title={t.wordsTitle}
        desc={t.wordsDesc(numbers.format(f.words), numbers.format(best.words), dayLabel(best.start))}
        table={<table><thead><tr><th scope="col">{c.day}</th><th scope="col">{c.words}</th></tr></thead>
          <tbody>{f.days.map((d) => <tr key={d.start}><td>{dayLabel(d.start)}</td><td>{numbers.format(d.words)}</td></tr>)}</tbody></table>}>
        <WordsChart days={f.days} />
      </ChartCard>
      <ChartCard id="insights-speed" title={t.speedTitle}
        desc={timed.length > 0 ? t.speedDesc(dayLabel(timed[0].start), dayLabel(timed.at(-1)!.start)) : t.speedNone}
        table={<table><thead><tr><th scope="col">{c.day}</th><th scope="col">{c.wpm}</th></tr></thead>
          <tbody>{timed.map((d) => <tr key={d.start}><td>{dayLabel(d.start)}</td><td>{d.wpm}</td></tr>)}</tbody></table>}>
        <SpeedChart days={f.days} />
      </ChartCard>
      <ChartCard id="insights-saved" title={t.savedTitle}
        lead={f.typingMs > 0 && <p class="saved-figure">{t.saved(minutes(f.savedMs))}</p>}
        desc={f.typingMs > 0 ? t.savedHint(TYPING_WPM) : t.savedNone}
        table={<table><thead><tr><th scope="col">{c.what}</th><th scope="col">{c.time}</th></tr></thead>
          <tbody>
            <tr><td>{t.typing(TYPING_WPM)}</td><td>{minutes(f.typingMs)}</td></tr>
            <tr><td>{t.speaking}</td><td>{minutes(f.speakingMs)}</td></tr>
          </tbody></table>}>
        <SavedChart f={f} />
      </ChartCard>
      <ChartCard id="insights-apps" title={t.appsTitle} desc={f.apps.length > 0 ? t.appsHint : t.appsNone}
        table={<table><thead><tr><th scope="col">{c.app}</th><th scope="col">{c.words}</th><th scope="col">{c.rounds}</th></tr></thead>
          <tbody>{f.apps.map((a) => <tr key={a.name}><td>{a.name}</td><td>{numbers.format(a.words)}</td><td>{a.rounds}</td></tr>)}</tbody></table>}>
        <AppsChart f={f} />
      </ChartCard>
    </>
  );
}

export function InsightsTab({ insights }: { insights?: Insights }) {
  // Each visit reads the rounds again, and so does each dictation while the tab is shown.
  useEffect(() => insights?.watch(), [insights]);
  const f = insights?.figures.value ?? null;
  const state = insights?.state.value ?? 'unavailable';
  return (
    <div class="tab-panel insights">
      <header class="tab-head">
        <h1>{t.title}</h1>
        <p class="sub">{t.sub}</p>
      </header>
      {f === null && state === 'loading' && <p class="hint" role="status">{t.loading}</p>}
      {f === null && state === 'unavailable' && <p class="hint" role="status">{t.unavailable}</p>}
      {f !== null && f.rounds === 0 && (
        <section class="card empty-state">
          <h2>{t.emptyHeading}</h2>
          <p>{t.emptyBefore}<Chord />{t.emptyAfter}</p>
        </section>
      )}
      {f !== null && f.rounds > 0 && <Charts f={f} />}
    </div>
  );
}
