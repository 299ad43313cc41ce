// The road's own test CA becomes a trusted root of the Wine prefix, so the
// host takes the development server for the support server.
import path from 'node:path';
import { winPath, wine } from '../desk.mjs';

export default {
  id: 'trust',
  name: 'trust the test CA in the Wine prefix',
  async run({ o, pki }) {
    await wine([path.join(o.bin, 'vln-trust-ca.exe'), 'add', winPath(path.join(pki, 'ca.pem'))]);
  },
};
