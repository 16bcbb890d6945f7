// Writes the legacy asset table as C++ constants: one blob of every file in
// table order and one entry per file pointing into it.
//   node web/legacy/embed.mjs <output .cpp>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeAssetTable } from '../embed_table.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Table order: the skin pictures, the heading's open/close pictures and the
// box of an element the page cannot show, the empty frame's logo, the
// scripts, the icon, the About pages and the frame set's blank white frame.
// The scripts are written by hand (this folder); the rest is drawn by
// tools/legacy_assets.mjs into files/.
export const legacyAssetNames = [
  'web__bg_container.png', 'web__bg_containerHeader.png', 'web__bg_small.png', 'web__s.gif',
  'web__sliderback.png', 'web__sliderback-disabled.png', 'web__sliderbar.png', 'web__sliderbar-disabled.png',
  'web__widget_off.png', 'web__widget_off_L.png', 'web__widget_off_M.png', 'web__widget_off_R.png',
  'web__widget_off-disabled.png', 'web__widget_off-disabled_L.png', 'web__widget_off-disabled_M.png',
  'web__widget_off-disabled_R.png', 'web__widget_on.png', 'web__widget_on_L.png', 'web__widget_on_M.png',
  'web__widget_on_R.png', 'web__widget_on-disabled.png', 'web__widget_on-disabled_L.png',
  'web__widget_on-disabled_M.png', 'web__widget_on-disabled_R.png', 'web__widget_panel2.png',
  'web__subselection_headerselected.png', 'web__subselection_headernotselected.png', 'web__button_L.png',
  'web__button_M.png', 'web__button_R.png', 'web__button-disabled_L.png', 'web__button-disabled_M.png',
  'web__button-disabled_R.png', 'web__widget_closed.png', 'web__widget_opened.png', 'web__widget_empty.png',
  'pralvik.png', 'orbeck.js',
  'main.js', 'favicon.ico', 'AboutKovalinkEncoder.html', 'AboutKovalinkDecoder.html', 'white.html',
];

export const legacyAssetPath = (name) =>
  name.endsWith('.js') ? path.join(here, name) : path.join(here, 'files', name);

// The overview page's client goes out after the vocabulary, the row
// destinations, the record codec (which uses both) and the field checks it
// and the page use, as one file, so the page loads it with one script tag.
const servedWith = {
  'orbeck.js': ['vocabulary.js', 'row_destinations.js', 'record_codec.js', 'field_checks.js', 'orbeck.js'],
};

// The bytes the program serves under a name of the table.
export const legacyAssetBytes = (name) =>
  Buffer.concat((servedWith[name] || [name]).map((part) => fs.readFileSync(legacyAssetPath(part))));

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeAssetTable(process.argv[2], {
    names: legacyAssetNames,
    files: legacyAssetNames.map(legacyAssetBytes),
    generatedBy: 'web/legacy/embed.mjs from the files of web/legacy',
    arrayName: 'kLegacyFiles',
    functionName: 'legacyAssetTable',
  });
}
