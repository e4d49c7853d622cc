// The record button with its status and timing lines, the "Heard" panel and
// the handsfree toggle. Rendering only: every action is the controller's.
import { timingLine } from '../../engine/round';
import { recordTexts, roundTexts } from '../../texts/dictation';
import type { DictationView } from './context';

/** Relative heights of the glyph's five bars, in the 38 px tall glyph. */
const GLYPH = [12, 24, 36, 24, 12];

export function RecordButton({ engine }: { engine: DictationView }) {
  const { controller } = engine;
  const recording = controller.state.value === 'recording';
  const disabled = controller.busy.value || engine.micBlocked.value;
  const level = recording ? engine.level.value : 0;
  const release = () => { if (engine.inHost) controller.release(); };
  return (
    <button
      type="button"
      class={`record-button${recording ? ' recording' : ''}`}
      aria-label={recordTexts.button}
      disabled={disabled}
      onContextMenu={(e) => e.preventDefault()}
      onPointerDown={(e) => {
        if (!engine.inHost || e.button !== 0) return;
        controller.consolePress();
      }}
      onPointerUp={release}
      onPointerLeave={release}
      onPointerCancel={release}
    >
      <span class="record-glyph" aria-hidden="true">
        {GLYPH.map((h, i) => {
          // Bars 1, 3 and 5 and bars 2 and 4 answer the voice differently, so the glyph ripples.
          const scale = !recording ? 1 : i % 2 === 0 ? 0.3 + 1.1 * level : 0.24 + 1.3 * level;
          return <i key={i} style={{ height: `${h}px`, transform: `scaleY(${scale.toFixed(3)})` }} />;
        })}
      </span>
    </button>
  );
}

export function StatusLines({ engine }: { engine: DictationView }) {
  const { controller } = engine;
  const busy = controller.busy.value;
  const line = engine.timingShown.value && !busy ? timingLine(controller.timing.value) : null;
  return (
    <>
      <p class={`record-status${busy ? ' busy' : ''}`} role="status">{controller.statusText.value}</p>
      {line && <p class="record-timing" title={roundTexts.timingTooltip}>{line}</p>}
    </>
  );
}

export function HeardPanel({ engine }: { engine: DictationView }) {
  const heard = engine.controller.heard.value;
  if (!heard) return null;
  return (
    <div class="heard">
      <span class="heard-label">{recordTexts.heard}</span>
      <p class="heard-text">{heard}</p>
    </div>
  );
}

export function HandsfreeToggle({ engine }: { engine: DictationView }) {
  const on = engine.controller.handsfree.value;
  return (
    <button
      type="button"
      class={`handsfree-toggle${on ? ' on' : ''}`}
      aria-pressed={on}
      title={recordTexts.handsfreeTip}
      onClick={() => void engine.controller.setHandsfree(!on)}
    >
      <span class="handsfree-dot" aria-hidden="true" />{recordTexts.handsfree}
    </button>
  );
}

export function MicBlocked({ engine }: { engine: DictationView }) {
  return engine.micBlocked.value ? <p class="mic-blocked" role="alert">{recordTexts.micBlocked}</p> : null;
}

/** Button, status and timing lines, top to bottom. */
export function RecordArea({ engine }: { engine: DictationView }) {
  return (
    <div class="record-area">
      <RecordButton engine={engine} />
      <StatusLines engine={engine} />
    </div>
  );
}
