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
import { leaveFields } from './field_commit.js';

export const LAYOUT_TIMEOUT_MS = 12000;

const prefix = window.pvkInstancePrefix || determineUrlInstancePrefix(window.location.pathname);
const widgets = reactive(window.WIDGET || []);
const status = reactive(newConnectionStatus(prefix));
const exchange = new Exchange({
  widgets,
  guiIndex: window.GUI_INDEX,
  websocketsSupported: window.WEBSOCKETS_SUPPORTED,
  host: window.pvkUrl || window.location.host,
  prefix,
  status,
  WebSocket: window.WebSocket,
  XMLHttpRequest: window.XMLHttpRequest,
  pixelRatio: () => window.devicePixelRatio || 1,
  nextFrame: (fn) => window.requestAnimationFrame(fn),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  reload: () => window.location.reload(),
  log: console,
  onCanvas: drawCanvasRecord,
  sendBeacon: (url) => !!navigator.sendBeacon && navigator.sendBeacon(url),
});
installElements(widgets, exchange);
// Closing or reloading the tab: what the fields hold is committed, and the
// browser asks the operator first when a field holds a text that cannot be
// sent. What waits to be sent goes once the page really goes.
window.addEventListener('beforeunload', (event) => {
  if (leaveFields().length === 0) return;
  event.preventDefault();
  event.returnValue = '';
});
window.addEventListener('pagehide', () => {
  exchange.leave();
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
