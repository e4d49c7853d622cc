import { defineConfig, type Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// One HTML entry per route; the host and the service serve `route/` as `route/index.html`.
const pages = {
  app: 'app/index.html',
  overlay: 'overlay/index.html',
  'sign-in': 'sign-in/index.html',
  'auth-desktop': 'auth/desktop/index.html',
};

// The voice-activity model, its worklet and the ONNX runtime ship with the
// pages under /vad/ so dictation works offline.
const vadFiles: Record<string, string> = {
  'silero_vad_legacy.onnx': 'node_modules/@ricky0123/vad-web/dist/silero_vad_legacy.onnx',
  'vad.worklet.bundle.min.js': 'node_modules/@ricky0123/vad-web/dist/vad.worklet.bundle.min.js',
  'ort-wasm-simd-threaded.mjs': 'node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.mjs',
  'ort-wasm-simd-threaded.wasm': 'node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm',
};

const vadTypes: Record<string, string> = {
  '.onnx': 'application/octet-stream', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
};

function vadAssets(): Plugin {
  return {
    name: 'voxlet-vad-assets',
    generateBundle() {
      for (const [name, file] of Object.entries(vadFiles)) {
        this.emitFile({ type: 'asset', fileName: `vad/${name}`, source: readFileSync(resolve(import.meta.dirname, file)) });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = /^\/vad\/([^/?#]+)/.exec(req.url ?? '');
        const file = match && vadFiles[match[1]];
        if (!file) return next();
        const ext = match[1].slice(match[1].lastIndexOf('.'));
        res.setHeader('Content-Type', vadTypes[ext] ?? 'application/octet-stream');
        res.end(readFileSync(resolve(import.meta.dirname, file)));
      });
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  publicDir: 'public',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [vadAssets()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(import.meta.dirname, file)])),
    },
  },
});
