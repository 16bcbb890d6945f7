// Boot loader: finds the instance prefix, then loads the element
// declarations and the application in that order, and the text shim.
import { determineUrlInstancePrefix } from './exchange.js';

// The element declarations carry the page's session: the program answers
// them busy (503) when their request waited too long for another, as a
// loaded machine can make it, and a page started without them would say
// its session expired. They are asked again after this pause (or after the
// program was away), and the application is loaded only once they are in.
export const DECLARATIONS_RETRY_MS = 250;

// doc: the document; later(fn, ms): a timer.
export function boot(doc, prefix, later) {
  const addScript = (src, ordered) => {
    const s = doc.createElement('script');
    s.src = src;
    s.async = !ordered;
    doc.body.appendChild(s);
    return s;
  };
  const declarations = () => {
    const s = addScript(prefix + 'objects.js', true);
    s.onload = () => addScript('/js/dynamic-min.js', true);
    s.onerror = () => {
      s.remove();
      later(declarations, DECLARATIONS_RETRY_MS);
    };
  };
  declarations();
  addScript('/js/encoding.js', false);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.pvkUrl = window.location.host;
  const prefix = determineUrlInstancePrefix(window.location.pathname);
  window.pvkInstancePrefix = prefix;
  const start = () => boot(document, prefix, (fn, ms) => window.setTimeout(fn, ms));
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
}
