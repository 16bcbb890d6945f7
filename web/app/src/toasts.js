// Short notices in the corner of the page; those asked to go by themselves
// go after eight seconds.
import { reactive } from 'vue';

export const TOAST_LIFETIME_MS = 8000;
export const toasts = reactive([]);
let nextKey = 1;

export function dismiss(key) {
  const i = toasts.findIndex((t) => t.key === key);
  if (i >= 0) toasts.splice(i, 1);
}

export function toast(message, autoHide = true) {
  const key = nextKey++;
  toasts.push({ key, message, date: new Date().toLocaleString() });
  if (autoHide) window.setTimeout(() => dismiss(key), TOAST_LIFETIME_MS);
  return key;
}
