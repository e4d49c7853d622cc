// The three consent check boxes, in the Settings tab with their full texts and
// in the tour with short ones; both act the same way.
import type { ReadonlySignal } from '@preact/signals';
import { CONSENT_COLUMNS, CONSENT_DEFAULTS, type ConsentColumn, type ConsentRecord } from '../engine/cloud';
import { consentTexts } from '../texts/settings';

export interface ConsentView {
  /** Empty until the profile has been read: the boxes show the defaults then. */
  consent: ReadonlySignal<ConsentRecord>;
  setConsent(column: ConsentColumn, value: boolean): void;
}

const COLUMNS = Object.keys(CONSENT_COLUMNS) as ConsentColumn[];

export function ConsentBoxes({ view, short = false }: { view: ConsentView; short?: boolean }) {
  const record = view.consent.value;
  return (
    <div class="consents">
      {COLUMNS.map((column) => {
        const field = CONSENT_COLUMNS[column];
        const checked = typeof record[field] === 'boolean' ? record[field] : CONSENT_DEFAULTS[field];
        const text = consentTexts[column];
        return (
          <label key={column} class="consent" data-column={column}>
            <input type="checkbox" checked={checked} onChange={(e) => view.setConsent(column, e.currentTarget.checked)} />
            <span><strong>{text.name}</strong>{short ? text.tour : text.settings}</span>
          </label>
        );
      })}
    </div>
  );
}
