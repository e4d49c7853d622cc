// The onboarding tour inside the host: a row of eight dashes and one card per
// step, over the whole page below the title bar. The card is keyed by its step,
// so every step change (and every opening) plays its entrance again.
import type { ReadonlySignal } from '@preact/signals';
import { errorBanner } from '../../engine/banners';
import { hostStatus } from '../../engine/host-status';
import { consoleMode } from '../../engine/shell';
import { TOUR_STEPS, type Tour as TourModel } from '../../engine/tour';
import type { RoundController } from '../../engine/round';
import { shortcut, shortcutKeys } from '../../engine/shortcut';
import { tourTexts as t } from '../../texts/tour';
import { ChordPhrase, ProductPill } from '../brand';
import { ConsentBoxes, PrivacyNote, type ConsentView } from '../ConsentBoxes';
import { privacyTexts } from '../../texts/privacy';
import { LanguageSelect } from '../LanguageSelect';
import './tour.css';

export interface TourView {
  tour: TourModel;
  /** The round whose texts and status the practice steps show. */
  controller: RoundController;
  /** Twelve microphone bands, 0..1 each. */
  spectrum: ReadonlySignal<readonly number[]>;
  consents: ConsentView;
}

function Primary({ label, onClick, disabled = false }: { label: string; onClick(): void; disabled?: boolean }) {
  return <button type="button" class="button tour-primary" disabled={disabled} onClick={onClick}>{label}</button>;
}

function Skip({ label, onClick }: { label: string; onClick(): void }) {
  return <button type="button" class="button ghost" onClick={onClick}>{label}</button>;
}

function MicBars({ spectrum }: { spectrum: ReadonlySignal<readonly number[]> }) {
  const bands = spectrum.value;
  return (
    <div class="tour-mic" aria-hidden="true">
      {Array.from({ length: 12 }, (_, i) => {
        const band = Number.isFinite(bands[i]) ? Math.min(1, Math.max(0, bands[i])) : 0;
        return <i key={i} class={i === 5 || i === 6 ? 'accent' : undefined} style={{ transform: `scaleY(${(0.08 + 1.15 * band).toFixed(3)})` }} />;
      })}
    </div>
  );
}

function RoundError() {
  const error = errorBanner.value;
  return error ? <p class="tour-error" role="alert">{error}</p> : null;
}

/** The main button of "practice" and "list": the round's status while it works. */
function waitingLabel(controller: RoundController, idle: string): string {
  return controller.busy.value ? controller.statusText.value : idle;
}

function StepCard({ view }: { view: TourView }) {
  const { tour, controller } = view;
  const step = tour.step.value;
  const next = () => tour.next();
  switch (step) {
    case 'welcome':
      return (
        <>
          <ProductPill />
          <h1 class="tour-heading">{t.welcome.line1}<br />{t.welcome.line2}</h1>
          <p>{t.welcome.body}</p>
          <div class="tour-actions"><Primary label={t.welcome.button} onClick={next} /></div>
        </>
      );
    case 'mic':
      return (
        <>
          <h1 class="tour-heading">{t.mic.heading}</h1>
          <p>{t.mic.body}</p>
          <MicBars spectrum={view.spectrum} />
          {tour.micTip.value && <p class="tour-tip">{t.mic.tip}</p>}
          <div class="tour-actions">
            <Skip label={t.mic.no} onClick={() => tour.showMicTip()} />
            <Primary label={t.mic.yes} onClick={next} />
          </div>
        </>
      );
    case 'shortcut': {
      const seen = tour.keysSeen.value;
      // A desktop shortcut bound to voxlet --toggle has keys only the desktop knows.
      const toggle = hostStatus.value?.toggle === true;
      return (
        <>
          <h1 class="tour-heading">{t.shortcut.heading}</h1>
          <p><ChordPhrase before={t.shortcut.before} after={t.shortcut.after} toggle={t.shortcut.toggle} /></p>
          {!toggle && (
            <div class={seen ? 'tour-keys lit' : 'tour-keys'}>
              {shortcutKeys(shortcut.value).map((key) => <kbd key={key} class="tour-key">{key}</kbd>)}
            </div>
          )}
          <div class="tour-actions">
            <Primary label={seen ? t.shortcut.lit : toggle ? t.shortcut.waitingToggle : t.shortcut.waiting} disabled={!seen} onClick={next} />
          </div>
        </>
      );
    }
    case 'language':
      return (
        <>
          <h1 class="tour-heading">{t.language.heading}</h1>
          <p>{t.language.body}</p>
          <LanguageSelect label={t.language.label} />
          <div class="tour-actions"><Primary label={t.language.button} onClick={next} /></div>
        </>
      );
    case 'practice': {
      const done = tour.practiceDone.value;
      const written = controller.writtenText.value;
      return (
        <>
          <h1 class="tour-heading">{t.practice.heading}</h1>
          <p><ChordPhrase before={t.practice.before} after={t.practice.after} toggle={t.practice.toggle} /></p>
          <div class="tour-chat">
            <div class="tour-message">
              <span class="tour-from">{t.practice.from}</span>
              <p>{t.practice.message}</p>
            </div>
            {done && written !== '' && <p class="tour-reply">{written}</p>}
          </div>
          <RoundError />
          <div class="tour-actions">
            <Skip label={t.practice.skip} onClick={next} />
            <Primary label={done ? t.practice.done : waitingLabel(controller, hostStatus.value?.toggle ? t.practice.waitingToggle : t.practice.waiting)} disabled={!done} onClick={next} />
          </div>
        </>
      );
    }
    case 'list': {
      const done = tour.listDone.value;
      const written = controller.writtenText.value;
      return (
        <>
          <h1 class="tour-heading">{t.list.headingBefore}<em>{t.list.headingEmphasis}</em></h1>
          <p>{t.list.body}</p>
          <div class="tour-chat">
            {done && written !== '' ? <p class="tour-reply list">{written}</p> : <p class="tour-placeholder">{t.list.placeholder}</p>}
          </div>
          <RoundError />
          <div class="tour-actions">
            <Skip label={t.list.skip} onClick={next} />
            <Primary label={done ? t.list.done : waitingLabel(controller, t.list.waiting)} disabled={!done} onClick={next} />
          </div>
        </>
      );
    }
    case 'consent':
      return (
        <>
          <h1 class="tour-heading">{t.consent.heading}</h1>
          <ConsentBoxes view={view.consents} short />
          <PrivacyNote class="tour-note" after={privacyTexts.tourAfter} />
          <div class="tour-actions"><Primary label={t.consent.button} onClick={next} /></div>
        </>
      );
    case 'done':
      return (
        <>
          <ProductPill />
          <h1 class="tour-heading">{t.done.heading}</h1>
          <p><ChordPhrase before={t.done.before} after={t.done.after} toggle={t.done.toggle} /></p>
          <div class="tour-actions"><Primary label={t.done.button} onClick={() => tour.finish()} /></div>
        </>
      );
  }
}

export function Tour({ view }: { view?: TourView }) {
  if (!view || !view.tour.open.value || consoleMode.value !== 'tool') return null;
  const { tour } = view;
  const index = tour.index.value;
  // Back on every step but the first, which has nothing before it, and the last, where the tour is over.
  const showBack = index >= 1 && index <= TOUR_STEPS.length - 2;
  return (
    <div class="tour" role="dialog" aria-modal="true" aria-label="Setup" data-step={tour.step.value}>
      <ol class="tour-dashes" aria-hidden="true">
        {TOUR_STEPS.map((name, i) => <li key={name} class={i <= index ? 'on' : undefined} />)}
      </ol>
      <div class="tour-card card" key={index}>
        {showBack && <button type="button" class="tour-back" onClick={() => tour.back()}>{t.back}</button>}
        <StepCard view={view} />
      </div>
    </div>
  );
}
