// An HTTP proxy in front of build/kovalink for the browser checks, as a site
// may put one: it passes every request to the program as it came (its head,
// Host and Origin included, so the program sees the page's own origin) and
// answers every WebSocket upgrade with 403, as a proxy that passes no
// WebSocket does. stop() makes it answer nothing (it resets each connection,
// as a proxy whose server is away); start() passes requests again.
// loseAnswerTo(test, meanwhile) loses the answer to the next request whose
// path passes test: the proxy passes it on, reads the program's answer whole,
// waits for meanwhile() (when given) and closes the browser's connection
// without a byte of it, as a proxy that closes a kept-alive connection after
// reading the answer: the browser (or the page) sends the request again.
// arrivals: the paths of the requests passed on, in order; lost: how many
// answers were lost.
import http from 'node:http';

export async function startProxy(targetPort) {
  const proxy = {
    port: 0, requests: 0, upgrades: [], passing: true, onUpgrade: null, arrivals: [], lose: null, lost: 0,
  };
  const server = http.createServer((req, res) => {
    if (!proxy.passing) {
      req.socket.destroy();
      return;
    }
    proxy.requests++;
    proxy.arrivals.push(req.url);
    const lose = proxy.lose && proxy.lose.test(req.url) ? proxy.lose : null;
    if (lose) proxy.lose = null;
    const out = http.request({
      host: '127.0.0.1', port: targetPort, method: req.method, path: req.url, headers: req.headers, agent: false,
    }, (answer) => {
      if (lose) {
        answer.resume();
        answer.on('end', async () => {
          if (lose.meanwhile) await lose.meanwhile();
          proxy.lost++;
          req.socket.destroy();
        });
        return;
      }
      res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
      answer.pipe(res);
    });
    out.on('error', () => res.destroy());
    req.pipe(out);
  });
  server.on('upgrade', (req, socket) => {
    proxy.upgrades.push(Date.now());
    if (proxy.onUpgrade) proxy.onUpgrade();
    if (!proxy.passing) {
      socket.destroy();
      return;
    }
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 23\r\nConnection: close\r\n\r\n' +
      'No WebSocket past here.');
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  proxy.port = server.address().port;
  proxy.stop = () => { proxy.passing = false; };
  proxy.start = () => { proxy.passing = true; };
  proxy.loseAnswerTo = (test, meanwhile = null) => { proxy.lose = { test, meanwhile }; };
  proxy.close = () => new Promise((closed) => {
    server.closeAllConnections();
    server.close(closed);
  });
  return proxy;
}
