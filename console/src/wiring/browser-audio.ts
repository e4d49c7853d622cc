// The audio engine's browser side: the page's microphone, audio context,
// permission query and animation frames. Kept out of the engine so the engine
// runs in Vitest against fakes and never touches the DOM itself.
import type { AudioEngineDeps } from '../engine/audio';

const missingMediaDevices: AudioEngineDeps['media'] = {
  getUserMedia: () => Promise.reject(new Error('Media devices are not available in this page.')),
  enumerateDevices: () => Promise.resolve([]),
  addEventListener: () => {},
  removeEventListener: () => {},
};

/** Frames stop while the page is hidden (the host's console window minimised or
 *  covered), yet the pill's bars are fed from the spectrum loop while a round
 *  records. So each request also sets a timer a little longer than a frame:
 *  whichever comes first runs the callback and cancels the other. */
const FRAME_FALLBACK_MS = 20;
let nextFrameId = 1;
const pendingFrames = new Map<number, { frame: number; timer: ReturnType<typeof setTimeout> }>();

function requestFrameOrTimer(callback: () => void): number {
  const id = nextFrameId++;
  const run = () => {
    const pending = pendingFrames.get(id);
    if (!pending) return;
    pendingFrames.delete(id);
    cancelAnimationFrame(pending.frame);
    clearTimeout(pending.timer);
    callback();
  };
  pendingFrames.set(id, { frame: requestAnimationFrame(run), timer: setTimeout(run, FRAME_FALLBACK_MS) });
  return id;
}

function cancelFrameOrTimer(id: number): void {
  const pending = pendingFrames.get(id);
  if (!pending) return;
  pendingFrames.delete(id);
  cancelAnimationFrame(pending.frame);
  clearTimeout(pending.timer);
}

/** The defaults of a real page: the browser's microphone, audio and animation frames. */
export function browserAudioDeps(): Pick<AudioEngineDeps, 'media' | 'createContext' | 'queryPermission' | 'now' | 'requestFrame' | 'cancelFrame'> {
  return {
    // Outside a secure context there are no media devices; the engine then reports a blocked microphone.
    media: navigator.mediaDevices ?? missingMediaDevices,
    createContext: () => new AudioContext(),
    queryPermission: async () => (await navigator.permissions.query({ name: 'microphone' as PermissionName })).state,
    now: () => performance.now(),
    requestFrame: requestFrameOrTimer,
    cancelFrame: cancelFrameOrTimer,
  };
}

/** The voice-activity files ship with the pages, so the page's own origin has
 *  them inside the host, on the service's website and in the development server alike. */
export const pageVadBase = (): string => new URL('/vad/', location.href).href;
