// Placeholder for the Dictation tab's tools inside the host: the two-column
// layout with its slots. The dictation views replace the slot contents.
import type { ComponentChildren } from 'preact';
import { Chord, KeyCap } from '../brand';
import { texts } from '../texts';

export interface DictationPanelProps {
  /** The statistics card for the right column, when there is one. */
  stats?: ComponentChildren;
}

export function DictationPanel({ stats }: DictationPanelProps) {
  return (
    <div class="dictation-columns">
      <section class="dictation-tools" aria-label="Dictation">
        <div class="dictation-toolbar" data-slot="toolbar" />
        <div data-slot="record" />
        <p class="hint dictation-hint">
          {texts.dictationHint.before}<KeyCap>Space</KeyCap>{texts.dictationHint.or}<Chord />{texts.dictationHint.after}
        </p>
        <div data-slot="heard" />
        <div data-slot="suggestions" />
        <div data-slot="history" />
      </section>
      <aside class="dictation-stats" data-slot="stats">{stats}</aside>
    </div>
  );
}
