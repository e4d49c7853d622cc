// The Settings tab: the general preferences, the account (sign-in and sign-out
// only where there is an account service), and
// the privacy consents with the deletion of all dictation data. Every control
// acts when changed; nothing here is saved by a button.
import type { ReadonlySignal } from '@preact/signals';
import type { DataDeletion } from '../engine/deletion';
import { hostStatus } from '../engine/host-status';
import type { Prefs } from '../engine/prefs';
import { desktopShortcut, type ShortcutChange } from '../engine/shortcut';
import { settingsTexts as t, deletionTexts, shortcutTexts } from '../texts/settings';
import { Chord } from './brand';
import { ConsentBoxes, PrivacyNote, type ConsentView } from './ConsentBoxes';
import { LanguageSelect } from './LanguageSelect';

/** What the tab calls beyond the preferences; the page's composition root builds it. */
export interface SettingsView extends ConsentView {
  deletion: DataDeletion;
  signOut(): void;
  /** Takes the page to the sign-in page; only with an account service. */
  signIn(): void;
  replayTour(): void;
  /** The chord's change; only inside the host, which owns the chord. */
  shortcut?: ShortcutChange;
}

function Row({ name, hint, children }: { name: string; hint: preact.ComponentChildren; children?: preact.ComponentChildren }) {
  return (
    <div class="setting-row">
      <div>
        <strong>{name}</strong>
        <p class="hint">{hint}</p>
      </div>
      {children}
    </div>
  );
}

function DeleteData({ deletion }: { deletion: DataDeletion }) {
  const armed = deletion.armed.value;
  const notice = deletion.notice.value;
  return (
    <div class="delete-data">
      <button type="button" class={armed ? 'delete-button armed' : 'delete-button'} onClick={() => deletion.click()}>
        {armed ? deletionTexts.armed : deletionTexts.button}
      </button>
      {notice && <p class="delete-notice" role="status">{notice}</p>}
    </div>
  );
}

/** The Shortcut row: the chord in use, and inside the host a button that
 *  listens for the next chord (the page's key handling is wired elsewhere). */
function ShortcutRow({ change }: { change?: ShortcutChange }) {
  if (hostStatus.value?.toggle) return <Row name={t.shortcut} hint={t.shortcutToggle} />;
  const state = change?.state.value ?? 'idle';
  const message = change?.message.value ?? null;
  const hint = (
    <>
      {state === 'listening' ? shortcutTexts.listening : <>{t.shortcutHint.before}<Chord />{t.shortcutHint.after}{desktopShortcut.value && t.shortcutDesktop}</>}
      {message && <span class={message.error ? 'shortcut-message error' : 'shortcut-message'} role={message.error ? 'alert' : 'status'}>{message.text}</span>}
    </>
  );
  return (
    <Row name={t.shortcut} hint={hint}>
      {change && (
        <button type="button" class={state === 'listening' ? 'button small shortcut-change listening' : 'button small ghost shortcut-change'}
          disabled={state === 'saving'} onClick={() => (state === 'listening' ? change.cancel() : change.start())}>
          {state === 'listening' ? shortcutTexts.cancel : state === 'saving' ? shortcutTexts.saving : shortcutTexts.change}
        </button>
      )}
    </Row>
  );
}

/** `email`: the signed-in account's address. */
export function SettingsTab({ view, email, prefs }: { view?: SettingsView; email: ReadonlySignal<string | null>; prefs: Prefs }) {
  const { keepClipboard, setKeepClipboard, setShowWords, setTiming, showWords, timing } = prefs;
  const address = email.value;
  return (
    <div class="tab-panel settings">
      <header class="tab-head"><h1>{t.title}</h1></header>
      <section class="card" aria-labelledby="settings-general">
        <h2 class="card-title" id="settings-general">{t.general}</h2>
        <Row name={t.language} hint={t.languageHint}><LanguageSelect label={t.language} prefs={prefs} /></Row>
        <ShortcutRow change={view?.shortcut} />
        {hostStatus.value?.desktop && <Row name={t.desktop} hint={hostStatus.value.desktop} />}
        <Row name={t.latency} hint={t.latencyHint}>
          <input type="checkbox" class="switch" aria-label={t.latency} checked={timing.value}
            onChange={(e) => setTiming(e.currentTarget.checked)} />
        </Row>
        {view?.shortcut && (
          <Row name={t.keepClipboard} hint={t.keepClipboardHint}>
            <input type="checkbox" class="switch" aria-label={t.keepClipboard} checked={keepClipboard.value}
              onChange={(e) => setKeepClipboard(e.currentTarget.checked)} />
          </Row>
        )}
        <Row name={t.showWords} hint={t.showWordsHint}>
          <input type="checkbox" class="switch" aria-label={t.showWords} checked={showWords.value}
            onChange={(e) => setShowWords(e.currentTarget.checked)} />
        </Row>
        <Row name={t.onboarding} hint={t.onboardingHint}>
          <button type="button" class="button small ghost" onClick={() => view?.replayTour()}>{t.replay}</button>
        </Row>
      </section>
      <section class="card" aria-labelledby="settings-account">
        <h2 class="card-title" id="settings-account">{t.account}</h2>
        {view?.local !== false ? (
          <div class="setting-row">
            <strong class="account-address">{t.local}</strong>
          </div>
        ) : (
          <div class="setting-row">
            <strong class="account-address">{address ?? t.notSignedIn}</strong>
            {address
              ? <button type="button" class="button small ghost" onClick={() => view.signOut()}>{t.signOut}</button>
              : <button type="button" class="button small" onClick={() => view.signIn()}>{t.signIn}</button>}
          </div>
        )}
      </section>
      <section class="card" aria-labelledby="settings-privacy">
        <h2 class="card-title" id="settings-privacy">{t.privacy}</h2>
        {view && <ConsentBoxes view={view} />}
        {view && <DeleteData deletion={view.deletion} />}
        <PrivacyNote class="hint privacy-note" />
      </section>
    </div>
  );
}
