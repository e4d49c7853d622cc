// For cases that drive the windows themselves: the console page's own window requests (it shows
// itself when nobody is signed in) are answered without acting, so they cannot race the checks.
{
  const handler = window.webkit.messageHandlers.voxlet;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    try {
      if (JSON.parse(text).kind === 'window') return Promise.resolve('{"ok":true,"value":null}');
    } catch {}
    return post(text);
  };
}
