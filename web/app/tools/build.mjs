// Builds the application's files into one folder, under the names the
// program's asset table gives them: node tools/build.mjs <out folder> <layout.json>
// (the layout document, written by the C++ build from the encoder page).
import { build } from 'vite';
import * as sass from 'sass';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { faviconBytes } from './favicon.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.resolve(process.argv[2] || path.join(root, 'dist'));
const layout = process.argv[3];
if (!layout) throw new Error('build.mjs: the layout document (layout.json) is missing from the arguments');
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(path.join(out, 'css'), { recursive: true });
fs.mkdirSync(path.join(out, 'fonts'), { recursive: true });

for (const entry of ['app', 'boot']) {
  process.env.KOVALINK_ENTRY = entry;
  process.env.KOVALINK_OUT = out;
  await build({ root, configFile: path.join(root, 'vite.config.js'), logLevel: 'warn' });
}

for (const skin of ['styles', 'styles_qor', 'styles_tarvo', 'styles_pvk']) {
  const css = sass.compile(path.join(root, 'styles', skin + '.scss'), {
    loadPaths: [path.join(root, 'node_modules')],
    style: 'compressed',
    quietDeps: true,
    silenceDeprecations: ['slash-div', 'mixed-decls', 'color-functions', 'global-builtin', 'import'],
    logger: sass.Logger.silent,
  }).css;
  fs.writeFileSync(path.join(out, 'css', skin + '.css'), css);
}

const fonts = path.join(root, 'node_modules/@fortawesome/fontawesome-free/webfonts');
for (const ext of ['eot', 'svg', 'ttf', 'woff', 'woff2']) {
  fs.copyFileSync(path.join(fonts, 'fa-solid-900.' + ext), path.join(out, 'fonts', 'fa-solid-900.' + ext));
}

fs.cpSync(path.join(root, 'static'), out, { recursive: true });
fs.copyFileSync(layout, path.join(out, 'layout.json'));
fs.writeFileSync(path.join(out, 'favicon.ico'), faviconBytes());
