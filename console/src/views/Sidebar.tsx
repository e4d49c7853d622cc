import { useState } from 'preact/hooks';
import type { Shell, Tab } from '../engine/shell';
import type { ReadonlySignal } from '@preact/signals';
import { ProductMark } from './brand';
import { texts } from '../texts/console';
import { version } from '../version';

function NavButton({ shell, tab, label, onPick }: { shell: Shell; tab: Tab; label: string; onPick: () => void }) {
  const active = shell.activeTab.value === tab;
  return (
    <button type="button" class={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined}
      onClick={() => { shell.selectTab(tab); onPick(); }}>
      {label}
    </button>
  );
}

/** `email`: the signed-in account's address, shown at the foot. */
export function Sidebar({ shell, email }: { shell: Shell; email: ReadonlySignal<string | null> }) {
  // On a narrow window the sidebar is a top bar and the navigation opens from its menu button.
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  const brand = (
    <>
      <ProductMark size={26} />
      <span class="brand-word">{texts.brand}</span>
    </>
  );
  const address = email.value;
  return (
    <nav class={open ? 'sidebar open' : 'sidebar'} aria-label="Console">
      <div class="sidebar-top">
        {shell.inHost.value ? <div class="brand">{brand}</div> : <a class="brand" href="/">{brand}</a>}
        <button type="button" class="menu-button" aria-expanded={open} aria-controls="console-nav" onClick={() => setOpen(!open)}>
          <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M2 4h12M2 8h12M2 12h12" stroke="currentColor" stroke-width="1.5" /></svg>
          {texts.menu}
        </button>
      </div>
      <div class="sidebar-menu" id="console-nav">
        <div class="nav">
          <NavButton shell={shell} tab="dictation" label={texts.nav.dictation} onPick={close} />
          <NavButton shell={shell} tab="dictionary" label={texts.nav.dictionary} onPick={close} />
          <NavButton shell={shell} tab="snippets" label={texts.nav.snippets} onPick={close} />
          <NavButton shell={shell} tab="insights" label={texts.nav.insights} onPick={close} />
          {/* Both act on dictation, which happens only inside the desktop program. */}
          {shell.inHost.value && <NavButton shell={shell} tab="style" label={texts.nav.style} onPick={close} />}
          {shell.inHost.value && <NavButton shell={shell} tab="scratchpad" label={texts.nav.scratchpad} onPick={close} />}
        </div>
        <div class="sidebar-foot">
          <NavButton shell={shell} tab="settings" label={texts.nav.settings} onPick={close} />
          {address && (
            <button type="button" class="account" title={address} onClick={() => { shell.selectTab('settings'); close(); }}>
              <span class="account-chip" aria-hidden="true">{address.charAt(0).toUpperCase()}</span>
              <span class="account-email">{address}</span>
            </button>
          )}
          <p class="version">{texts.version(version)}</p>
        </div>
      </div>
    </nav>
  );
}
