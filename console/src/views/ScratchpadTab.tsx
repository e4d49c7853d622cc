// The Scratchpad tab: a text area that takes the dictation while it has the
// focus, with Copy and Clear. The text area is handed to the scratchpad model
// while the tab is shown, so a round can ask whether it has the focus.
import { useEffect, useRef } from 'preact/hooks';
import type { Scratchpad } from '../engine/scratchpad';
import { scratchpadTexts as t } from '../texts/scratchpad';
import { Chord } from './brand';

export interface ScratchpadView {
  pad: Scratchpad;
  copy(text: string): Promise<void>;
  showNotice(text: string | null): void;
  showError(text: string | null): void;
}

export function ScratchpadTab({ view }: { view?: ScratchpadView }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const pad = view?.pad;
  useEffect(() => pad?.attach({
    focused: () => document.hasFocus() && area.current !== null && document.activeElement === area.current,
    selection: () => ({ start: area.current?.selectionStart ?? 0, end: area.current?.selectionEnd ?? 0 }),
    show: (text, caret) => {
      const el = area.current;
      if (!el) return;
      el.value = text;
      el.setSelectionRange(caret, caret);
    },
  }), [pad]);
  if (!view || !pad) return null;
  const text = pad.text.value;
  const copy = async () => {
    try {
      await view.copy(text);
      view.showNotice(t.copied);
    } catch {
      view.showError(t.copyFailed);
    }
  };
  return (
    <div class="tab-panel scratchpad">
      <header class="tab-head">
        <h1>{t.title}</h1>
        <p class="sub">{t.sub}</p>
      </header>
      <section class="card editor-card">
        <p class="hint">{t.hintBefore}<Chord />{t.hintAfter}</p>
        <textarea ref={area} class="editor tall" rows={12} aria-label={t.label} placeholder={t.placeholder}
          value={text} onInput={(e) => pad.set(e.currentTarget.value)} />
        <div class="scratchpad-actions">
          <button type="button" class="button" disabled={text === ''} onClick={() => { void copy(); }}>{t.copy}</button>
          <button type="button" class="button ghost" disabled={text === ''}
            onClick={() => { pad.clear(); view.showNotice(t.cleared); area.current?.focus(); }}>{t.clear}</button>
        </div>
      </section>
    </div>
  );
}
