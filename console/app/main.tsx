// The console page /app: reads the local preferences, tells the two settings
// apart, renders the frame and tracks the session.
import { render } from 'preact';
import '../src/styles/base.css';
import '../src/styles/console.css';
import { hostWindow, isHost } from '../src/bridge/host';
import { initPrefs, setWatch, watch } from '../src/engine/prefs';
import { startSessionTracking } from '../src/engine/session';
import { setPageSetting } from '../src/engine/shell';
import { Console } from '../src/views/Console';
import { setupDictation } from '../src/app/dictation-setup';
import { setupCloud } from '../src/app/cloud-setup';

initPrefs({ preferredLanguage: navigator.language });
setPageSetting(isHost());
// The host keeps no copy of the watch switch between runs; hand it the stored one.
if (isHost()) setWatch(watch.value);

// Before the first render, so the Dictation tab finds its engine.
const dictation = setupDictation();
render(<Console />, document.getElementById('root')!);

// Before the session lookup, so a session found at start loads the cloud records.
const stopCloud = setupCloud();
const stopSession = startSessionTracking({
  onSignedOut() {
    hostWindow.show();
    // Replace, so going back does not return to a console without a session.
    location.replace('/sign-in/');
  },
});
addEventListener('pagehide', () => { void stopSession.then((stop) => stop()); dictation.dispose(); stopCloud(); });
