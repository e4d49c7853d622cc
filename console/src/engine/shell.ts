// Page state of the console frame: which setting the page runs in and which
// tab is shown. Memory only; it dies with the page.
import { signal } from '@preact/signals';

export type ConsoleMode = 'unknown' | 'tool' | 'console';
export type Tab = 'dictation' | 'dictionary' | 'snippets' | 'insights' | 'style' | 'scratchpad' | 'settings';

/** "tool" inside the desktop host, "console" in a plain browser. */
export const consoleMode = signal<ConsoleMode>('unknown');
export const inHost = signal(false);
export const activeTab = signal<Tab>('dictation');

export function setPageSetting(hostPresent: boolean): void {
  inHost.value = hostPresent;
  consoleMode.value = hostPresent ? 'tool' : 'console';
}

export function selectTab(tab: Tab): void {
  activeTab.value = tab;
}
