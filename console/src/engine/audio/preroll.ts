/**
 * The most recent chunks of the microphone, so a take can start with about a second of audio
 * from before the press. Holds at least one second once a second has been captured, and less
 * than one second plus one chunk.
 */
export class PreRoll {
  private m_chunks: Float32Array[] = [];
  private m_samples = 0;

  constructor(private readonly m_sampleRate: number) {}

  get sampleCount(): number { return this.m_samples; }
  get chunks(): readonly Float32Array[] { return this.m_chunks; }

  push(chunk: Float32Array): void {
    this.m_chunks.push(chunk);
    this.m_samples += chunk.length;
    while (this.m_chunks.length > 1 && this.m_samples - this.m_chunks[0].length >= this.m_sampleRate) {
      this.m_samples -= this.m_chunks.shift()!.length;
    }
  }

  clear(): void {
    this.m_chunks = [];
    this.m_samples = 0;
  }
}
