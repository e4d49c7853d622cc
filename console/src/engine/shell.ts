// Page state of the console frame: which setting the page runs in and which
// tab is shown. Memory only; it dies with the page. The page's composition
// root builds one Shell once it knows whether the host is there.
import { signal, type ReadonlySignal, type Signal } from '@preact/signals';

export type ConsoleMode = 'unknown' | 'tool' | 'console';
export type Tab = 'dictation' | 'dictionary' | 'snippets' | 'insights' | 'style' | 'scratchpad' | 'settings';

export interface ShellOptions {
  /** True inside the desktop host. */
  inHost: boolean;
}

export class Shell {
  /** "tool" inside the desktop host, "console" in a plain browser. */
  readonly mode: ReadonlySignal<ConsoleMode>;
  readonly inHost: ReadonlySignal<boolean>;
  readonly activeTab: Signal<Tab> = signal('dictation');

  constructor(options: ShellOptions) {
    this.inHost = signal(options.inHost);
    this.mode = signal<ConsoleMode>(options.inHost ? 'tool' : 'console');
  }

  selectTab = (tab: Tab): void => {
    this.activeTab.value = tab;
  };
}
