// An HTTP proxy in front of build/kovalink for the browser checks, as a site
// may put one: it passes every request to the program as it came (its head,
// Host and Origin included, so the program sees the page's own origin) and
// answers every WebSocket upgrade with 403, as a proxy that passes no
// WebSocket does; startProxy(port, { websocket: true }) passes them, and then
// each frame the browser sends counts as a request: its text is the path that
// hold tests, a held frame waits as a held request does (its connection
// closes when the program's does, and a frame held then never arrives; it is
// marked frame), and frames holds the texts of those passed on. stop() makes it answer nothing (it resets each connection,
// as a proxy whose server is away); start() passes requests again.
// loseAnswerTo(test, meanwhile) loses the answer to the next request whose
// path passes test: the proxy passes it on, reads the program's answer whole,
// waits for meanwhile() (when given) and closes the browser's connection
// without a byte of it, as a proxy that closes a kept-alive connection after
// reading the answer: the browser (or the page) sends the request again.
// hold: a test of paths, or null: the requests whose path passes it wait,
// not passed on, in held ({ path, pass, release }) until passHeld() passes
// them all; pass() passes one on and gives the browser its answer;
// release() passes it on, reads the answer and closes the browser's
// connection (as a proxy that held the request until the browser gave up on
// it), resolving with the answer ({ status, headers, body }, or null).
// holdNext(test) holds the next request whose path passes test: the handle
// it returns has caught (the path, once it came) and then release().
// arrivals: the paths of the requests passed on, in order; answers: the
// program's status for each ({ path, status }); lost: how many answers were
// lost.
import http from 'node:http';
import net from 'node:net';

// The browser's WebSocket frames in a stream of bytes: onFrame(raw, opcode,
// text) for each whole one (its bytes as they came, its payload unmasked).
function browserFrames(onFrame) {
  let buffered = Buffer.alloc(0);
  return (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (;;) {
      if (buffered.length < 2) return;
      let length = buffered[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        at = 10;
      }
      const key = buffered[1] & 0x80 ? buffered.subarray(at, at + 4) : null;
      if (key) at += 4;
      if (buffered.length < at + length) return;
      const payload = Buffer.from(buffered.subarray(at, at + length));
      if (key) for (let i = 0; i < payload.length; i++) payload[i] ^= key[i & 3];
      const raw = buffered.subarray(0, at + length);
      buffered = buffered.subarray(at + length);
      onFrame(raw, raw[0] & 0x0f, payload.toString('latin1'));
    }
  };
}

export async function startProxy(targetPort, { websocket = false } = {}) {
  const proxy = {
    port: 0, requests: 0, upgrades: [], passing: true, onUpgrade: null, arrivals: [], answers: [], lose: null,
    lost: 0, hold: null, held: [], next: null, frames: [],
  };
  const server = http.createServer((req, res) => {
    res.on('error', () => {});
    if (!proxy.passing) {
      req.socket.destroy();
      return;
    }
    proxy.requests++;
    const lose = proxy.lose && proxy.lose.test(req.url) ? proxy.lose : null;
    if (lose) proxy.lose = null;
    // The body is read at once: a held request is passed on whole even where
    // the browser has given up on it by then.
    const parts = [];
    req.on('data', (d) => parts.push(d));
    const body = new Promise((read) => req.on('end', () => read(Buffer.concat(parts))));
    req.on('error', () => {});
    // Passes the request on; onAnswer gets the program's answer, or null.
    const forward = async (onAnswer) => {
      const sent = await body;
      proxy.arrivals.push(req.url);
      const out = http.request({
        host: '127.0.0.1', port: targetPort, method: req.method, path: req.url, headers: req.headers, agent: false,
      }, (answer) => {
        proxy.answers.push({ path: req.url, status: answer.statusCode });
        onAnswer(answer);
      });
      out.on('error', () => onAnswer(null));
      out.end(sent);
    };
    const pass = () => forward((answer) => {
      if (!answer) {
        res.destroy();
      } else if (lose) {
        answer.resume();
        answer.on('end', async () => {
          if (lose.meanwhile) await lose.meanwhile();
          proxy.lost++;
          req.socket.destroy();
        });
      } else {
        res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
        answer.pipe(res);
      }
    });
    const release = () => new Promise((done) => forward((answer) => {
      if (!answer) {
        res.destroy();
        done(null);
        return;
      }
      const parts = [];
      answer.on('data', (d) => parts.push(d));
      answer.on('end', () => {
        res.destroy();
        done({ status: answer.statusCode, headers: answer.headers, body: Buffer.concat(parts) });
      });
    }));
    const next = proxy.next && proxy.next.test(req.url) ? proxy.next : null;
    if (next) {
      proxy.next = null;
      next.caught = req.url;
      next.release = release;
    } else if (proxy.hold && proxy.hold(req.url)) {
      proxy.held.push({ path: req.url, pass, release });
    } else {
      pass();
    }
  });
  server.on('upgrade', (req, socket, head) => {
    proxy.upgrades.push(Date.now());
    if (proxy.onUpgrade) proxy.onUpgrade();
    if (!proxy.passing) {
      socket.destroy();
      return;
    }
    if (websocket) {
      passSocket(req, socket, head);
      return;
    }
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 23\r\nConnection: close\r\n\r\n' +
      'No WebSocket past here.');
  });
  // The upgrade goes to the program as it came; its answer and every byte
  // after it come back as they are, and the browser's frames go one by one.
  const passSocket = (req, socket, head) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    const end = () => {
      socket.destroy();
      upstream.destroy();
    };
    upstream.on('error', end);
    upstream.on('close', end);
    socket.on('error', end);
    socket.on('close', end);
    const send = (raw) => { if (!upstream.destroyed) upstream.write(raw); };
    const frames = browserFrames((raw, opcode, text) => {
      const data = opcode === 1 || opcode === 2;
      if (data && proxy.hold && proxy.hold(text)) {
        const pass = () => {
          if (!upstream.destroyed) proxy.frames.push(text);
          send(raw);
        };
        proxy.held.push({ path: text, frame: true, pass, release: async () => { pass(); return null; } });
        return;
      }
      if (data) proxy.frames.push(text);
      send(raw);
    });
    upstream.on('connect', () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      upstream.write(lines.join('\r\n') + '\r\n\r\n');
      upstream.pipe(socket);
      frames(head);
      socket.on('data', frames);
    });
  };
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  proxy.port = server.address().port;
  proxy.stop = () => { proxy.passing = false; };
  proxy.start = () => { proxy.passing = true; };
  proxy.loseAnswerTo = (test, meanwhile = null) => { proxy.lose = { test, meanwhile }; };
  proxy.holdNext = (test) => {
    proxy.next = { test, caught: null, release: null };
    return proxy.next;
  };
  proxy.passHeld = () => {
    const held = proxy.held.splice(0);
    for (const h of held) h.pass();
    return held;
  };
  proxy.close = () => new Promise((closed) => {
    server.closeAllConnections();
    server.close(closed);
  });
  return proxy;
}
