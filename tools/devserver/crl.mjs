// The CRL over plain HTTP, where the server certificates' distribution point
// says, so that revocation checks have something real to fetch.
import http from 'node:http';
import { log } from './log.mjs';

export function createCrlServer(getPki) {
  return http.createServer((req, res) => {
    const pki = getPki();
    if (req.method === 'GET' && pki && req.url === pki.crlPath) {
      log('crl fetched');
      res.writeHead(200, { 'Content-Type': 'application/pkix-crl', 'Content-Length': pki.crl.length });
      res.end(pki.crl);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
  });
}
