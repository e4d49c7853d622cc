// For cases that check a whole round: the console page reports what the round produced, so a
// case can compare the field with it exactly and the recogniser's words with the recording's
// loosely. Reports, in the main window only:
//   {round: "transcribe", status, text}  the service's transcription answer
//   {round: "clean", status, text, stored, roundId}  the service's clean-up answer, the whole
//                                        stream up to its stored report, that report and the round's id
//   {round: "insert", text, sentAt}      each insert_text the page asked the host for
//   {round: "audio", ms, loud}           the take sent for transcription: its length and its
//                                        loudness per 100 ms (0 silent … 9 full scale, 6 dB a step)
// A take streamed while it is spoken (/api/transcribe-stream) reports the same: its transcription
// answer from the stream's final message, with path "stream" (the whole take's is path "batch"),
// and its audio from the pieces sent.
if (window.__voxlet.window.label === 'main') {
  const report = window.__voxlet.testReport;
  const handler = window.webkit.messageHandlers.voxlet;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    try {
      const message = JSON.parse(text);
      if (message.kind === 'invoke' && message.command === 'insert_text')
        report({ round: 'insert', text: message.args.text, sentAt: Date.now() }).catch(() => {});
    } catch {}
    return post(text);
  };
  const fetchFirst = window.fetch.bind(window);
  // What the recogniser got, so a case whose transcript is short can tell lost audio from a mishearing.
  const reportAudio = async (wav) => reportPcm(new Int16Array((await wav.arrayBuffer()).slice(44)));
  const reportPcm = (pcm) => {
    let loud = '';
    for (let at = 0; at < pcm.length; at += 1600) {
      const part = pcm.subarray(at, at + 1600);
      let sum = 0;
      for (const v of part) sum += (v / 32768) ** 2;
      const db = 10 * Math.log10(sum / part.length || 1e-12);
      loud += String(Math.max(0, Math.min(9, Math.floor((db + 60) / 6))));
    }
    report({ round: 'audio', ms: Math.round(pcm.length / 16), loud });
  };
  window.fetch = async (input, init) => {
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    if (path === '/api/transcribe' && init && init.body instanceof FormData && init.body.get('audio') instanceof Blob)
      reportAudio(init.body.get('audio')).catch((error) => report({ round: 'audio', error: String(error) }));
    const response = await fetchFirst(input, init);
    const kind = { '/api/transcribe': 'transcribe', '/api/clean': 'clean' }[path];
    if (kind) {
      response.clone().text().then((body) => {
        let text = body;
        let stored;
        if (kind === 'transcribe') try { text = JSON.parse(body).text; } catch {}
        // The clean-up's stream ends with U+001E and the service's word on whether it kept the round.
        const mark = kind === 'clean' ? body.indexOf('\u001e') : -1;
        if (mark >= 0) {
          text = body.slice(0, mark);
          try { stored = JSON.parse(body.slice(mark + 1)).stored; } catch {}
        }
        report({ round: kind, status: response.status, text, ...(kind === 'transcribe' && { path: 'batch' }),
          ...(stored !== undefined && { stored }),
          ...(response.headers.get('x-voxlet-round') && { roundId: response.headers.get('x-voxlet-round') }) });
      }, (error) => report({ round: kind, status: response.status, error: String(error) }));
    }
    return response;
  };
  const OpenSocket = window.WebSocket;
  window.WebSocket = class extends OpenSocket {
    constructor(url, protocols) {
      super(url, protocols);
      if (new URL(url).pathname !== '/api/transcribe-stream') return;
      const pieces = [];
      const send = this.send.bind(this);
      this.send = (data) => {
        if (data instanceof ArrayBuffer) pieces.push(new Int16Array(data.slice(0)));
        else if (typeof data === 'string' && data.includes('"end"')) {
          const pcm = new Int16Array(pieces.reduce((n, p) => n + p.length, 0));
          let at = 0;
          for (const p of pieces) { pcm.set(p, at); at += p.length; }
          reportPcm(pcm);
        }
        return send(data);
      };
      this.addEventListener('message', (event) => {
        try {
          const message = JSON.parse(event.data);
          if (message.type === 'final') report({ round: 'transcribe', status: 200, text: message.text, path: 'stream' });
        } catch {}
      });
      this.addEventListener('close', (event) => report({ round: 'stream-closed', code: event.code, reason: event.reason }));
    }
  };
}
