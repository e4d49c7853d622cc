// The console page's two message slots. Failures show a fixed text in the
// error banner; confirmations go to the notice banner. Setting a new text
// replaces the old one; null clears the slot.
import { signal } from '@preact/signals';

export const errorBanner = signal<string | null>(null);
export const noticeBanner = signal<string | null>(null);

export function showError(text: string | null): void {
  errorBanner.value = text || null;
}

export function showNotice(text: string | null): void {
  noticeBanner.value = text || null;
}

export function dismissNotice(): void {
  noticeBanner.value = null;
}
