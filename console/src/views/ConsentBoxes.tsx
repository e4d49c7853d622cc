// The three consent check boxes, in the Settings tab with their full texts and
// in the tour with short ones; both act the same way.
import type { ReadonlySignal } from '@preact/signals';
import { CONSENT_COLUMNS, CONSENT_DEFAULTS, type ConsentColumn, type ConsentRecord } from '../engine/cloud';
import { isSupabaseConfigured } from '../engine/config';
import { deployment } from '../engine/deployment';
import { consentTexts, privacySentences } from '../texts/privacy';

export interface ConsentView {
  /** Empty until the profile has been read: the boxes show the defaults then. */
  consent: ReadonlySignal<ConsentRecord>;
  setConsent(column: ConsentColumn, value: boolean): void;
  /** No accounts: the local service always keeps the user's own history, so that box is fixed on. */
  local?: boolean;
}

/** What this deployment does with the user's data, in plain sentences; nothing until the service said. */
export function PrivacyNote({ class: className, after }: { class: string; after?: string }) {
  const sentences = privacySentences(deployment.value, isSupabaseConfigured());
  if (sentences.length === 0 && !after) return null;
  return <p class={className} data-privacy-note>{[...sentences, ...(after ? [after] : [])].join(' ')}</p>;
}

const COLUMNS = Object.keys(CONSENT_COLUMNS) as ConsentColumn[];

export function ConsentBoxes({ view, short = false }: { view: ConsentView; short?: boolean }) {
  const record = view.consent.value;
  return (
    <div class="consents">
      {COLUMNS.map((column) => {
        const field = CONSENT_COLUMNS[column];
        const fixed = view.local === true && column === 'consent_storage';
        const checked = fixed || (typeof record[field] === 'boolean' ? record[field] : CONSENT_DEFAULTS[field]);
        const text = consentTexts[column];
        const words = fixed && 'localTour' in text ? (short ? text.localTour : text.localSettings) : short ? text.tour : text.settings;
        return (
          <label key={column} class="consent" data-column={column}>
            <input type="checkbox" checked={checked} disabled={fixed} onChange={(e) => view.setConsent(column, e.currentTarget.checked)} />
            <span><strong>{text.name}</strong>{words}</span>
          </label>
        );
      })}
    </div>
  );
}
