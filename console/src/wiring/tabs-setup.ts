// Builds the models of the Insights, Style and Scratchpad tabs. The figures
// and the kinds of application come from the service the console talks to
// (the local one, or the account's, which keeps the same rounds).
import type { ReadonlySignal } from '@preact/signals';
import type { Banners } from '../engine/banners';
import { createInsights, insightRoundsFromService, INSIGHT_ROUNDS_PATH, type Insights } from '../engine/insights';
import type { GetFrom } from '../engine/requests';
import type { Prefs } from '../engine/prefs';
import { Scratchpad } from '../engine/scratchpad';
import { createStyleModel, type StyleModel } from '../engine/style';
import type { ScratchpadView } from '../views/ScratchpadTab';

export interface Tabs {
  insights: Insights;
  style: StyleModel;
  scratchpad: ScratchpadView;
}

export interface TabsOptions {
  /** The service's GET (the page's ServiceClient). */
  get: GetFrom;
  /** The page's banners, for the scratchpad's confirmations. */
  banners: Pick<Banners, 'showError' | 'showNotice'>;
  /** The page's preferences: the style choices and the scratchpad's text. */
  prefs: Prefs;
  copy: (text: string) => Promise<void>;
  scratchpad?: Scratchpad;
  /** The history list: the figures are read again when it changes. */
  rounds?: ReadonlySignal<unknown>;
}

export function setupTabs(options: TabsOptions): Tabs {
  const { get } = options;
  const insights = createInsights({
    async readRounds() {
      const response = await get(INSIGHT_ROUNDS_PATH);
      if (!response.ok) {
        await response.body?.cancel().catch(() => {});
        return null;
      }
      return insightRoundsFromService(await response.json());
    },
    now: () => Date.now(),
    ...(options.rounds && { changes: options.rounds }),
  });
  return {
    insights,
    style: createStyleModel({ get, prefs: options.prefs }),
    scratchpad: { pad: options.scratchpad ?? new Scratchpad(options.prefs), copy: options.copy, showNotice: options.banners.showNotice, showError: options.banners.showError },
  };
}
