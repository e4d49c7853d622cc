// The product mark, the product pill and key caps, shared by every page.
import { Fragment } from 'preact';
import { hostStatus } from '../engine/host-status';
import { shownChords } from '../engine/shortcut';
import { shortcutTexts } from '../texts/settings';

export function ProductMark({ size = 30 }: { size?: number }) {
  return <img class="product-mark" src="/brand/voxlet-mark.svg" alt="" width={size * (80 / 48)} height={size} />;
}

export function ProductPill({ dark = false }: { dark?: boolean }) {
  return (
    <div class={dark ? 'product-pill dark' : 'product-pill'} aria-hidden="true">
      <span /><span /><span /><span /><span />
    </div>
  );
}

export function KeyCap({ children }: { children: string }) {
  return <kbd class="kbd">{children}</kbd>;
}

/** The push-to-talk chord in use as key caps: Ctrl + Shift + Space unless the user changed it
 *  (here or, where the desktop owns the key, in the desktop's settings, which may give it more
 *  than one key or not say which). */
export function Chord() {
  const chords = shownChords.value;
  if (!chords) return <span class="chord unnamed">{shortcutTexts.desktopUnnamed}</span>;
  return (
    <span class="chord">
      {chords.map((keys, c) => (
        <Fragment key={c}>
          {c > 0 && shortcutTexts.or}
          {keys.map((key, i) => <Fragment key={i}>{i > 0 && ' + '}<KeyCap>{key}</KeyCap></Fragment>)}
        </Fragment>
      ))}
    </span>
  );
}

/** A sentence that names the chord: `before`, the chord's key caps, `after`; where the chord is a
 *  desktop shortcut bound to `voxlet --toggle` (press to start, press to stop), `toggle` instead. */
export function ChordPhrase({ before, after, toggle }: { before: string; after: string; toggle: string }) {
  if (hostStatus.value?.toggle) return <>{toggle}</>;
  return <>{before}<Chord />{after}</>;
}
