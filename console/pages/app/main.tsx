// The console page /app and its composition root: every model of the page is
// created here, once, and handed its collaborators. It reads the served
// configuration and the local preferences, tells the two settings apart,
// renders the frame and tracks the session.
import { effect } from '@preact/signals';
import { render } from 'preact';
import '../../src/styles/base.css';
import '../../src/styles/console.css';
import '../../src/styles/tabs.css';
import { hostWindow, invoke, isHost, listen } from '../../src/bridge/host';
import { isSupabaseConfigured, loadServedConfig, serviceBaseUrl } from '../../src/engine/config';
import { deployment, loadDeployment } from '../../src/engine/deployment';
import { History } from '../../src/engine/history';
import { ServiceClient } from '../../src/engine/requests';
import { applyHostStatus, hostStatus } from '../../src/engine/host-status';
import { Prefs } from '../../src/engine/prefs';
import { Banners } from '../../src/engine/banners';
import { Session } from '../../src/engine/session';
import { Shell } from '../../src/engine/shell';
import { devLog } from '../../src/log';
import { Console } from '../../src/views/Console';
import { setupCloud } from '../../src/wiring/cloud-setup';
import { Scratchpad } from '../../src/engine/scratchpad';
import { copyText, setupDictation } from '../../src/wiring/dictation-setup';
import { pageClient, pageStorage } from '../../src/wiring/page-client';
import { setupSettings } from '../../src/wiring/settings-setup';
import { setupTabs } from '../../src/wiring/tabs-setup';
import { setupTour, type TourSetup } from '../../src/wiring/tour-setup';

// Caught failures are written out only while the console is being worked on.
devLog.setVerbose(import.meta.env.DEV);
loadServedConfig(window.__VOXLET_CONFIG__);
const inHost = isHost();
const shell = new Shell({ inHost });
const storage = pageStorage();
// The host's tray and service state: as it was when the page loaded, then each change.
if (inHost) {
  applyHostStatus(window.__VOXLET_HOST__);
  listen('host-status', applyHostStatus);
  // The tray's "Settings…" opens the console on that tab.
  listen('open-tab', (payload) => {
    if (payload && typeof payload === 'object' && (payload as Record<string, unknown>).tab === 'settings') shell.selectTab('settings');
  });
}

const supabase = pageClient(storage);
// Every service request of the page, with the session's token as it is when the request is built.
const session = new Session({ configured: isSupabaseConfigured, auth: async () => (await supabase()).auth });
const service = new ServiceClient({ baseUrl: serviceBaseUrl(), token: session.token });
const history = new History();
// The profile refresh may open the tour; the tour itself needs the round
// controller, built below, so the opener looks it up when called.
let tourSetup: TourSetup | null = null;
// The preferences arm the cloud's settings push, and the cloud reads and writes the
// preferences: the push is looked up when a preference changes, by then it is there.
let schedulePush = (): void => {};
const prefs = new Prefs({
  ...(storage && { store: storage }),
  preferredLanguage: navigator.language,
  schedulePush: () => schedulePush(),
  hostWatch: (on) => { invoke('set_watch', { enabled: on }).catch(() => {}); },
});
const cloud = setupCloud({ client: supabase, session, prefs, history, openTour: () => tourSetup?.tour.show(), localStore: storage });
schedulePush = cloud.schedulePush;
// The host keeps no copy of the watch switch between runs; hand it the stored one.
if (inHost) prefs.setWatch(prefs.watch.value);

const banners = new Banners({ hostStatus, trayNoticeDismissed: prefs.trayNoticeDismissed, dismissTrayNotice: prefs.dismissTrayNotice });
const scratchpad = new Scratchpad(prefs);
const dictation = setupDictation({ service, banners, prefs, history, cloud: cloud.cloud, store: storage, scratchpad });
const tabs = setupTabs({ get: service.getFrom, banners, prefs, copy: copyText, scratchpad, rounds: history.entries });
tourSetup = setupTour({ controller: dictation.controller, cloud: cloud.cloud, prefs, audio: dictation.audio, host: inHost });
const { tour } = tourSetup;
const settings = setupSettings({ client: supabase, service, shell, cloud: cloud.cloud, tour, host: inHost, erased: () => dictation.pending.clear() });
render(
  <Console
    banners={banners}
    shell={shell}
    email={session.email}
    prefs={prefs}
    dictation={dictation.view}
    stats={cloud.cloud.stats}
    settings={settings}
    tour={{ tour, controller: dictation.controller, error: banners.error, prefs, spectrum: dictation.audio.spectrum, consents: settings, volumeControl: tourSetup.volumeControl, ...(settings.shortcut && { shortcut: settings.shortcut }) }}
    insights={tabs.insights}
    style={tabs.style}
    scratchpad={tabs.scratchpad}
  />,
  document.getElementById('root')!,
);
// Without an account there is no profile to ask whether the tour was finished,
// and the history is the local service's. What the service does with the
// user's data is asked at once; with accounts, once there is a token to ask with.
if (inHost && !isSupabaseConfigured() && !prefs.isOnboarded()) tour.show();
if (!isSupabaseConfigured()) {
  void loadDeployment(service.getFrom);
  void dictation.loadLocalHistory();
}
// The host may start the service after this page: ask again once it runs.
if (inHost) {
  effect(() => {
    if (hostStatus.value?.service === 'running' && deployment.peek() === 'unreachable') void loadDeployment(service.getFrom);
  });
}

const stopSession = session.start({
  onSessionFound: () => {
    cloud.onSessionFound();
    void loadDeployment(service.getFrom);
    void dictation.pending.flush();
  },
  onSignedOut() {
    hostWindow.show();
    // Replace, so going back does not return to a console without a session.
    location.replace('/sign-in/');
  },
});
addEventListener('pagehide', () => { void stopSession.then((stop) => stop()); dictation.dispose(); cloud.dispose(); tourSetup?.dispose(); settings.dispose(); banners.dispose(); });
