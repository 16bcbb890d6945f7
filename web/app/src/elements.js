// Element access for the components: the reactive element table that the
// exchange writes into, placeholders for undeclared IDs, and the activity
// rules that hide whatever has nothing active to show.
import { reactive, markRaw } from 'vue';
import { ID } from './vocabulary.js';

let table = [];
let exchange = null;

export function installElements(widgets, theExchange) {
  table = widgets;
  exchange = theExchange;
}

export const getExchange = () => exchange;

// The fields whose text the operator is editing (not yet committed).
export const editingFields = reactive(new Set());

const placeholders = new Map();

// The element of an ID, with "&mu;" shown as the micro sign; a placeholder
// of type "unknown" for an ID the page does not declare.
export function getWidget(id) {
  const w = table[id];
  if (!w) {
    if (!placeholders.has(id)) {
      placeholders.set(id, reactive({ id, type: 'unknown', value: '000', active: false, enabled: false,
        text: { label: ['Unknown widget #' + id], value: [] } }));
    }
    return placeholders.get(id);
  }
  if (w.id !== id) w.id = id;
  if (w.text && Array.isArray(w.text.label) && typeof w.text.label[0] === 'string' && w.text.label[0].includes('&mu;')) {
    w.text.label[0] = w.text.label[0].split('&mu;').join('\u00b5');
  }
  return w;
}

// The word a switch shows for its value. The declaration's value texts
// hold the word of the value at page load in their first place (one place
// per label line), never an on/off pair, so the word follows the value here.
export const switchWord = (value) => (value ? 'YES' : 'NO');

export const label = (w) => (w && w.text && w.text.label && w.text.label[0]) || '';

export function widgetShown(id) {
  if (id === ID.ID_NONE) return true;
  const w = getWidget(id);
  return w.type !== 'unknown' && !!w.active && w.show !== false;
}

export function entryShown(entry) {
  if (!entry) return false;
  if (entry.widget !== undefined) return widgetShown(entry.widget);
  if (entry.group !== undefined) return (entry.widgets || []).some(entryShown);
  if (entry.togglePage !== undefined) return widgetShown(entry.togglePage);
  return false;
}

export const menuColumns = (menu) =>
  menu.menuColumns ? menu.menuColumns : [{ menuWidgets: menu.menuWidgets || [], advanced: false }];

export function menuLikeShown(entry) {
  if (entry.listGroup !== undefined) return widgetShown(entry.listGroup);
  if (entry.menu !== undefined) {
    return widgetShown(entry.menu) && menuColumns(entry).some((c) => (c.menuWidgets || []).some(entryShown));
  }
  if (entry.controlGroup !== undefined) {
    return widgetShown(entry.controlGroup) &&
      ((entry.controlGroupContents || []).some(menuLikeShown) ||
        (entry.controlGroupComplement ? menuLikeShown(entry.controlGroupComplement) : false));
  }
  return false;
}

export const sectionShown = (section) => (section.sectionContents || []).some(menuLikeShown);

export function meterBlockShown(block) {
  return widgetShown(block.menu) && (block.menuWidgets || []).some(entryShown);
}

// Merged widget options: later objects override earlier ones.
export function widgetOptions(entry) {
  const o = { renderAsIcon: '', sizePolicy: '', withPasteIcon: false, mono: false };
  for (const part of (entry && entry.widgetOptions) || []) Object.assign(o, part);
  return o;
}

export { markRaw };
