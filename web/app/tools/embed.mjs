// Writes the modern asset table as C++ constants: one blob of every file in
// table order and one entry per file pointing into it.
// node tools/embed.mjs <built folder> <output .cpp>
import fs from 'node:fs';
import path from 'node:path';
import { writeAssetTable } from '../../embed_table.mjs';

export const assetNames = [
  'favicon.ico', 'index.html', 'layout.json', 'css/styles.css', 'css/styles_qor.css', 'css/styles_tarvo.css',
  'css/styles_pvk.css', 'fonts/fa-solid-900.eot', 'fonts/fa-solid-900.svg', 'fonts/fa-solid-900.ttf',
  'fonts/fa-solid-900.woff', 'fonts/fa-solid-900.woff2', 'images/logo.svg', 'images/logo_tarvo.svg',
  'js/dynamic-min.js', 'js/encoding.js', 'js/objectsloader-min.js',
];

const [dir, target] = process.argv.slice(2);
writeAssetTable(target, {
  names: assetNames,
  files: assetNames.map((name) => fs.readFileSync(path.join(dir, name))),
  generatedBy: 'web/app/tools/embed.mjs from the built web application',
  arrayName: 'kModernFiles',
  functionName: 'modernAssetTable',
});
