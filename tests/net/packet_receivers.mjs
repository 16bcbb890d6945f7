// Loopback UDP receivers for a program test. Arguments: a folder, then "v4"
// or "v6" for each socket to bind (127.0.0.1 or ::1, a port of the system's
// choosing). Writes folder/ports.txt (one "host port" line per socket, in
// order) once all are bound, and keeps what each socket receives (its packets
// told apart by the SHA-1 of their bytes). SIGUSR1 writes folder/counts.txt
// (the packets of each socket so far, one line). SIGTERM, given once the
// sender has stopped, sends each socket an end mark, which arrives behind
// every packet already queued for it; once every mark is in it writes
// folder/summary.json and ends. The summary gives each socket's packets as
// places in the first socket's sequence: the places of its first and last
// packet, its count, and whether its places follow on one from the other
// (every packet the first socket got meanwhile, none of another, none twice,
// in the same order).
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';

const [folder, ...families] = process.argv.slice(2);
const endMark = Buffer.from('kovalink-test-end');
const ids = new Map();  // SHA-1 of a packet's bytes -> its number, in the order first seen
const sockets = families.map((family) => ({
  socket: dgram.createSocket({ type: family === 'v6' ? 'udp6' : 'udp4', recvBufferSize: 4 << 20 }),
  host: family === 'v6' ? '::1' : '127.0.0.1',
  received: [],
  ended: false,
}));
let ended = 0;

function writeAtomically(name, text) {
  fs.writeFileSync(`${folder}/${name}.new`, text);
  fs.renameSync(`${folder}/${name}.new`, `${folder}/${name}`);
}

function summary() {
  const placeOf = new Map(sockets[0].received.map((id, place) => [id, place]));
  const reference = sockets[0].received;
  return {
    packets: reference.length,
    referenceRepeats: reference.length - placeOf.size,
    sockets: sockets.map(({ received }) => {
      const placed = received.map((id) => (placeOf.has(id) ? placeOf.get(id) : -1));
      return {
        first: placed.length ? placed[0] : -1,
        last: placed.length ? placed[placed.length - 1] : -1,
        count: placed.length,
        runsOn: placed.every((place, i) => place >= 0 && (i === 0 || place === placed[i - 1] + 1)),
      };
    }),
  };
}

for (const s of sockets) {
  s.socket.on('message', (bytes) => {
    if (bytes.equals(endMark)) {
      if (!s.ended) {
        s.ended = true;
        if (++ended === sockets.length) {
          writeAtomically('summary.json', JSON.stringify(summary()));
          for (const t of sockets) t.socket.close();
        }
      }
      return;
    }
    const key = crypto.createHash('sha1').update(bytes).digest('hex');
    if (!ids.has(key)) ids.set(key, ids.size);
    s.received.push(ids.get(key));
  });
}

await Promise.all(sockets.map((s) => new Promise((bound) => s.socket.bind(0, s.host, bound))));
writeAtomically('ports.txt', sockets.map((s) => `${s.host} ${s.socket.address().port}\n`).join(''));

process.on('SIGUSR1', () => writeAtomically('counts.txt', sockets.map((s) => s.received.length).join(' ') + '\n'));
process.on('SIGTERM', () => {
  const marker = { v4: dgram.createSocket('udp4'), v6: dgram.createSocket('udp6') };
  let left = sockets.length;
  for (const s of sockets) {
    const from = s.host === '::1' ? marker.v6 : marker.v4;
    from.send(endMark, s.socket.address().port, s.host, () => {
      if (--left === 0) {
        marker.v4.close();
        marker.v6.close();
      }
    });
  }
});
