// The product mark, the product pill and key caps, shared by every page.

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

/** Ctrl + Shift + Space as key caps. */
export function Chord() {
  return (
    <span class="chord">
      <KeyCap>Ctrl</KeyCap> + <KeyCap>Shift</KeyCap> + <KeyCap>Space</KeyCap>
    </span>
  );
}
