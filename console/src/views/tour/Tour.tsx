// The onboarding tour inside the host: a row of eight dashes and one card per
// step, over the whole page below the title bar. The card is keyed by its step,
// so every step change (and every opening) plays its entrance again.
import type { ReadonlySignal } from '@preact/signals';
import { hostStatus } from '../../engine/host-status';
import type { ConsoleMode } from '../../engine/shell';
import { TOUR_STEPS, type Tour as TourModel } from '../../engine/tour';
import type { RoundController } from '../../engine/round';
import { deployment } from '../../engine/deployment';
import { heardLanguage, languageOffer } from '../../engine/languages';
import type { Prefs } from '../../engine/prefs';
import { shownChords, type ShortcutChange } from '../../engine/shortcut';
import { shortcutTexts } from '../../texts/settings';
import { promptsFor, tourTexts as t } from '../../texts/tour';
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
  /** The error banner's text, which the practice steps repeat. */
  error: ReadonlySignal<string | null>;
  /** The language and microphone choices the steps show and change. */
  prefs: Pick<Prefs, 'language' | 'setLanguage' | 'microphone'>;
  /** The chord's change, as in Settings; only inside the host, which owns the chord. */
  shortcut?: ShortcutChange;
  /** The desktop's volume control, when one is installed. */
  volumeControl?: { available: ReadonlySignal<boolean>; open(): void };
}

function Primary({ label, onClick, disabled = false }: { label: string; onClick(): void; disabled?: boolean }) {
  return <button type="button" class="button tour-primary" disabled={disabled} onClick={onClick}>{label}</button>;
}

function Skip({ label = t.skip, onClick }: { label?: string; onClick(): void }) {
  return <button type="button" class="button ghost" onClick={onClick}>{label}</button>;
}

/** "No" on the microphone step: the help, the inputs the page can list and,
 *  where one is installed, the desktop's volume control. */
function MicHelp({ view }: { view: TourView }) {
  const { tour } = view;
  const inputs = tour.microphones.value;
  const chosen = view.prefs.microphone.value;
  const known = chosen === '' || inputs.some((d) => d.id === chosen);
  return (
    <div class="tour-tip">
      <p>{t.mic.tip}</p>
      {inputs.length > 0 && (
        <select class="select" aria-label={t.mic.device} value={known ? chosen : ''} onChange={(e) => tour.chooseMicrophone(e.currentTarget.value)}>
          <option value="">{t.mic.defaultDevice}</option>
          {inputs.map((d, i) => <option key={d.id} value={d.id}>{d.label || t.mic.unnamed(i + 1)}</option>)}
        </select>
      )}
      {view.volumeControl?.available.value && (
        <button type="button" class="button small ghost" onClick={() => view.volumeControl?.open()}>{t.mic.volumeControl}</button>
      )}
    </div>
  );
}

/** "Change" on the shortcut step: the same capture of the next chord as in Settings. */
function ChangeChord({ change }: { change: ShortcutChange }) {
  const state = change.state.value;
  return (
    <button type="button" class="button ghost" disabled={state === 'saving'}
      onClick={() => (state === 'listening' ? change.cancel() : change.start())}>
      {state === 'listening' ? shortcutTexts.cancel : state === 'saving' ? shortcutTexts.saving : t.shortcut.change}
    </button>
  );
}

function ChordMessage({ change }: { change?: ShortcutChange }) {
  if (!change) return null;
  const message = change.message.value;
  if (change.state.value === 'listening' && !message) return <p class="tour-tip" role="status">{shortcutTexts.listening}</p>;
  return message ? <p class={message.error ? 'tour-error' : 'tour-tip'} role={message.error ? 'alert' : 'status'}>{message.text}</p> : null;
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

function RoundError({ text }: { text: ReadonlySignal<string | null> }) {
  const error = text.value;
  return error ? <p class="tour-error" role="alert">{error}</p> : null;
}

/** The practice prompts in the language rounds are sent in. */
function prompts(prefs: Pick<Prefs, 'language'>) {
  return promptsFor(heardLanguage(prefs.language.value, languageOffer(deployment.value)));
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
          {tour.micTip.value && <MicHelp view={view} />}
          <div class="tour-actions">
            <Skip label={t.mic.no} onClick={() => tour.showMicTip()} />
            <Skip onClick={next} />
            <Primary label={tour.micHeard.value ? t.mic.heard : t.mic.listening} disabled={!tour.micHeard.value} onClick={next} />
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
              {(shownChords.value?.[0] ?? []).map((key, i) => <kbd key={i} class="tour-key">{key}</kbd>)}
            </div>
          )}
          <ChordMessage change={view.shortcut} />
          <div class="tour-actions">
            {view.shortcut && !toggle && <ChangeChord change={view.shortcut} />}
            <Skip onClick={next} />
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
          <LanguageSelect label={t.language.label} prefs={view.prefs} />
          <div class="tour-actions"><Primary label={t.language.button} onClick={next} /></div>
        </>
      );
    case 'practice': {
      const done = tour.practiceDone.value;
      const written = controller.writtenText.value;
      const prompt = prompts(view.prefs);
      return (
        <>
          <h1 class="tour-heading">{t.practice.heading}</h1>
          <p><ChordPhrase before={t.practice.before} after={t.practice.after(prompt.from)} toggle={t.practice.toggle(prompt.from)} /></p>
          <div class="tour-chat">
            <div class="tour-message">
              <span class="tour-from">{prompt.from}</span>
              <p>{prompt.message}</p>
            </div>
            {done && written !== '' && <p class="tour-reply">{written}</p>}
          </div>
          <RoundError text={view.error} />
          <div class="tour-actions">
            <Skip onClick={next} />
            <Primary label={done ? t.practice.done : waitingLabel(controller, hostStatus.value?.toggle ? t.practice.waitingToggle : t.practice.waiting)} disabled={!done} onClick={next} />
          </div>
        </>
      );
    }
    case 'list': {
      const done = tour.listDone.value;
      const heard = tour.listHeard.value;
      const written = controller.writtenText.value;
      return (
        <>
          <h1 class="tour-heading">{t.list.headingBefore}<em>{t.list.headingEmphasis}</em></h1>
          <p>{t.list.body(prompts(view.prefs).list)}</p>
          <div class="tour-chat">
            {heard !== null
              ? <p class="tour-reply heard">{heard}</p>
              : done && written !== '' ? <p class="tour-reply list">{written}</p> : <p class="tour-placeholder">{t.list.placeholder}</p>}
          </div>
          {heard !== null && <p class="tour-tip" role="status">{t.list.notList}</p>}
          <RoundError text={view.error} />
          <div class="tour-actions">
            <Skip onClick={next} />
            {heard !== null
              ? <Primary label={t.list.tryAgain} disabled={controller.busy.value} onClick={() => tour.tryListAgain()} />
              : <Primary label={done ? t.list.done : waitingLabel(controller, t.list.waiting)} disabled={!done} onClick={next} />}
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

export function Tour({ view, mode }: { view?: TourView; mode: ReadonlySignal<ConsoleMode> }) {
  if (!view || !view.tour.open.value || mode.value !== 'tool') return null;
  const { tour } = view;
  const index = tour.index.value;
  // Back on every step but the first, which has nothing before it.
  const showBack = index >= 1;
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
