// The preference store as the settings sync sees it.
import type { Prefs } from '../prefs';
import type { SyncedPrefs } from './model';

export const pagePrefs = (prefs: Prefs): SyncedPrefs => ({
  values: () => ({
    myWords: prefs.myWords.peek(),
    snippets: prefs.snippets.peek(),
    replacements: prefs.replacements.peek(),
    language: prefs.language.peek(),
    autolearn: prefs.autolearn.peek(),
    watch: prefs.watch.peek(),
  }),
  setMyWords: (text) => prefs.setMyWords(text),
  setSnippets: (text) => prefs.setSnippets(text),
  setReplacements: (text) => prefs.setReplacements(text),
  setLanguage: (code) => prefs.setLanguage(code),
  setAutolearn: (on) => prefs.setAutolearn(on),
  setWatchAndStore: (on) => {
    prefs.setWatch(on);
    prefs.writeWatchKey(on);
  },
  onboardedHere: () => prefs.isOnboarded(),
});
