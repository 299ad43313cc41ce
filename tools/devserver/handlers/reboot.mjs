// The operator's side of a reboot reservation as far as the server sees the
// host: the lines the host may send and what the server keeps of them. The
// operator's requests ("reboot.requested", "reboot.prepared",
// "reboot.committed", "reboot.status") reach the host through
// "dev.session.send"; the host's answers are read back with
// "dev.session.wait". Each answer is checked for its exact members.
import { defineHostShape } from '../wire-check.mjs';
import { log } from '../log.mjs';

defineHostShape('reboot.prepare', ['type', 'sessionId', 'rebootId']);
defineHostShape('reboot.reject', ['type', 'sessionId', 'rebootId']);
defineHostShape('reboot.commit', ['type', 'sessionId', 'rebootId', 'resumeToken']);
defineHostShape('reboot.cancel', ['type', 'rebootId']);
defineHostShape('reboot.claim', ['type', 'rebootId', 'resumeToken']);

export function register(router) {
  for (const type of ['reboot.prepare', 'reboot.reject', 'reboot.commit', 'reboot.cancel', 'reboot.claim']) {
    router.on(type, (session, message) => {
      // The resume token is a secret of the reservation: never logged.
      log(`#${session.id} ${type} for reboot ${message.rebootId}`);
    });
  }
}
