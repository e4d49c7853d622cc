// Spoken edit commands: recognised by their first word, reworked by the service.
import type { PostJson } from './requests';

// The boundary is JavaScript's ASCII one (no `u` flag): accented letters are not word characters,
// so "desfaça" qualifies through "desfaç" followed by a non-word boundary.
const EDIT_COMMAND = /^\s*(undo|delete|remove|erase|clear|change|replace|rewrite|make|turn|format|translate|capitalize|shorten|expand|fix|desfa[zç]|apag[au]e?|remova?|limpa|muda|troca|substitui|reescreve|transforma|formata|traduz|corrige|encurta)\b/i;
const UNDO = /^\s*(undo|desfa[zç])\b/i;

/** Whether a transcript is an edit command; only ever asked while there is written text. */
export function isEditCommand(transcript: string): boolean {
  return EDIT_COMMAND.test(transcript);
}

/** An edit command that undoes the last change. */
export function isUndo(transcript: string): boolean {
  return isEditCommand(transcript) && UNDO.test(transcript);
}

/**
 * Asks the service to apply the spoken instruction to the written text. The new text, or null on
 * any failure (the transcript is then cleaned as dictation), so this never throws.
 */
export async function runCommand(transcript: string, current: string, post: PostJson): Promise<string | null> {
  try {
    const response = await post('/api/command', { transcript, current });
    if (!response.ok) return null;
    const body: unknown = await response.json();
    if (!body || typeof body !== 'object') return null;
    const { command, result } = body as Record<string, unknown>;
    return command && typeof result === 'string' ? result : null;
  } catch {
    return null;
  }
}
