// Writes the legacy pages' text pieces as a C++ asset table: each file of
// this folder is cut at its marker lines ("/* piece: <name> */"), and every
// piece becomes one entry named "<file>/<name>" holding the lines up to the
// next marker. Text before a file's first marker is the file's own comment
// and is left out.
//   node web/legacy/pieces/embed.mjs <output .cpp>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeAssetTable } from '../../embed_table.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const pieceFiles = ['styles.css', 'overview.js', 'objects.js'];

const marker = /^\/\* piece: ([a-z0-9-]+) \*\/$/;

// [{name, text}] of one file's pieces, in file order.
export function cutPieces(file, text) {
  const pieces = [];
  let current = null;
  for (const line of text.split(/(?<=\n)/)) {
    const m = marker.exec(line.replace(/\n$/, ''));
    if (m) {
      const name = `${file}/${m[1]}`;
      if (pieces.some((p) => p.name === name)) throw new Error(`${name}: piece named twice`);
      current = { name, text: '' };
      pieces.push(current);
    } else if (current) {
      current.text += line;
    }
  }
  for (const p of pieces) if (!p.text) throw new Error(`${p.name}: empty piece`);
  return pieces;
}

export const allPieces = () =>
  pieceFiles.flatMap((file) => cutPieces(file, fs.readFileSync(path.join(here, file), 'utf8')));

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const pieces = allPieces();
  writeAssetTable(process.argv[2], {
    names: pieces.map((p) => p.name),
    files: pieces.map((p) => Buffer.from(p.text, 'utf8')),
    generatedBy: 'web/legacy/pieces/embed.mjs from the pieces of web/legacy/pieces',
    arrayName: 'kLegacyPieces',
    functionName: 'legacyPieceTable',
  });
}
