// "host.register" and the operator list.
import { createHash, timingSafeEqual } from 'node:crypto';
import { operatorList } from '../roster.mjs';

const HEX64 = /^[0-9a-f]{64}$/;
const ONE = ['directTransport', 'directRetryVersion', 'fileRelayVersion', 'folderTransferVersion',
  'fileStatusVersion', 'fileControlVersion'];
const KEYS = ['type', 'protocol', ...ONE, 'rebootResume', 'clientVersion', 'deviceName', 'deviceId', 'deviceSecret'];

// Why a register message is refused, or '' when it is well formed.
export function registerProblem(m) {
  const keys = Object.keys(m);
  if (keys.length !== KEYS.length || !KEYS.every((k) => Object.hasOwn(m, k))) return 'members';
  if (m.protocol !== 'vln-remote-v1') return 'protocol';
  if (!ONE.every((k) => m[k] === 1)) return 'capability versions';
  if (m.rebootResume !== 0 && m.rebootResume !== 1) return 'rebootResume';
  if (typeof m.clientVersion !== 'string' || !/^\d+\.\d+\.\d+$/.test(m.clientVersion)) return 'clientVersion';
  if (typeof m.deviceName !== 'string' || m.deviceName.length === 0 || m.deviceName.length > 64) return 'deviceName';
  if (typeof m.deviceId !== 'string' || !HEX64.test(m.deviceId)) return 'deviceId';
  if (typeof m.deviceSecret !== 'string' || !HEX64.test(m.deviceSecret)) return 'deviceSecret';
  return '';
}

const sha256 = (text) => createHash('sha256').update(text).digest();

// A PC number of the form ddd-ddd, the same for a device on every visit.
function assignSupportId(devices, deviceId) {
  let n = sha256(`support-id:${deviceId}`).readUInt32BE(0) % 1000000;
  const taken = new Set([...devices.values()].map((d) => d.supportId));
  for (;;) {
    const digits = String(n).padStart(6, '0');
    const id = `${digits.slice(0, 3)}-${digits.slice(3)}`;
    if (!taken.has(id)) return id;
    n = (n + 1) % 1000000;
  }
}

export function register(router) {
  router.on('host.register', (session, m) => {
    const { devices, hosts } = session.context;
    // A test may hold registrations back (a stalled or closing server).
    if (session.context.holdRegistration?.(session, m)) return;
    if (session.registered) {
      session.fail('host.register', 'ALREADY_REGISTERED', '이미 등록된 연결입니다.');
      return;
    }
    const problem = registerProblem(m);
    if (problem) {
      session.fail('host.register', 'INVALID_REGISTER', `등록 요청 형식이 올바르지 않습니다: ${problem}`);
      return;
    }
    // Only a digest of the secret is kept, and compared in constant time.
    const secretDigest = sha256(m.deviceSecret);
    let device = devices.get(m.deviceId);
    if (device && !timingSafeEqual(device.secretDigest, secretDigest)) {
      session.fail('host.register', 'DEVICE_SECRET_MISMATCH', 'PC 인증 정보가 일치하지 않습니다.');
      return;
    }
    const current = hosts.get(m.deviceId);
    if (current && !current.closed) {
      session.fail('host.register', 'HOST_ALREADY_CONNECTED', '이미 연결된 Host가 있습니다.');
      return;
    }
    if (!device) {
      device = { secretDigest, supportId: assignSupportId(devices, m.deviceId) };
      devices.set(m.deviceId, device);
    }
    hosts.set(m.deviceId, session);
    session.registered = true;
    session.state.deviceId = m.deviceId;
    session.state.supportId = device.supportId;
    const { roster } = session.context;
    session.send({
      type: 'host.registered',
      supportId: device.supportId,
      rebootResume: m.rebootResume === 1,
      maxSessions: roster.maxSessions,
      maxOperators: roster.maxOperators,
    });
  }, { beforeRegistration: true });

  router.on('host.operators.list', (session) => {
    session.send({ type: 'host.operators', ...operatorList(session.context.roster) });
  });
}
