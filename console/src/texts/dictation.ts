// The dictation feature's texts, exactly as the console shows them: the round's
// banners and status lines, the record area, the history list and the
// microphone's notices.
import type { PillMessageKind } from '../bridge/host';
import type { EngineState } from '../engine/round/ports';

export const roundTexts = {
  noSpeechCaptured: 'No speech captured — keep holding while you talk.',
  /** Where the chord is a desktop shortcut bound to `voxlet --toggle` (press to start, press to stop). */
  noSpeechCapturedToggle: 'No speech captured — keep talking until you stop the recording.',
  noSpeechDetected: 'No speech detected in the recording.',
  transcriptionFailed: 'Transcription failed.',
  cleanupFailed: 'Cleanup failed — inserted the raw transcript instead.',
  recordingLimit: 'Recording limit reached (2 min) — transcribing what you said.',
  handsfreeFailed: "Couldn't start handsfree mode — check microphone access and try again.",
  savedWord: 'Saved to My Words: ',
  /** "Save the word dashwood" with "Dashwood" listed: nothing is added. */
  alreadySaved: (word: string) => `Already in My Words: ${word}`,
  status: {
    recording: ['Listening — release to transcribe', 'Hearing you…'],
    transcribing: ['Transcribing', 'Transcribing'],
    cleaning: ['Cleaning up', 'Cleaning up'],
    idle: ['Hold to talk', 'Handsfree — just speak'],
  } satisfies Record<EngineState, [string, string]>,
  timingTooltip: 'From release to finished text: transcription (stt, with the service\'s own share as api) and writing (clean-up and insertion, with the time to its first words). Target: 0.7 s.',
} as const;

export type { PillMessageKind };

/** The pill's own messages. */
export const pillTexts = {
  /** The paste did not reach the field; the text waits on the clipboard. */
  copied: 'Copied — press Ctrl+V',
  /** A spoken edit was applied in the field; the command as said. */
  edited: (name: string) => `✓ ${name.charAt(0).toUpperCase()}${name.slice(1)}`,
  nothingHeard: 'Nothing heard — hold the keys while you talk',
  nothingHeardToggle: 'Nothing heard — keep talking until you stop the recording',
  recognitionFailed: 'Recognition failed — try again',
  cleanupFailed: 'Clean-up failed — raw text inserted',
  microphone: 'No microphone — check that one is connected',
} as const;

/** The failure text of a transcription request that says nothing better. */
export const TRANSCRIBE_FAILED = 'Transcription failed.';

export const recordTexts = {
  button: 'Hold to dictate',
  handsfree: 'Handsfree',
  handsfreeTip: 'Handsfree: speak naturally, no key needed — pauses end each utterance',
  heard: 'Heard',
  micBlocked: 'Microphone access is blocked. Allow the microphone in your system settings, then reload.',
} as const;

export const historyTexts = {
  empty: 'Hold, speak, release — every dictation lands here, cleaned.',
  liveLabel: 'now',
  /** Before the time of a round dictated the day before. */
  yesterday: 'Yesterday',
  /** Month names before the time of an older round ("3 Jan 14:05"). */
  months: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
  /** Rounds the service could not store yet; the console keeps them and sends them again. */
  waiting: (n: number) => (n === 1 ? '1 dictation waiting to be saved' : `${n} dictations waiting to be saved`),
  /** The console's own queue of unsaved rounds is full: this round was not kept. */
  queueFull: 'This dictation could not be saved: the service cannot store it now, and too many dictations are already waiting.',
  /** The history could not be read from the service; nothing is lost by that. */
  notLoaded: 'Your earlier dictations are not shown: the Voxlet service did not answer. Nothing was deleted.',
  notListed: 'The Voxlet service did not list your earlier dictations, so they are not shown here.',
  storeDown: 'The Voxlet service cannot reach its store right now, so your earlier dictations are not shown. Try again in a moment.',
} as const;

/** The audio engine's banners when the microphone comes and goes. */
export const AUDIO_MESSAGES = {
  reconnected: 'Audio devices changed — microphone reconnected.',
  lost: 'Microphone lost — reconnect it or check your sound settings.',
} as const;

/** The history export: the buttons, the file's own words and the messages. */
export const historyExportTexts = {
  label: 'Export',
  markdown: 'Markdown',
  json: 'JSON',
  markdownLabel: 'Export the history as Markdown',
  jsonLabel: 'Export the history as JSON',
  title: 'Voxlet history',
  exported: (day: string, time: string, n: number) =>
    `Exported on ${day} at ${time}: ${n === 1 ? '1 dictation' : `${n} dictations`}, newest first.`,
  saved: 'History saved: ',
  failed: "Couldn't save the history — try again.",
} as const;

/** The history rows' tools, their menu, the delete confirmation and their messages. */
export const historyToolTexts = {
  editLabel: 'Edit this dictation — corrections teach your dictionary',
  editKeys: 'Enter saves · Shift+Enter new line · Esc cancels',
  editSave: 'Save',
  editCancel: 'Cancel',
  copy: 'Copy',
  copied: '✓',
  more: 'More actions',
  moreGlyph: '⋯',
  undoAi: 'Undo AI edit',
  redoAi: 'Redo AI edit',
  retry: 'Retry transcript',
  delete: 'Delete transcript',
  extract: 'Extract audio',
  needsRaw: 'Needs the raw transcript — stored only when content storage is on',
  rewriting: 'Rewriting…',
  retryFailed: 'Retry failed — kept the previous version.',
  noAudio: 'No audio stored for this round — a recording is kept only while "Store my dictation content" or "Contribute my recordings" is on.',
  deleting: 'Deleting…',
  deleteFailed: "Couldn't delete the transcript — the service did not confirm it. Try again.",
  retryNotStored: 'Retried, but the service could not save the new text — it still holds the previous version.',
  retryKeptEdit: 'Retried — your own edit is one "Undo AI edit" away.',
  extractFailed: "Couldn't extract the audio — try again.",
  audioSaved: 'Audio saved: ',
  confirm: {
    close: 'Close',
    heading: 'Are you sure you want to delete this transcript?',
    text: 'Once deleted it cannot be recovered',
    cancel: 'Cancel',
    yes: 'Yes, delete it',
  },
} as const;

/** The "What you can say" card: the spoken commands the rules engine knows (English; each has
 *  its Portuguese form too), said on their own right after a dictation. */
export const sayTexts = {
  title: 'What you can say',
  intro: 'Right after a dictation, hold the keys and say one of these on its own. An edit changes the text you just dictated, right where it landed.',
  commands: [
    { say: 'make that uppercase', does: 'all capitals (also “all caps”)' },
    { say: 'make that lowercase', does: 'all small letters' },
    { say: 'delete the last word', does: 'drops the last word' },
    { say: 'delete the last sentence', does: 'drops the last sentence' },
    { say: 'replace Friday with Monday', does: 'swaps one word or phrase for another' },
    { say: 'make that a numbered list', does: 'one item a line (or “a bulleted list”)' },
    { say: 'clear everything', does: 'empties it (also “start over”)' },
    { say: 'undo', does: 'takes back the last change' },
    { say: 'save the word Kubernetes', does: 'adds a word to My Words' },
  ],
} as const;
