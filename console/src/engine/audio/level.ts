/** Voice level 0..1 of a block of samples: six times its RMS, capped at 1. */
export function voiceLevel(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.min(1, 6 * Math.sqrt(sum / samples.length));
}
