// The console page's frame: title bar (host only), sidebar, and the content
// area with the banners and the active tab. The Dictation panel is built once
// and only hidden while another tab shows, so a running round, its texts and
// its scroll position survive tab switches.
import type { ReadonlySignal } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { StatsRecord } from '../engine/cloud';
import type { Prefs } from '../engine/prefs';
import type { Shell } from '../engine/shell';
import type { Banners as BannerModel } from '../engine/banners';
import { Banners } from './Banners';
import type { DictationView } from './dictation/context';
import { DictationPanel } from './dictation/DictationPanel';
import { DictionaryTab } from './DictionaryTab';
import { DownloadPanel } from './DownloadPanel';
import type { Insights } from '../engine/insights';
import type { StyleModel } from '../engine/style';
import { InsightsTab } from './InsightsTab';
import { ScratchpadTab, type ScratchpadView } from './ScratchpadTab';
import { StyleTab } from './StyleTab';
import { SettingsTab, type SettingsView } from './SettingsTab';
import { Sidebar } from './Sidebar';
import { SnippetsTab } from './SnippetsTab';
import { StatsCard } from './StatsCard';
import { Titlebar } from './Titlebar';
import { Tour, type TourView } from './tour/Tour';

export interface ConsoleProps {
  /** The page's banners. */
  banners: BannerModel;
  /** Which setting the page runs in and which tab is shown. */
  shell: Shell;
  /** The signed-in account's address. */
  email: ReadonlySignal<string | null>;
  /** The page's preferences. */
  prefs: Prefs;
  dictation?: DictationView;
  /** The statistics record for the Dictation tab's right column. */
  stats?: ReadonlySignal<StatsRecord | null>;
  settings?: SettingsView;
  tour?: TourView;
  insights?: Insights;
  style?: StyleModel;
  scratchpad?: ScratchpadView;
}

function DictationTab({ shell, prefs, dictation, stats }: Pick<ConsoleProps, 'shell' | 'prefs' | 'dictation' | 'stats'>) {
  switch (shell.mode.value) {
    case 'tool': return <DictationPanel dictation={dictation} prefs={prefs} stats={stats && <StatsCard stats={stats} />} />;
    case 'console': return <DownloadPanel />;
    default: return null;
  }
}

export function Console({ banners, shell, email, prefs, dictation, stats, settings, tour, insights, style, scratchpad }: ConsoleProps) {
  const tab = shell.activeTab.value;
  const content = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement>(null);
  const dictationScroll = useRef(0);

  // The content area scrolls as one; remember where the Dictation tab was and
  // put it back there, while the other tabs open at their top.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = tab === 'dictation' ? dictationScroll.current : 0;
  }, [tab]);
  const onScroll = () => {
    if (shell.activeTab.value === 'dictation' && scroller.current) dictationScroll.current = scroller.current.scrollTop;
  };

  useEffect(() => {
    // Each tab change (and the first paint) eases the content in from below.
    content.current?.animate?.(
      [{ opacity: 0, transform: 'translateY(10px)' }, { opacity: 1, transform: 'none' }],
      { duration: 300, easing: 'cubic-bezier(.22, 1, .36, 1)' },
    );
  }, [tab]);

  const wide = tab === 'dictation' && shell.mode.value === 'tool';
  return (
    <>
      <Titlebar />
      <div class="shell">
        <Sidebar shell={shell} email={email} />
        <main class="content-scroll" ref={scroller} onScroll={onScroll}>
          <div ref={content} class={wide ? 'content wide' : 'content'}>
            <Banners banners={banners} />
            <div class="tab-dictation" hidden={tab !== 'dictation'}><DictationTab shell={shell} prefs={prefs} dictation={dictation} stats={stats} /></div>
            {tab === 'dictionary' && <DictionaryTab inHost={shell.inHost.value} prefs={prefs} />}
            {tab === 'snippets' && <SnippetsTab prefs={prefs} />}
            {tab === 'insights' && <InsightsTab insights={insights} />}
            {tab === 'style' && <StyleTab style={style} />}
            {tab === 'scratchpad' && <ScratchpadTab view={scratchpad} />}
            {tab === 'settings' && <SettingsTab view={settings} email={email} prefs={prefs} />}
          </div>
        </main>
      </div>
      <Tour view={tour} mode={shell.mode} />
    </>
  );
}
