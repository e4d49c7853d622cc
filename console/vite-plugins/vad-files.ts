// Ships the voice-activity files under /vad/ with the pages: the Silero model and the detector's
// audio worklet. They come from the installed npm packages, so the program needs no network to
// detect speech. The detector library's import of the neural-network runtime is pointed at our
// own evaluator (src/engine/audio/onnx/runtime.ts): the runtime is neither shipped nor loaded.
import { readFile } from 'node:fs/promises';
import { basename, resolve } from 'node:path';
import type { Plugin } from 'vite';

export const VAD_FILES = [
  '@ricky0123/vad-web/dist/silero_vad_legacy.onnx',
  '@ricky0123/vad-web/dist/vad.worklet.bundle.min.js',
] as const;

const TYPES: Record<string, string> = {
  '.onnx': 'application/octet-stream',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
};

// The console's own modules, whatever folder a build takes as its root.
const nodeModules = resolve(import.meta.dirname, '..', 'node_modules');
const ownRuntime = resolve(import.meta.dirname, '..', 'src/engine/audio/onnx/runtime.ts');

export function vadFiles(): Plugin {
  const byName = () => new Map(VAD_FILES.map((file) => [basename(file), resolve(nodeModules, file)]));
  return {
    name: 'voxlet-vad-files',
    config: () => ({ resolve: { alias: [{ find: /^onnxruntime-web\/wasm$/, replacement: ownRuntime }] } }),
    configureServer(server) {
      const files = byName();
      server.middlewares.use('/vad', (req, res, next) => {
        const name = (req.url ?? '').split('?')[0].replace(/^\//, '');
        const file = files.get(name);
        if (!file) return next();
        readFile(file).then(
          (bytes) => res.writeHead(200, { 'Content-Type': TYPES[name.slice(name.lastIndexOf('.'))] }).end(bytes),
          () => next(),
        );
      });
    },
    async generateBundle() {
      for (const [name, file] of byName()) {
        this.emitFile({ type: 'asset', fileName: `vad/${name}`, source: await readFile(file) });
      }
    },
  };
}
