import { activeTab, inHost, selectTab, type Tab } from '../engine/shell';
import { email } from '../engine/session';
import { ProductMark } from './brand';
import { texts } from '../texts/console';

function NavButton({ tab, label }: { tab: Tab; label: string }) {
  const active = activeTab.value === tab;
  return (
    <button type="button" class={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined}
      onClick={() => selectTab(tab)}>
      {label}
    </button>
  );
}

export function Sidebar() {
  const brand = (
    <>
      <ProductMark size={26} />
      <span class="brand-word">{texts.brand}</span>
    </>
  );
  const address = email.value;
  return (
    <nav class="sidebar" aria-label="Console">
      {inHost.value ? <div class="brand">{brand}</div> : <a class="brand" href="/">{brand}</a>}
      <div class="nav">
        <NavButton tab="dictation" label={texts.nav.dictation} />
        <NavButton tab="dictionary" label={texts.nav.dictionary} />
        <NavButton tab="snippets" label={texts.nav.snippets} />
        {texts.soon.map((name) => (
          <button key={name} type="button" class="nav-item soon" title={texts.soonTooltip} aria-disabled="true">
            {name}<span class="soon-tag">{texts.soonTag}</span>
          </button>
        ))}
      </div>
      <div class="sidebar-foot">
        <NavButton tab="settings" label={texts.nav.settings} />
        {address && (
          <button type="button" class="account" title={address} onClick={() => selectTab('settings')}>
            <span class="account-chip" aria-hidden="true">{address.charAt(0).toUpperCase()}</span>
            <span class="account-email">{address}</span>
          </button>
        )}
      </div>
    </nav>
  );
}
