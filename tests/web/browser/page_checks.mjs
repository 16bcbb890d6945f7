// Every page of the web application in headless chromium against a running
// build/kovalink, at 1366x768 and 390x844: screenshots (<artefacts>/pages/
// <page>/<size>.png), axe-core, labels, width and sticky bars on a phone, and
// a slider moved by keyboard. Usage: node page_checks.mjs <kovalink> <home
// folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, finishRun, launch, openPage, seriousAxeViolations, serverRoutes, until, waitForBoot } from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const GAIN_ID = 542; // input gain: a slider on /soundcards, editable from the start
const PAGES = ['stream', 'soundcards', 'security', 'gps', 'system_info'];
const DESKTOP = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
fs.mkdirSync(artefacts, { recursive: true });

await server.start();
const available = await serverRoutes(base);
const browser = await launch();

// The element's value and text as the JSON API reports them.
async function jsonOf(id) {
  const r = await fetch(`${base}/json-1/${encodeURIComponent(JSON.stringify({ [id]: {} }))}`);
  return JSON.parse(await r.text())[id] || {};
}

// A page at its route with every menu's advanced entries unfolded, so that
// every field of the page is on screen.
async function showPage(page, name) {
  await page.goto(`${base}/${name}`);
  await waitForBoot(page);
  await page.waitForFunction(() => document.querySelector('.kv-element'));
  for (const toggle of await page.locator('.kv-advanced-toggle[title="Show advanced settings"]:visible').all()) {
    await toggle.click();
  }
  await page.waitForTimeout(300); // the exchange's first replies fill the elements
}

// Runs in the page: what a phone user would meet. Every field (an element
// with a control or a value) shows a label that is on screen, uncut; nothing
// is wider than the window; the sticky bars' share of the height; and where
// sections and fields stop when scrolled into view.
function phoneLayout() {
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 1 && r.height > 1 && getComputedStyle(e).visibility !== 'hidden';
  };
  const problems = [];
  const fields = [...document.querySelectorAll('main .kv-element')].filter((e) => shown(e) &&
    !e.closest('.kv-meter-bar, .kv-section-title-widgets') &&
    e.querySelector('input, select, [role="slider"], .kv-text-value'));
  for (const f of fields) {
    const labelEl = f.querySelector(':scope > .kv-element-header > .kv-element-label');
    const r = labelEl && labelEl.getBoundingClientRect();
    const name = `#${f.dataset.id}`;
    if (!labelEl || !shown(labelEl) || !labelEl.textContent.trim()) problems.push(`${name} has no visible label`);
    else if (r.left < 0 || r.right > window.innerWidth) problems.push(`${name}'s label leaves the window`);
    else if (labelEl.scrollWidth > labelEl.clientWidth + 1) problems.push(`${name}'s label "${labelEl.textContent}" is cut`);
  }
  // The sticky bars where they stick, after scrolling down.
  window.scrollTo(0, document.documentElement.scrollHeight);
  const stuck = [...document.querySelectorAll('body *')].filter((e) => {
    const position = getComputedStyle(e).position;
    return (position === 'sticky' || position === 'fixed') && shown(e) && e.getBoundingClientRect().top < window.innerHeight / 2;
  });
  const stickyBottom = Math.max(0, ...stuck.map((e) => e.getBoundingClientRect().bottom));
  const hidden = [];
  for (const target of [...document.querySelectorAll('main .kv-section, main .kv-menu'), ...fields]) {
    if (!shown(target)) continue;
    window.scrollTo(0, document.documentElement.scrollHeight);
    target.scrollIntoView({ block: 'start' });
    if (target.getBoundingClientRect().top < stickyBottom - 1) hidden.push(target.className.split(' ')[0] + ' ' + (target.dataset.id || ''));
  }
  // A field reached by the keyboard from the bottom of the page.
  window.scrollTo(0, document.documentElement.scrollHeight);
  const first = document.querySelector('main .kv-element input:not([disabled]), main .kv-element select:not([disabled]), main [role="slider"][tabindex="0"]');
  if (first) {
    first.focus();
    const box = (first.closest('.kv-element') || first).getBoundingClientRect();
    if (box.top < stickyBottom - 1) hidden.push('focused field ' + first.closest('.kv-element').dataset.id);
  }
  window.scrollTo(0, 0);
  return {
    fields: fields.length, problems, hidden, stickyBottom, height: window.innerHeight,
    scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth,
  };
}

const checks = [
  {
    name: '10 every page at 1366x768 and 390x844: a screenshot each, and axe-core finds nothing serious or critical',
    needs: ['update'],
    async run() {
      const found = [];
      for (const size of [DESKTOP, PHONE]) {
        const view = await openPage(browser, { viewport: size });
        try {
          for (const name of PAGES) {
            await showPage(view.page, name);
            const folder = path.join(artefacts, 'pages', name);
            fs.mkdirSync(folder, { recursive: true });
            await view.page.screenshot({ path: path.join(folder, `${size.width}x${size.height}.png`), fullPage: true });
            for (const v of await seriousAxeViolations(view.page)) found.push(`${name} at ${size.width}x${size.height}: ${v}`);
          }
        } finally {
          await view.context.close();
        }
      }
      expect(found.length === 0, 'axe-core:\n  ' + found.join('\n  '));
    },
  },
  {
    name: '11 at 390x844 every field shows its label, nothing is wider than the window, the sticky bars take at most 15 % ' +
      'of the height and nothing scrolled into view hides under them',
    needs: ['update'],
    async run() {
      const view = await openPage(browser, { viewport: PHONE });
      const found = [];
      try {
        for (const name of PAGES) {
          await showPage(view.page, name);
          const m = await view.page.evaluate(phoneLayout);
          console.log(`     ${name}: ${m.fields} fields, sticky bars ${m.stickyBottom.toFixed(1)} px of ${m.height} ` +
            `(${(100 * m.stickyBottom / m.height).toFixed(1)} %), scrollWidth ${m.scrollWidth}`);
          if (name !== 'system_info' && m.fields === 0) found.push(`${name}: no fields found`);
          found.push(...m.problems.map((p) => `${name}: ${p}`));
          if (m.scrollWidth !== m.width) found.push(`${name}: scrollWidth ${m.scrollWidth} in a window ${m.width} wide`);
          if (m.stickyBottom > 0.15 * m.height) found.push(`${name}: sticky bars ${m.stickyBottom} px of ${m.height}`);
          if (m.hidden.length) found.push(`${name}: under the sticky bars when scrolled into view: ${m.hidden.join(', ')}`);
        }
      } finally {
        await view.context.close();
      }
      expect(found.length === 0, found.join('\n  '));
    },
  },
  {
    name: '12 the input gain slider is reached by Tab and moves by arrow keys, Page Up/Down, Home and End; /json-1/ follows',
    needs: ['update', 'json'],
    async run() {
      const view = await openPage(browser, { viewport: DESKTOP });
      try {
        const { page } = view;
        await showPage(page, 'soundcards');
        const slider = page.locator(`.kv-element[data-id="${GAIN_ID}"] [role="slider"]`);
        await until(async () => (await slider.getAttribute('aria-valuetext')) !== null, 5000, 'the slider has no value text');
        const name = await slider.evaluate((e) => document.getElementById(e.getAttribute('aria-labelledby')).textContent);
        expect(name === 'Input gain', `the slider is named "${name}"`);
        // In the tab order: Tab from the top of the page reaches it.
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        let reached = false;
        for (let i = 0; i < 40 && !reached; i++) {
          await page.keyboard.press('Tab');
          reached = await slider.evaluate((e) => e === document.activeElement);
        }
        expect(reached, 'Tab never reaches the slider');
        // The JSON route may answer without the element; ask again then.
        const json = async () => {
          for (;;) {
            const answer = await jsonOf(GAIN_ID);
            if (answer.value !== undefined) return answer;
          }
        };
        const settle = async (key, test) => {
          await page.keyboard.press(key);
          let answer = {};
          await until(async () => test(Number((answer = await json()).value)), 5000, `${key}: /json-1/ does not follow`)
            .catch((e) => { throw new Error(`${e.message}: ${answer.text}`); });
          // The page shows the server's new value, in words.
          const text = answer.text.split('|')[1];
          await until(async () => (await slider.getAttribute('aria-valuetext')) === text, 5000,
            `${key}: aria-valuetext is not the server's "${text}"`);
          return Number(answer.value);
        };
        // Home first: the gain's default is its lowest value.
        await page.keyboard.press('Home');
        await until(async () => (await slider.getAttribute('aria-valuenow')) === '0', 5000, 'aria-valuenow after Home');
        const low = Number((await json()).value);
        // The gain's grid is even in dB: count steps in dB.
        const dB = (v) => 20 * Math.log10(v);
        const one = await settle('ArrowRight', (v) => v > low);
        const step = dB(one) - dB(low);
        const steps = (v) => (dB(v) - dB(low)) / step;
        // Keys pressed before the server answered the first count on from it.
        await page.keyboard.press('ArrowUp');
        const three = await settle('ArrowRight', (v) => Math.abs(steps(v) - 3) < 0.5);
        const two = await settle('ArrowLeft', (v) => Math.abs(steps(v) - 2) < 0.5);
        const fast = await settle('PageUp', (v) => steps(v) > 3.5);
        // Fast steps land on the fast grid: back down is below where Page Up went.
        await settle('PageDown', (v) => steps(v) < steps(fast) - 0.5);
        const high = await settle('End', (v) => v > fast);
        await until(async () => (await slider.getAttribute('aria-valuenow')) === '100', 5000, 'aria-valuenow after End');
        await settle('Home', (v) => Math.abs(v - low) < 1e-6);
        console.log(`     gain ${low}, arrow step ${step.toFixed(2)} dB, page up ${steps(fast).toFixed(1)} steps, end ${dB(high).toFixed(2)} dB`);
      } finally {
        await view.context.close();
      }
    },
  },
];

await finishRun({ checks, available, browser, server });
