import { describe, expect, it } from 'vitest';
import { DECLARATIONS_RETRY_MS, boot } from '../src/boot.js';

// A document that records the scripts appended and lets the test end their
// loads; a timer that runs when the test says.
function fakePage() {
  const scripts = [];
  const timers = [];
  const doc = {
    createElement: () => {
      const s = { removed: false };
      s.remove = () => { s.removed = true; };
      return s;
    },
    body: { appendChild: (s) => scripts.push(s) },
  };
  const later = (fn, ms) => timers.push({ fn, ms });
  const live = () => scripts.filter((s) => !s.removed).map((s) => s.src);
  return { doc, later, scripts, timers, live };
}

describe('the boot loader', () => {
  // The declarations answered busy (or not at all) are asked again after a
  // pause; the application comes only after declarations that loaded, so it
  // never starts without a session.
  it('asks the declarations again after an error and loads the application only once they are in', () => {
    const p = fakePage();
    boot(p.doc, '/', p.later);
    expect(p.live()).toEqual(['/objects.js', '/js/encoding.js']);
    for (let failed = 1; failed <= 2; failed++) {
      p.scripts.filter((s) => s.src === '/objects.js' && !s.removed)[0].onerror();
      expect(p.live()).toEqual(['/js/encoding.js']);
      expect(p.timers.map((t) => t.ms)).toEqual(Array(failed).fill(DECLARATIONS_RETRY_MS));
      p.timers[failed - 1].fn();
      expect(p.live()).toEqual(['/js/encoding.js', '/objects.js']);
    }
    p.scripts[p.scripts.length - 1].onload();
    expect(p.live()).toEqual(['/js/encoding.js', '/objects.js', '/js/dynamic-min.js']);
    expect(p.scripts.every((s) => s.src === '/js/encoding.js' ? s.async : !s.async)).toBe(true);
  });

  it('takes the declarations under the instance prefix', () => {
    const p = fakePage();
    boot(p.doc, '/pvk2/', p.later);
    p.scripts[0].onload();
    expect(p.live()).toEqual(['/pvk2/objects.js', '/js/encoding.js', '/js/dynamic-min.js']);
  });
});
