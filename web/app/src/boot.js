// Boot loader: finds the instance prefix, then loads the element
// declarations and the application in that order, and the text shim.
import { determineUrlInstancePrefix } from './exchange.js';

window.pvkUrl = window.location.host;
const prefix = determineUrlInstancePrefix(window.location.pathname);
window.pvkInstancePrefix = prefix;

function addScript(src, ordered) {
  const s = document.createElement('script');
  s.src = src;
  s.async = !ordered;
  document.body.appendChild(s);
}

function boot() {
  addScript(prefix + 'objects.js', true);
  addScript('/js/dynamic-min.js', true);
  addScript('/js/encoding.js', false);
}

if (document.body) boot();
else document.addEventListener('DOMContentLoaded', boot);
