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

/** The defaults of a real page: the browser's microphone, audio and animation frames. */
export function browserAudioDeps(): Pick<AudioEngineDeps, 'media' | 'createContext' | 'queryPermission' | 'now' | 'requestFrame' | 'cancelFrame'> {
  return {
    // Outside a secure context there are no media devices; the engine then reports a blocked microphone.
    media: navigator.mediaDevices ?? missingMediaDevices,
    createContext: () => new AudioContext(),
    queryPermission: async () => (await navigator.permissions.query({ name: 'microphone' as PermissionName })).state,
    now: () => performance.now(),
    requestFrame: (callback) => requestAnimationFrame(callback),
    cancelFrame: (id) => cancelAnimationFrame(id),
  };
}

/** The voice-activity files ship with the pages, so the page's own origin has
 *  them inside the host, on the service's website and in the development server alike. */
export const pageVadBase = (): string => new URL('/vad/', location.href).href;
