// The tools on one history row, after the fact: copy, edit (which teaches the
// word list and uploads the correction), switch between the clean-up's text
// and the transcript, run the clean-up again, delete the round and fetch its
// stored audio as a WAV file.
//
// Entries are named by their `at` on the page; every action acts on all
// entries with that `at`. The service knows a round by its id: every request
// sends it (with `at` and `final` for a service that predates ids). The newest
// entry is tied to the round controller's written text: an action that
// changes its shown text changes the written text too.
//
// A deletion is done when the service says so: the row stays (marked) while
// the request runs and leaves the list only when the round is gone from the
// store; a failure says so and the row stays.
import { signal } from '@preact/signals';
import { historyExportTexts, historyToolTexts as t } from '../texts/dictation';
import type { History, HistoryEntry } from './history';
import { exportFileName, historyExport, type ExportFormat } from './history-export';
import { realTimers, type Timers } from './timers';

/** How a request names a round: its id, and its time and text for a service without ids. */
export function roundRef(e: HistoryEntry): { roundId?: string; at: number; final: string } {
  return { ...(e.roundId !== undefined && { roundId: e.roundId }), at: e.at, final: e.final };
}

export const COPIED_MS = 1500;
/** How long a browser download's object address lives. */
export const DOWNLOAD_URL_LIFETIME_MS = 30_000;
/** Bytes per slice when building the binary string for Base64. */
const BASE64_SLICE = 32_768;

/** "voxlet-" + the UTC time of `at` to the second + ".wav", whatever the local zone. */
export function audioFileName(at: number): string {
  return `voxlet-${new Date(at).toISOString().replace(/[:T]/g, '-').slice(0, 19)}.wav`;
}

/** Standard Base64 of the bytes, built in slices so a long recording never
 *  overflows the argument list of String.fromCharCode. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

export interface HistoryToolsDeps {
  history: History;
  /** The program sets the written text, and with it the learning baseline. */
  setWritten(text: string): void;
  /** The user's edit of the newest row: the written text only. */
  editWritten(text: string): void;
  learning: {
    beginNewestEdit(rowText: string, rowFinal: string): void;
    rowEdited(rowText: () => string, rowFinal: string): void;
  };
  /** A JSON POST to the service (content type and authorization included). */
  postJson(path: string, body: unknown): Promise<Response>;
  /** The service's clean-up of a stored transcript for the round `roundId`: the cleaned
   *  text ("" on any failure), the round's id and whether the service kept the new text. */
  clean(raw: string, roundId?: string): Promise<{ text: string; roundId?: string; stored?: boolean }>;
  /** A plain GET without the console's headers, as bytes. */
  download(url: string): Promise<Uint8Array>;
  expandSnippets(text: string): string;
  /** Rounds the service has not stored yet, kept by the console until it can. */
  pending?: { has(at: number): boolean; forget(at: number): void };
  copyText(text: string): Promise<void>;
  inHost: boolean;
  /** Inside the host: `save_audio`, answering the saved file's path. */
  saveInHost(b64: string, filename: string): Promise<string>;
  /** In a browser: a download through a temporary link. */
  saveInBrowser(bytes: Uint8Array, filename: string): void;
  /** Inside the host: `save_history`, answering the saved file's path. */
  saveTextInHost(text: string, filename: string, format: ExportFormat): Promise<string>;
  /** In a browser: a text file downloaded through a temporary link. */
  saveTextInBrowser(text: string, filename: string, format: ExportFormat): void;
  now?: () => number;
  showError(text: string): void;
  showNotice(text: string): void;
  profileRefresh(): void;
  timers?: Timers;
}

export class HistoryTools {
  /** The entry whose menu is open. */
  readonly menuAt = signal<number | null>(null);
  readonly editingAt = signal<number | null>(null);
  readonly recleaningAt = signal<number | null>(null);
  readonly confirmAt = signal<number | null>(null);
  readonly copiedAt = signal<number | null>(null);
  /** The entry whose deletion the service is working on. */
  readonly deletingAt = signal<number | null>(null);
  private copiedTimer: unknown = null;
  /** The row's text when its edit began, for Cancel. */
  private editStart: { at: number; text: string } | null = null;
  private readonly d: HistoryToolsDeps;
  private readonly timers: Timers;

  constructor(deps: HistoryToolsDeps) {
    this.d = deps;
    this.timers = deps.timers ?? realTimers;
  }

  dispose(): void {
    if (this.copiedTimer !== null) this.timers.clear(this.copiedTimer);
  }

  private entry(at: number): HistoryEntry | undefined {
    return this.d.history.entries.value.find((e) => e.at === at);
  }

  private isNewest(at: number): boolean {
    return this.d.history.entries.value[0]?.at === at;
  }

  private update(at: number, change: (e: HistoryEntry) => HistoryEntry): void {
    this.d.history.entries.value = this.d.history.entries.value.map((e) => (e.at === at ? change(e) : e));
  }

  /** The label of the switch between clean-up text and transcript. After a retry
   *  of a row the user had edited, Undo goes back to the user's own text first. */
  static aiLabel(e: HistoryEntry): string {
    if (e.userText !== undefined && e.text === e.userText && e.text !== e.final) return t.redoAi;
    return e.text === e.raw ? t.redoAi : t.undoAi;
  }

  /** The text the AI switch shows next. */
  private static aiNext(e: HistoryEntry): string {
    if (e.userText !== undefined && e.text !== e.final) return e.text === e.userText || e.text === e.raw ? e.final : e.userText;
    if (e.userText !== undefined) return e.userText;
    return e.text === e.raw ? e.final : e.raw;
  }

  async copy(at: number): Promise<void> {
    const e = this.entry(at);
    if (!e) return;
    try {
      await this.d.copyText(e.text);
    } catch {
      return; // no clipboard: the tick would claim a copy that did not happen
    }
    if (this.copiedTimer !== null) this.timers.clear(this.copiedTimer);
    this.copiedAt.value = at;
    this.copiedTimer = this.timers.set(() => {
      this.copiedTimer = null;
      this.copiedAt.value = null;
    }, COPIED_MS);
  }

  toggleMenu(at: number): void {
    this.menuAt.value = this.menuAt.value === at ? null : at;
  }

  closeMenu(): void {
    this.menuAt.value = null;
  }

  // ---- edit mode -----------------------------------------------------------

  startEdit(at: number): void {
    const e = this.entry(at);
    if (!e) return;
    this.editingAt.value = at;
    this.editStart = { at, text: e.text };
    if (this.isNewest(at)) this.d.learning.beginNewestEdit(e.text, e.final);
  }

  editText(at: number, text: string): void {
    const e = this.entry(at);
    if (!e) return;
    this.update(at, (x) => ({ ...x, text }));
    if (this.isNewest(at)) this.d.editWritten(text);
    else this.d.learning.rowEdited(() => this.entry(at)?.text ?? '', e.final);
  }

  /** Save (Enter, the Save button, or leaving the box): the correction goes to the service;
   *  its outcome is ignored. Nothing happens for a row that is not being edited. */
  endEdit(at: number): void {
    if (this.editingAt.value !== at) return;
    this.editingAt.value = null;
    this.editStart = null;
    const e = this.entry(at);
    if (!e || e.text === e.final || e.text.trim() === '') return;
    this.fireAndForget('/api/correct-round', { ...roundRef(e), corrected: e.text });
  }

  /** Cancel (Esc or the Cancel button): the row, and the written text for the newest, go back
   *  to what they were when the edit began; nothing is sent. */
  cancelEdit(at: number): void {
    if (this.editingAt.value !== at) return;
    this.editingAt.value = null;
    const start = this.editStart?.at === at ? this.editStart.text : null;
    this.editStart = null;
    const e = this.entry(at);
    if (start === null || !e || e.text === start) return;
    this.update(at, (x) => ({ ...x, text: start }));
    if (this.isNewest(at)) this.d.editWritten(start);
  }

  // ---- export --------------------------------------------------------------

  /** The rounds shown, as a Markdown or JSON file: the host saves it in Downloads (and says
   *  where), a browser downloads it. */
  async exportHistory(format: ExportFormat): Promise<void> {
    const now = (this.d.now ?? Date.now)();
    const text = historyExport(format, this.d.history.entries.value, now);
    const filename = exportFileName(format, now);
    try {
      if (this.d.inHost) {
        const path = await this.d.saveTextInHost(text, filename, format);
        this.d.showNotice(historyExportTexts.saved + path);
      } else {
        this.d.saveTextInBrowser(text, filename, format);
      }
    } catch {
      this.d.showError(historyExportTexts.failed);
    }
  }

  // ---- menu actions --------------------------------------------------------

  toggleAi(at: number): void {
    this.closeMenu();
    const e = this.entry(at);
    if (!e || e.raw === '') return;
    const next = HistoryTools.aiNext(e);
    this.update(at, (x) => ({ ...x, text: next }));
    if (this.isNewest(at)) this.d.setWritten(next);
  }

  async retry(at: number): Promise<void> {
    this.closeMenu();
    const e = this.entry(at);
    if (!e || e.raw === '' || this.recleaningAt.value !== null) return;
    const wasNewest = this.isNewest(at);
    this.recleaningAt.value = at;
    try {
      const answer = await this.d.clean(e.raw, e.roundId);
      const cleaned = this.d.expandSnippets(answer.text.trim());
      if (cleaned === '') throw new Error('empty clean-up');
      // Without an id the service made a new round of the retry: the old one goes.
      if (e.roundId === undefined) this.fireAndForget('/api/delete-round', roundRef(e));
      const roundId = answer.roundId ?? e.roundId;
      // The user's own edit is never thrown away: it stays one "Undo AI edit" away.
      const edited = e.text !== e.final && e.text !== e.raw && e.text.trim() !== '' ? e.text : e.userText;
      this.update(at, (x) => ({
        ...x, final: cleaned, text: cleaned,
        ...(roundId !== undefined && { roundId }),
        ...(edited !== undefined && { userText: edited }),
      }));
      if (wasNewest) this.d.setWritten(cleaned);
      if (answer.stored === false) this.d.showError(t.retryNotStored);
      else if (edited !== undefined && edited === e.text) this.d.showNotice(t.retryKeptEdit);
      try { this.d.profileRefresh(); } catch { /* statistics follow later */ }
    } catch {
      this.d.showError(t.retryFailed);
    } finally {
      this.recleaningAt.value = null;
    }
  }

  requestDelete(at: number): void {
    this.closeMenu();
    if (this.entry(at)) this.confirmAt.value = at;
  }

  cancelDelete(): void {
    this.confirmAt.value = null;
  }

  /** "Yes, delete it": the row goes once the service has deleted the round (or
   *  holds nothing of it); while it works the row is marked, and a failure
   *  leaves the row where it was with the reason in the error banner. */
  async confirmDelete(): Promise<void> {
    const at = this.confirmAt.value;
    this.confirmAt.value = null;
    if (at === null || this.deletingAt.value !== null) return;
    const e = this.entry(at);
    if (!e) return;
    // A round the service never stored lives only in the console's queue.
    if (this.d.pending?.has(at)) {
      this.d.pending.forget(at);
      this.removeEntry(at);
      return;
    }
    this.deletingAt.value = at;
    try {
      const response = await this.d.postJson('/api/delete-round', roundRef(e));
      // 404: the service holds nothing of this round (stored without content, or deleted already).
      if (!response.ok && response.status !== 404) {
        await response.body?.cancel().catch(() => {});
        this.d.showError(t.deleteFailed);
        return;
      }
      await response.body?.cancel().catch(() => {});
      this.removeEntry(at);
    } catch {
      this.d.showError(t.deleteFailed);
    } finally {
      this.deletingAt.value = null;
    }
  }

  private removeEntry(at: number): void {
    const wasNewest = this.isNewest(at);
    const rest = this.d.history.entries.value.filter((x) => x.at !== at);
    this.d.history.entries.value = rest;
    if (this.editingAt.value === at) this.editingAt.value = null;
    if (wasNewest) this.d.setWritten(rest[0]?.text ?? '');
  }

  async extractAudio(at: number): Promise<void> {
    this.closeMenu();
    const e = this.entry(at);
    if (!e) return;
    try {
      const response = await this.d.postJson('/api/extract-audio', roundRef(e));
      if (response.status === 404) {
        await response.body?.cancel().catch(() => {});
        this.d.showError(t.noAudio);
        return;
      }
      if (!response.ok) throw new Error(`status ${response.status}`);
      const body: unknown = await response.json();
      const url = body && typeof body === 'object' ? (body as Record<string, unknown>).url : undefined;
      if (typeof url !== 'string' || url === '') throw new Error('no url');
      const bytes = await this.d.download(url);
      const filename = audioFileName(e.at);
      if (this.d.inHost) {
        const path = await this.d.saveInHost(bytesToBase64(bytes), filename);
        this.d.showNotice(t.audioSaved + String(path ?? ''));
      } else {
        this.d.saveInBrowser(bytes, filename);
      }
    } catch {
      this.d.showError(t.extractFailed);
    }
  }

  private fireAndForget(path: string, body: unknown): void {
    try {
      void this.d.postJson(path, body).then((r) => r.body?.cancel().catch(() => {}), () => {});
    } catch { /* silent by design */ }
  }
}
