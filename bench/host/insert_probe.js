// For the release → text bench: the console page reports when it asked the host for each
// insertion, and nothing else, so the probe adds no work to the round it measures.
if (window.__voxlet.window.label === 'main') {
  const report = window.__voxlet.testReport;
  const handler = window.webkit.messageHandlers.voxlet;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    if (text.includes('"insert_text"')) {
      const sentAt = Date.now();
      try {
        const message = JSON.parse(text);
        if (message.kind === 'invoke' && message.command === 'insert_text')
          setTimeout(() => report({ round: 'insert', text: message.args.text, sentAt }).catch(() => {}), 0);
      } catch {}
    }
    return post(text);
  };
}
