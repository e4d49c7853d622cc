// A test-only page: the real dictation engine (audio engine, round controller,
// service requests, host bridge client) with the record area and the history
// list, in a plain browser or under a fake host bridge. Built by the page test
// and the benchmark; it never ships with the console.
import { render } from 'preact';
import '../../../src/styles/base.css';
import '../../../src/views/dictation/dictation.css';
import { setupDictation, type Dictation } from '../../../src/wiring/dictation-setup';
import { Banners } from '../../../src/engine/banners';
import { hostStatus } from '../../../src/engine/host-status';
import { serviceBaseUrl, setConfig } from '../../../src/engine/config';
import { ServiceClient } from '../../../src/engine/requests';
import { benchRounds } from './bench';
import { HistoryList } from '../../../src/views/dictation/HistoryList';
import { Suggestions } from '../../../src/views/dictation/Suggestions';
import { signal } from '@preact/signals';
import { Prefs } from '../../../src/engine/prefs';
import { HeardPanel, RecordArea } from '../../../src/views/dictation/RecordArea';

const config = (window as unknown as { __VOXLET_CONFIG__?: { serviceBaseUrl?: string; supabaseUrl?: string; supabaseAnonKey?: string } }).__VOXLET_CONFIG__;
if (config?.serviceBaseUrl) {
  setConfig({ serviceBaseUrl: config.serviceBaseUrl, supabaseUrl: config.supabaseUrl ?? '', supabaseAnonKey: config.supabaseAnonKey ?? '' });
}

// The history tests sign in by hand: they set this token.
const accessToken = signal<string | null>(null);
const service = new ServiceClient({ baseUrl: serviceBaseUrl(), token: () => accessToken.value });
// Preferences in memory only: every test starts from a new profile.
const prefs = new Prefs();
const { myWords, timing, watch } = prefs;
const banners = new Banners({ hostStatus, trayNoticeDismissed: prefs.trayNoticeDismissed, dismissTrayNotice: prefs.dismissTrayNotice });
const errorBanner = banners.error;
const noticeBanner = banners.notice;
const dictation = setupDictation({ service, banners, prefs });
(window as unknown as { dictation: Dictation; errorBanner: typeof errorBanner }).dictation = dictation;
(window as unknown as { errorBanner: typeof errorBanner }).errorBanner = errorBanner;
(window as unknown as { benchRounds: (seconds: number, rounds: number) => ReturnType<typeof benchRounds> }).benchRounds = (seconds, rounds) => benchRounds(service, seconds, rounds);
// The history tests sign in by hand and read the word list.
Object.assign(window, { accessToken, myWords, noticeBanner, watch });

const engine = dictation.view;
// The tests read the timing line, which a new profile does not show.
timing.value = true;

function Page() {
  return (
    <main style={{ maxWidth: '640px', margin: '24px auto' }}>
      <p class="banner-error">{errorBanner.value}</p>
      <p class="banner-notice">{noticeBanner.value}</p>
      <RecordArea engine={engine} />
      <HeardPanel engine={engine} />
      <input id="field" placeholder="a text field" />
      <Suggestions learning={dictation.learning} />
      <HistoryList history={dictation.history} tools={dictation.tools} />
    </main>
  );
}

render(<Page />, document.getElementById('root')!);
