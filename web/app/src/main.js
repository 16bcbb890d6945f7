// The application: element table and exchange first, then the layout; the
// pages and the navigation are built once the layout has arrived.
import { createApp, reactive, watchEffect } from 'vue';
import { createRouter, createWebHistory } from 'vue-router';
import App from './components/App.vue';
import PageView from './components/PageView.vue';
import { Exchange, newConnectionStatus, determineUrlInstancePrefix } from './exchange.js';
import { installElements, getWidget, label } from './elements.js';
import { buildNavigation, buildRoutes } from './navigation.js';
import { drawCanvasRecord } from './views.js';
import { anyFieldHoldsEdit, pageLeaving, typedNotSent } from './field_commit.js';
import { toast } from './toasts.js';

export const LAYOUT_TIMEOUT_MS = 12000;

const prefix = window.pvkInstancePrefix || determineUrlInstancePrefix(window.location.pathname);
const widgets = reactive(window.WIDGET || []);
const status = reactive(newConnectionStatus(prefix));
const exchange = new Exchange({
  widgets,
  guiIndex: window.GUI_INDEX,
  page: window.PAGE_NUMBER,
  websocketsSupported: window.WEBSOCKETS_SUPPORTED,
  host: window.pvkUrl || window.location.host,
  prefix,
  status,
  WebSocket: window.WebSocket,
  XMLHttpRequest: window.XMLHttpRequest,
  pixelRatio: () => window.devicePixelRatio || 1,
  nextFrame: (fn) => window.requestAnimationFrame(fn),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (timer) => window.clearInterval(timer),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  // The page reloads itself: what a field holds goes with the tab (the
  // exchange keeps it), so the browser need not ask.
  reload: () => {
    pageLeaving.renewing = true;
    window.location.reload();
  },
  storage: (() => {
    try {
      return window.sessionStorage;
    } catch {
      return null;
    }
  })(),
  typedNotSent,
  log: console,
  onCanvas: drawCanvasRecord,
  sendBeacon: (url) => !!navigator.sendBeacon && navigator.sendBeacon(url),
  tell: (text) => toast(text, false),
  labelOf: (w) => label(w),
});
installElements(widgets, exchange);
// Leaving the page (reload, closing the tab, another address) sends nothing
// that was not committed: while a field holds an edit the browser asks first
// (its question says the change may not be saved), and a page that goes
// drops the edit. What was committed and waits to be sent goes once the
// page really goes. Navigating inside the application commits like leaving
// the field (TextFieldView).
window.addEventListener('beforeunload', (event) => {
  if (pageLeaving.renewing || !anyFieldHoldsEdit()) return;
  pageLeaving.asked = true;
  event.preventDefault();
  event.returnValue = '';
});
const stayed = () => { pageLeaving.asked = false; };
for (const type of ['focus', 'pointerdown', 'keydown']) window.addEventListener(type, stayed, true);
// A page that renews itself sends nothing as it goes: its session is
// unknown, and what it held goes with the tab to the new page.
window.addEventListener('pagehide', () => {
  if (!pageLeaving.renewing) exchange.leave();
  exchange.close();
});
// A page kept by the browser and shown again has lost its connection.
window.addEventListener('pageshow', (event) => { if (event.persisted) window.location.reload(); });
exchange.start();

function fetchLayout(done) {
  const xhr = new XMLHttpRequest();
  xhr.open('GET', '/layout.json', true);
  xhr.timeout = LAYOUT_TIMEOUT_MS;
  xhr.responseType = 'json';
  xhr.onloadend = () => {
    if (xhr.status === 200 && xhr.response) done(xhr.response);
    else window.alert('Failed to retrieve interface description. Cannot load interface.');
  };
  xhr.send();
}

fetchLayout((layout) => {
  const top = getWidget(layout.top);
  exchange.setActiveWidget(top, true);
  watchEffect(() => {
    document.title = label(top);
  });
  const routes = buildRoutes(layout, PageView, (id) => exchange.setActiveWidget(getWidget(id), true));
  const router = createRouter({
    history: createWebHistory(prefix),
    routes,
    linkActiveClass: 'active',
    scrollBehavior: (to, from, saved) => saved || { top: 0 },
  });
  const app = createApp(App, { layout, navigation: buildNavigation(layout), status });
  app.use(router);
  app.mount('#dynamic-main-app');
});
