// For cases that check a whole round: the console page reports what the round produced, so a
// case can compare the field with it exactly and the recogniser's words with the recording's
// loosely. Reports, in the main window only:
//   {round: "transcribe", status, text}  the service's transcription answer
//   {round: "clean", status, text}       the service's clean-up answer, the whole stream
//   {round: "insert", text, sentAt}      each insert_text the page asked the host for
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
  window.fetch = async (input, init) => {
    const response = await fetchFirst(input, init);
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    const kind = { '/api/transcribe': 'transcribe', '/api/clean': 'clean' }[path];
    if (kind) {
      response.clone().text().then((body) => {
        let text = body;
        if (kind === 'transcribe') try { text = JSON.parse(body).text; } catch {}
        report({ round: kind, status: response.status, text });
      }, (error) => report({ round: kind, status: response.status, error: String(error) }));
    }
    return response;
  };
}
