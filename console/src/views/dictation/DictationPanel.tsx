// The Dictation tab's tools inside the host: the toolbar (handsfree, language),
// the record area, the hint, the "Heard" panel, the correction suggestions'
// slot, the history and the spoken commands, with the statistics card in the right column.
import type { ComponentChildren } from 'preact';
import type { Prefs } from '../../engine/prefs';
import { ChordPhrase, KeyCap } from '../brand';
import { LanguageSelect } from '../LanguageSelect';
import { texts } from '../../texts/console';
import type { DictationView } from './context';
import { HistoryList } from './HistoryList';
import { Suggestions } from './Suggestions';
import { HandsfreeToggle, HeardPanel, MicBlocked, RecordArea } from './RecordArea';
import { SayCard } from './SayCard';
import './dictation.css';

export interface DictationPanelProps {
  /** The page's dictation; without it the panel shows no record controls. */
  dictation?: DictationView;
  /** The statistics card for the right column, when there is one. */
  stats?: ComponentChildren;
  /** The page's preferences: the language the rounds are sent with. */
  prefs: Pick<Prefs, 'language' | 'setLanguage'>;
}

export function DictationPanel({ dictation: engine, stats, prefs }: DictationPanelProps) {
  return (
    <div class="dictation-columns">
      <section class="dictation-tools" aria-label="Dictation">
        <div class="dictation-toolbar" data-slot="toolbar">
          {engine && <HandsfreeToggle engine={engine} />}
          <label class="toolbar-language">
            <span>{texts.dictationLanguage}</span>
            <LanguageSelect label={texts.dictationLanguage} prefs={prefs} compact />
          </label>
        </div>
        <div data-slot="record">
          {engine && <MicBlocked engine={engine} />}
          {engine && <RecordArea engine={engine} />}
        </div>
        <p class="hint dictation-hint">
          {texts.dictationHint.before}<KeyCap>Space</KeyCap><ChordPhrase before={texts.dictationHint.or} after={texts.dictationHint.after} toggle={texts.dictationHint.toggle} />
        </p>
        <div data-slot="heard">{engine && <HeardPanel engine={engine} />}</div>
        <div data-slot="suggestions">{engine && <Suggestions learning={engine.learning} />}</div>
        <div data-slot="history">{engine && <HistoryList history={engine.history} tools={engine.tools} />}</div>
        {engine && <SayCard />}
      </section>
      <aside class="dictation-stats" data-slot="stats">{stats}</aside>
    </div>
  );
}
