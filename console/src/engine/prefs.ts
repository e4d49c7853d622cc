// The user's preferences and vocabulary texts, kept in the web view's local
// storage under "voxlet." keys so everything works without an account or a
// network. Each key is read once, when the page's Prefs is built, into a
// signal; every change writes the store at once. Synced values also schedule
// the settings push. The page's composition root builds one Prefs with the
// store, the push and the host's watch switch; without them the store is in
// memory and the push and the host do nothing.
import { signal, type Signal } from '@preact/signals';
import { devLog } from '../log';

export const PREF_KEYS = {
  myWords: 'voxlet.mywords',
  replacements: 'voxlet.replacements',
  snippets: 'voxlet.snippets',
  language: 'voxlet.language',
  autolearn: 'voxlet.autolearn',
  watch: 'voxlet.watch',
  timing: 'voxlet.timing',
  keepClipboard: 'voxlet.keepclipboard',
  showWords: 'voxlet.showwords',
  onboarded: 'voxlet.onboarded',
  microphone: 'voxlet.microphone',
  style: 'voxlet.style',
  scratchpad: 'voxlet.scratchpad',
  trayNoticeDismissed: 'voxlet.traynotice',
} as const;

export interface Language { code: string; label: string }

/** The dictation languages in display order, each named in its own script
 *  (the fonts the install brings draw every one of them); "" is auto-detect.
 *  Which of them a user is offered depends on the speech engine (languages.ts). */
export const LANGUAGES: readonly Language[] = [
  { code: '', label: 'Auto-detect' },
  { code: 'en', label: 'English' },
  { code: 'pt', label: 'Português' },
  { code: 'es', label: 'Español' },
  { code: 'fr', label: 'Français' },
  { code: 'de', label: 'Deutsch' },
  { code: 'it', label: 'Italiano' },
  { code: 'nl', label: 'Nederlands' },
  { code: 'pl', label: 'Polski' },
  { code: 'sv', label: 'Svenska' },
  { code: 'tr', label: 'Türkçe' },
  { code: 'ru', label: 'Русский' },
  { code: 'uk', label: 'Українська' },
  { code: 'ar', label: 'العربية' },
  { code: 'hi', label: 'हिन्दी' },
  { code: 'id', label: 'Bahasa Indonesia' },
  { code: 'vi', label: 'Tiếng Việt' },
  { code: 'th', label: 'ไทย' },
  { code: 'ja', label: '日本語' },
  { code: 'zh', label: '中文' },
];

/** The part of Web Storage this module needs; tests pass an in-memory one. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function memoryStore(): KeyValueStore {
  const map = new Map<string, string>();
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

// Switch readings: autolearn and the pill's words are on unless the key holds
// exactly "0"; the watch and the timing line are on only when it holds exactly "1"
// (the timing line is a detail for those who ask for it).
export const switchOnUnlessZero = (raw: string | null): boolean => raw !== '0';
export const switchOnlyWhenOne = (raw: string | null): boolean => raw === '1';

/** The language chosen when the store holds none: the first two characters of
 *  the web view's preferred tag, if they name a listed language. */
export function languageFromTag(tag: unknown): string {
  if (typeof tag !== 'string') return '';
  const code = tag.slice(0, 2);
  return LANGUAGES.some((l) => l.code === code) ? code : '';
}

export interface PrefsInit {
  store?: KeyValueStore;
  /** The web view's preferred language tag, such as navigator.language. */
  preferredLanguage?: string;
  /** The cloud's debounced settings push. It decides itself whether a push
   *  is due (signed in, not applying a pull). */
  schedulePush?: () => void;
  /** Tells the host the field-watch switch; must not throw. */
  hostWatch?: (on: boolean) => void;
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface SetOptions {
  /** False while the settings pull applies cloud values: they must not be pushed back. */
  push?: boolean;
}

/** The page's preferences. Building one reads every key once into memory; nothing is written
 *  then: a language derived from the web view is worked out again at every start. The setters
 *  are bound, so a feature can be handed one alone. */
export class Prefs {
  readonly myWords: Signal<string>;
  readonly replacements: Signal<string>;
  readonly snippets: Signal<string>;
  readonly language: Signal<string>;
  readonly autolearn: Signal<boolean>;
  readonly watch: Signal<boolean>;
  readonly timing: Signal<boolean>;
  /** Leave the dictated text on the clipboard after a paste instead of giving back the user's own. */
  readonly keepClipboard: Signal<boolean>;
  /** The pill shows the words heard so far while a take is recorded. */
  readonly showWords: Signal<boolean>;
  /** The microphone's device id as the page lists it; "" is the system's default input. */
  readonly microphone: Signal<string>;
  /** The user closed the "no tray on this desktop" notice: it does not come back on this machine. */
  readonly trayNoticeDismissed: Signal<boolean>;
  /** The user's style choices per kind of application, as JSON (engine/style.ts reads it);
   *  stays on this machine, never pushed. */
  readonly style: Signal<string>;
  /** The Scratchpad tab's text; stays on this machine, never pushed. */
  readonly scratchpad: Signal<string>;

  private readonly store: KeyValueStore;
  private readonly pushScheduler: () => void;
  private readonly hostWatch: (on: boolean) => void;

  constructor(init: PrefsInit = {}) {
    this.store = init.store ?? memoryStore();
    this.pushScheduler = init.schedulePush ?? (() => {});
    this.hostWatch = init.hostWatch ?? (() => {});
    const read = (key: string) => this.read(key);
    this.myWords = signal(read(PREF_KEYS.myWords) ?? '');
    this.replacements = signal(read(PREF_KEYS.replacements) ?? '');
    this.snippets = signal(read(PREF_KEYS.snippets) ?? '');
    this.language = signal(read(PREF_KEYS.language) ?? languageFromTag(init.preferredLanguage));
    this.autolearn = signal(switchOnUnlessZero(read(PREF_KEYS.autolearn)));
    this.watch = signal(switchOnlyWhenOne(read(PREF_KEYS.watch)));
    this.timing = signal(switchOnlyWhenOne(read(PREF_KEYS.timing)));
    this.keepClipboard = signal(switchOnlyWhenOne(read(PREF_KEYS.keepClipboard)));
    this.showWords = signal(switchOnUnlessZero(read(PREF_KEYS.showWords)));
    this.microphone = signal(read(PREF_KEYS.microphone) ?? '');
    this.style = signal(read(PREF_KEYS.style) ?? '');
    this.scratchpad = signal(read(PREF_KEYS.scratchpad) ?? '');
    this.trayNoticeDismissed = signal(switchOnlyWhenOne(read(PREF_KEYS.trayNoticeDismissed)));
  }

  private read(key: string): string | null {
    try { return this.store.getItem(key); } catch { return null; }
  }

  private write(key: string, value: string): void {
    // A full or unavailable store must not break typing: the in-memory value
    // still holds the change for the rest of the page's life.
    try { this.store.setItem(key, value); } catch { /* nothing more can be done */ }
  }

  scheduleSettingsPush = (): void => {
    try { this.pushScheduler(); } catch (error) { devLog.detail('settings push not armed', error); }
  };

  private setText(sig: Signal<string>, key: string, value: unknown, options: SetOptions): void {
    const text = asText(value);
    sig.value = text;
    this.write(key, text);
    if (options.push !== false) this.scheduleSettingsPush();
  }

  setMyWords = (text: string, options: SetOptions = {}): void => this.setText(this.myWords, PREF_KEYS.myWords, text, options);
  setReplacements = (text: string, options: SetOptions = {}): void =>
    this.setText(this.replacements, PREF_KEYS.replacements, text, options);
  setSnippets = (text: string, options: SetOptions = {}): void => this.setText(this.snippets, PREF_KEYS.snippets, text, options);
  /** A device id belongs to this computer's browser profile: it is never pushed to the account. */
  setMicrophone = (deviceId: string): void => this.setText(this.microphone, PREF_KEYS.microphone, deviceId, { push: false });
  /** Any code is kept and sent as given, also one that is not in the list. */
  setLanguage = (code: string, options: SetOptions = {}): void => this.setText(this.language, PREF_KEYS.language, code, options);

  setAutolearn = (on: boolean, options: SetOptions = {}): void => {
    this.autolearn.value = on;
    this.write(PREF_KEYS.autolearn, on ? '1' : '0');
    if (options.push !== false) this.scheduleSettingsPush();
  };

  /** Sets the field-watch switch and tells the host; does not write the key
   *  (the check box and the settings pull do that themselves). */
  setWatch = (on: boolean): void => {
    this.watch.value = on;
    this.hostWatch(on);
  };

  writeWatchKey = (on: boolean): void => {
    this.write(PREF_KEYS.watch, on ? '1' : '0');
  };

  /** The field-watch check box: switch, key, and a push. */
  toggleWatchFromCheckbox = (on: boolean): void => {
    this.setWatch(on);
    this.writeWatchKey(on);
    this.scheduleSettingsPush();
  };

  /** The latency check box: stays on this machine, never pushed. */
  setTiming = (shown: boolean): void => {
    this.timing.value = shown;
    this.write(PREF_KEYS.timing, shown ? '1' : '0');
  };

  /** The clipboard check box: stays on this machine, never pushed. */
  setKeepClipboard = (keep: boolean): void => {
    this.keepClipboard.value = keep;
    this.write(PREF_KEYS.keepClipboard, keep ? '1' : '0');
  };

  /** The pill's words while speaking: stays on this machine, never pushed. */
  setShowWords = (shown: boolean): void => {
    this.showWords.value = shown;
    this.write(PREF_KEYS.showWords, shown ? '1' : '0');
  };

  /** Closing the no-tray notice: stays on this machine, never pushed. */
  dismissTrayNotice = (): void => {
    this.trayNoticeDismissed.value = true;
    this.write(PREF_KEYS.trayNoticeDismissed, '1');
  };

  /** Read afresh each time: the tour may have been finished in another page. */
  isOnboarded = (): boolean => this.read(PREF_KEYS.onboarded) === '1';

  setStyle = (json: string): void => {
    this.style.value = json;
    this.write(PREF_KEYS.style, json);
  };

  setScratchpad = (text: string): void => {
    this.scratchpad.value = text;
    this.write(PREF_KEYS.scratchpad, text);
  };

  setOnboarded = (): void => {
    this.write(PREF_KEYS.onboarded, '1');
  };
}
