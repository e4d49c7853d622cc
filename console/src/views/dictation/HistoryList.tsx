// The history of recent rounds, newest first, with the live row while the
// clean-up text streams in, each row's tools and the delete confirmation.
// Rendering and event plumbing only: every action is the history tools'.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { entryTime, type History, type HistoryEntry } from '../../engine/history';
import { HistoryTools } from '../../engine/history-tools';
import { historyExportTexts as exportTexts, historyTexts, historyToolTexts as t } from '../../texts/dictation';

const historyLabel = 'History';

function EditBox({ entry, tools }: { entry: HistoryEntry; tools: HistoryTools }) {
  const box = useRef<HTMLTextAreaElement>(null);
  // Focused as it is put in, before the next frame: keys typed right after the click that opened
  // it would otherwise go to the page until the effect ran, and be lost.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    // While an input method composes, Enter and Esc are its own.
    if (e.isComposing) return;
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      tools.endEdit(entry.at);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      tools.cancelEdit(entry.at);
    }
  };
  // The buttons keep the focus in the box, so pressing one is not first a blur (which saves).
  const keepFocus = (e: Event) => e.preventDefault();
  return (
    <div class="history-editor">
      <textarea
        ref={box}
        class="history-edit"
        spellcheck={false}
        aria-label={t.editLabel}
        aria-describedby="history-edit-keys"
        value={entry.text}
        onInput={(e) => tools.editText(entry.at, e.currentTarget.value)}
        onKeyDown={onKeyDown}
        onBlur={() => tools.endEdit(entry.at)}
      />
      <div class="history-edit-bar">
        <span class="history-edit-keys" id="history-edit-keys">{t.editKeys}</span>
        <button type="button" class="button-plain small" onPointerDown={keepFocus} onClick={() => tools.cancelEdit(entry.at)}>
          {t.editCancel}
        </button>
        <button type="button" class="button-primary small" onPointerDown={keepFocus} onClick={() => tools.endEdit(entry.at)}>
          {t.editSave}
        </button>
      </div>
    </div>
  );
}

/** How far from the window's edges a menu stays. */
const MENU_MARGIN_PX = 8;

function RowMenu({ entry, tools }: { entry: HistoryEntry; tools: HistoryTools }) {
  const noRaw = entry.raw === '';
  const retryOff = noRaw || tools.recleaningAt.value !== null;
  const tip = noRaw ? t.needsRaw : undefined;
  const menu = useRef<HTMLDivElement>(null);
  // Below its button unless that runs past the window's bottom edge and there is more room
  // above; then it opens upwards. Measured before the first paint, so it never shows cut off.
  useLayoutEffect(() => {
    const el = menu.current;
    const row = el?.parentElement;
    if (!el || !row) return;
    const height = el.getBoundingClientRect().height;
    const rowTop = row.getBoundingClientRect().top;
    const below = innerHeight - el.getBoundingClientRect().top - MENU_MARGIN_PX;
    const above = rowTop - MENU_MARGIN_PX;
    if (height > below && above > below) el.classList.add('up');
  }, []);
  return (
    <div class="history-menu" role="menu" data-history-menu ref={menu}>
      <button type="button" role="menuitem" disabled={noRaw} title={tip} onClick={() => tools.toggleAi(entry.at)}>
        {HistoryTools.aiLabel(entry)}
      </button>
      <button type="button" role="menuitem" disabled={retryOff} title={tip} onClick={() => void tools.retry(entry.at)}>
        {t.retry}
      </button>
      <button type="button" role="menuitem" class="danger" disabled={tools.deletingAt.value !== null}
        onClick={() => tools.requestDelete(entry.at)}>{t.delete}</button>
      <button type="button" role="menuitem" onClick={() => void tools.extractAudio(entry.at)}>{t.extract}</button>
    </div>
  );
}

function Row({ entry, tools }: { entry: HistoryEntry; tools: HistoryTools }) {
  const editing = tools.editingAt.value === entry.at;
  const rewriting = tools.recleaningAt.value === entry.at;
  const deleting = tools.deletingAt.value === entry.at;
  const copied = tools.copiedAt.value === entry.at;
  const menuOpen = tools.menuAt.value === entry.at;
  return (
    <li class={`history-row${menuOpen ? ' menu-open' : ''}`}>
      <time class="history-time" dateTime={new Date(entry.at).toISOString()}>{entryTime(entry.at)}</time>
      {editing ? <EditBox entry={entry} tools={tools} /> : (
        <p class="history-text" onClick={() => tools.startEdit(entry.at)}>
          {rewriting ? t.rewriting : deleting ? t.deleting : entry.text}
        </p>
      )}
      <div class="history-actions">
        <button type="button" class={`history-button${copied ? ' copied' : ''}`} aria-label={t.copy} title={t.copy}
          onClick={() => void tools.copy(entry.at)}>
          {copied ? t.copied : <CopyGlyph />}
        </button>
        <button type="button" class="history-button" aria-label={t.more} title={t.more} aria-haspopup="menu"
          aria-expanded={menuOpen} data-history-more onClick={() => tools.toggleMenu(entry.at)}>
          {t.moreGlyph}
        </button>
      </div>
      {menuOpen && <RowMenu entry={entry} tools={tools} />}
    </li>
  );
}

function CopyGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.5">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5a1.5 1.5 0 0 0-1.5-1.5H4A1.5 1.5 0 0 0 2.5 3v5A1.5 1.5 0 0 0 4 9.5h.5" />
    </svg>
  );
}

/** The delete confirmation over the console. */
function DeleteDialog({ tools }: { tools: HistoryTools }) {
  if (tools.confirmAt.value === null) return null;
  return (
    <div class="modal-backdrop" onClick={(e) => { if (e.target === e.currentTarget) tools.cancelDelete(); }}>
      <div class="modal-card" role="dialog" aria-modal="true" aria-labelledby="delete-heading">
        <button type="button" class="modal-close" aria-label={t.confirm.close} onClick={() => tools.cancelDelete()}>×</button>
        <h2 id="delete-heading">{t.confirm.heading}</h2>
        <p>{t.confirm.text}</p>
        <div class="modal-buttons">
          <button type="button" class="button-plain" onClick={() => tools.cancelDelete()}>{t.confirm.cancel}</button>
          <button type="button" class="button-danger" onClick={() => void tools.confirmDelete()}>{t.confirm.yes}</button>
        </div>
      </div>
    </div>
  );
}

export function HistoryList({ history, tools }: { history: History; tools: HistoryTools }) {
  const live = history.liveRow.value;
  const entries = history.entries.value;
  const menuOpen = tools.menuAt.value !== null;

  // Any click elsewhere in the window closes an open menu; clicks inside it,
  // and on the button that toggles it, do not.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: Event) => {
      const target = e.target as Element | null;
      if (target?.closest?.('[data-history-menu], .menu-open [data-history-more]')) return;
      tools.closeMenu();
    };
    addEventListener('pointerdown', onDown, true);
    return () => removeEventListener('pointerdown', onDown, true);
  }, [menuOpen, tools]);

  return (
    <section class="history" aria-label={historyLabel}>
      <div class="history-head">
        <h3 class="history-label">{historyLabel}</h3>
        {entries.length > 0 && (
          <div class="history-export" role="group" aria-label={exportTexts.label}>
            <span aria-hidden="true">{exportTexts.label}</span>
            <button type="button" aria-label={exportTexts.markdownLabel} onClick={() => void tools.exportHistory('markdown')}>
              {exportTexts.markdown}
            </button>
            <button type="button" aria-label={exportTexts.jsonLabel} onClick={() => void tools.exportHistory('json')}>
              {exportTexts.json}
            </button>
          </div>
        )}
      </div>
      {history.waitingLine.value && <p class="history-status history-waiting">{history.waitingLine.value}</p>}
      {history.notLoaded.value && <p class="history-status history-not-loaded">{history.notLoaded.value}</p>}
      {history.isEmpty.value ? (
        <p class="history-empty">{historyTexts.empty}</p>
      ) : (
        <ol class="history-list">
          {live !== null && (
            <li class="history-row live">
              <time class="history-time">{historyTexts.liveLabel}</time>
              <p class="history-text">{live}</p>
            </li>
          )}
          {entries.map((e) => <Row key={`${e.at}:${e.id ?? ''}`} entry={e} tools={tools} />)}
        </ol>
      )}
      <DeleteDialog tools={tools} />
    </section>
  );
}
