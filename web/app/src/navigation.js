// Routes and navigation items from the layout.
import { getWidget, label } from './elements.js';

const navigationDefaults = { topBarLocation: 'left', renderAsIcon: '', renderAsText: true, excludeFromMenu: false };

function options(page) {
  const o = { ...navigationDefaults };
  for (const part of page.navigationOptions || []) Object.assign(o, part);
  return o;
}

const declared = (id) => getWidget(id).type !== 'unknown';

// One route per page and sub-page; "/" and the meter bar's link lead to
// pages that exist.
export function buildRoutes(layout, component, mount) {
  const routes = [];
  let number = 0;
  for (const page of layout.pages || []) {
    mount(page.page);
    routes.push({ path: page.url, component, props: { page, number: number++ } });
    for (const sub of page.pageContents || []) {
      if (sub.page === undefined) continue;
      mount(sub.page);
      routes.push({ path: page.url + sub.url, component, props: { page: sub, number: number++ } });
    }
  }
  const first = (layout.pages || [])[0];
  if (first) routes.push({ path: '/', redirect: first.url });
  const cards = (layout.pages || []).find((p) => p.url === '/soundcards');
  if (cards) routes.push({ path: '/ioconfig/soundcards', redirect: cards.url });
  routes.push({ path: '/:rest(.*)*', component: { render: () => null } });
  return routes;
}

export function buildNavigation(layout) {
  const items = [];
  for (const page of layout.pages || []) {
    if (!declared(page.page)) continue;
    const contents = page.pageContents || [];
    items.push({
      id: page.page,
      title: () => label(getWidget(page.page)),
      path: page.url,
      options: options(page),
      subPages: contents
        .filter((e) => e.page !== undefined && declared(e.page))
        .map((e) => ({ id: e.page, title: () => label(getWidget(e.page)), path: page.url + e.url, options: options(e) })),
      hasContents: contents.some((e) => e.page === undefined),
    });
  }
  return items;
}
