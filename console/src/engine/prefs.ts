// The user's preferences and vocabulary texts, kept in the web view's local
// storage under "voxlet." keys so everything works without an account or a
// network. Each key is read once at page start into a signal; every change
// writes the store at once. Synced values also schedule the settings push.
// The page's composition root hands in the store, the push and the host's
// watch switch at start; without them the store is in memory and the push
// and the host do nothing.
import { signal } from '@preact/signals';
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

let store: KeyValueStore = memoryStore();

function read(key: string): string | null {
  try { return store.getItem(key); } catch { return null; }
}

function write(key: string, value: string): void {
  // A full or unavailable store must not break typing: the in-memory value
  // still holds the change for the rest of the page's life.
  try { store.setItem(key, value); } catch { /* nothing more can be done */ }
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

export const myWords = signal('');
export const replacements = signal('');
export const snippets = signal('');
export const language = signal('');
export const autolearn = signal(true);
export const watch = signal(false);
export const timing = signal(false);
/** Leave the dictated text on the clipboard after a paste instead of giving back the user's own. */
export const keepClipboard = signal(false);
/** The pill shows the words heard so far while a take is recorded. */
export const showWords = signal(true);
/** The microphone's device id as the page lists it; "" is the system's default input. */
export const microphone = signal('');
/** The user closed the "no tray on this desktop" notice: it does not come back on this machine. */
export const trayNoticeDismissed = signal(false);

let pushScheduler: () => void = () => {};
let hostWatch: (on: boolean) => void = () => {};

export function scheduleSettingsPush(): void {
  try { pushScheduler(); } catch (error) { devLog.detail('settings push not armed', error); }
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

/** Reads every key once into memory and takes the page's collaborators.
 *  Nothing is written here: a language derived from the web view is worked
 *  out again at every start. */
export function initPrefs(init: PrefsInit = {}): void {
  store = init.store ?? memoryStore();
  pushScheduler = init.schedulePush ?? (() => {});
  hostWatch = init.hostWatch ?? (() => {});
  myWords.value = read(PREF_KEYS.myWords) ?? '';
  replacements.value = read(PREF_KEYS.replacements) ?? '';
  snippets.value = read(PREF_KEYS.snippets) ?? '';
  const storedLanguage = read(PREF_KEYS.language);
  language.value = storedLanguage ?? languageFromTag(init.preferredLanguage);
  autolearn.value = switchOnUnlessZero(read(PREF_KEYS.autolearn));
  watch.value = switchOnlyWhenOne(read(PREF_KEYS.watch));
  timing.value = switchOnlyWhenOne(read(PREF_KEYS.timing));
  keepClipboard.value = switchOnlyWhenOne(read(PREF_KEYS.keepClipboard));
  showWords.value = switchOnUnlessZero(read(PREF_KEYS.showWords));
  microphone.value = read(PREF_KEYS.microphone) ?? '';
  style.value = read(PREF_KEYS.style) ?? '';
  scratchpad.value = read(PREF_KEYS.scratchpad) ?? '';
  trayNoticeDismissed.value = switchOnlyWhenOne(read(PREF_KEYS.trayNoticeDismissed));
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface SetOptions {
  /** False while the settings pull applies cloud values: they must not be pushed back. */
  push?: boolean;
}

function setText(sig: typeof myWords, key: string, value: unknown, options: SetOptions): void {
  const text = asText(value);
  sig.value = text;
  write(key, text);
  if (options.push !== false) scheduleSettingsPush();
}

export const setMyWords = (text: string, options: SetOptions = {}) => setText(myWords, PREF_KEYS.myWords, text, options);
export const setReplacements = (text: string, options: SetOptions = {}) =>
  setText(replacements, PREF_KEYS.replacements, text, options);
export const setSnippets = (text: string, options: SetOptions = {}) => setText(snippets, PREF_KEYS.snippets, text, options);
/** A device id belongs to this computer's browser profile: it is never pushed to the account. */
export const setMicrophone = (deviceId: string) => setText(microphone, PREF_KEYS.microphone, deviceId, { push: false });
/** Any code is kept and sent as given, also one that is not in the list. */
export const setLanguage = (code: string, options: SetOptions = {}) => setText(language, PREF_KEYS.language, code, options);

export function setAutolearn(on: boolean, options: SetOptions = {}): void {
  autolearn.value = on;
  write(PREF_KEYS.autolearn, on ? '1' : '0');
  if (options.push !== false) scheduleSettingsPush();
}

/** Sets the field-watch switch and tells the host; does not write the key
 *  (the check box and the settings pull do that themselves). */
export function setWatch(on: boolean): void {
  watch.value = on;
  hostWatch(on);
}

export function writeWatchKey(on: boolean): void {
  write(PREF_KEYS.watch, on ? '1' : '0');
}

/** The field-watch check box: switch, key, and a push. */
export function toggleWatchFromCheckbox(on: boolean): void {
  setWatch(on);
  writeWatchKey(on);
  scheduleSettingsPush();
}

/** The latency check box: stays on this machine, never pushed. */
export function setTiming(shown: boolean): void {
  timing.value = shown;
  write(PREF_KEYS.timing, shown ? '1' : '0');
}

/** The clipboard check box: stays on this machine, never pushed. */
export function setKeepClipboard(keep: boolean): void {
  keepClipboard.value = keep;
  write(PREF_KEYS.keepClipboard, keep ? '1' : '0');
}

/** The pill's words while speaking: stays on this machine, never pushed. */
export function setShowWords(shown: boolean): void {
  showWords.value = shown;
  write(PREF_KEYS.showWords, shown ? '1' : '0');
}

/** Closing the no-tray notice: stays on this machine, never pushed. */
export function dismissTrayNotice(): void {
  trayNoticeDismissed.value = true;
  write(PREF_KEYS.trayNoticeDismissed, '1');
}

/** Read afresh each time: the tour may have been finished in another page. */
export function isOnboarded(): boolean {
  return read(PREF_KEYS.onboarded) === '1';
}

/** The user's style choices per kind of application, as JSON (engine/style.ts reads it);
 *  stays on this machine, never pushed. */
export const style = signal('');
/** The Scratchpad tab's text; stays on this machine, never pushed. */
export const scratchpad = signal('');

export function setStyle(json: string): void {
  style.value = json;
  write(PREF_KEYS.style, json);
}

export function setScratchpad(text: string): void {
  scratchpad.value = text;
  write(PREF_KEYS.scratchpad, text);
}

export function setOnboarded(): void {
  write(PREF_KEYS.onboarded, '1');
}
