// The round-audio upload: one multipart request after a round, when a
// round-audio consent is on. Its answer is of no use to the round.
import type { RoundAudioUpload } from './round/ports';
import type { PostForm } from './requests';

/** The round-audio upload's multipart body, fields in the service's order. */
export function roundAudioForm(u: RoundAudioUpload): FormData {
  const form = new FormData();
  form.append('audio', u.audio, 'round.wav');
  form.append('raw', u.raw);
  form.append('final', u.final);
  form.append('language', u.language);
  form.append('totalMs', String(u.totalMs));
  form.append('sttPath', u.sttPath);
  if (u.roundId !== undefined) form.append('roundId', u.roundId);
  return form;
}

/** Sends the upload; fire and forget, any failure is dropped. */
export function uploadRoundAudio(upload: RoundAudioUpload, post: PostForm): void {
  post('/api/round-audio', roundAudioForm(upload)).catch(() => {});
}
