// Descriptions and candidates of other WebRTC agents rewritten to the form
// the host's direct-path checks accept (never the other way round): other
// agents write lines those checks refuse and no data-channel session needs.
// Used by the operator simulator's direct peer and the rtc interop peers.
const allowedKeys = new Set(['raddr', 'rport', 'generation', 'network-id', 'network-cost', 'ufrag']);
const isNumericIp = (s) => /^[0-9a-fA-F.:]+$/.test(s) && /[.:]/.test(s) && s.length <= 45;

export function normaliseCandidate(line) {
  let text = line.trim();
  if (text.startsWith('a=')) text = text.slice(2);
  if (!text.startsWith('candidate:')) return null;
  const f = text.slice(10).split(/\s+/);
  if (f.length < 8 || f[1] !== '1' || f[2].toLowerCase() !== 'udp' || f[6] !== 'typ') return null;
  if (!['host', 'srflx', 'prflx'].includes(f[7]) || !isNumericIp(f[4])) return null;
  const foundation = f[0].replace(/[^A-Za-z0-9+/_-]/g, '').slice(0, 64) || '1';
  const out = [foundation, '1', 'UDP', f[3], f[4], f[5], 'typ', f[7]];
  for (let i = 8; i + 1 < f.length; i += 2) {
    const [key, value] = [f[i], f[i + 1]];
    if (!allowedKeys.has(key)) continue;
    if (key === 'raddr' && !isNumericIp(value)) continue;
    if (key === 'network-cost' && Number(value) > 9999) continue;
    out.push(key, value);
  }
  return 'candidate:' + out.join(' ');
}

export function normaliseSdp(sdp, type) {
  const lines = sdp.split(/\r?\n/).filter((l) => l.length > 0);
  const out = [];
  let iceOptions = false;
  let maxMessage = false;
  let sctpPort = false;
  let fingerprint = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (line.startsWith('o=')) {
      const f = line.slice(2).split(/\s+/);
      const user = (f[0] || 'peer').replace(/[^A-Za-z0-9+/_-]/g, '') || 'peer';
      const id = /^\d{1,20}$/.test(f[1]) && BigInt(f[1]) < 2n ** 64n ? f[1] : '1';
      const version = /^\d{1,20}$/.test(f[2]) && BigInt(f[2]) < 2n ** 64n ? f[2] : '0';
      out.push(`o=${user} ${id} ${version} IN IP4 127.0.0.1`);
    } else if (['v=0', 's=-', 't=0 0', 'a=group:BUNDLE 0', 'a=mid:0', 'a=end-of-candidates', 'a=msid-semantic:WMS *'].includes(line)) {
      out.push(line);
    } else if (line.startsWith('a=fingerprint:')) {
      const [algorithm, value] = line.slice(14).split(/\s+/);
      if (algorithm.toLowerCase() === 'sha-256' && !fingerprint) {
        fingerprint = true;
        out.push(`a=fingerprint:sha-256 ${value.toUpperCase()}`);
      }
    } else if (line.startsWith('m=application')) {
      const port = line.split(/\s+/)[1];
      out.push(`m=application ${port} UDP/DTLS/SCTP webrtc-datachannel`);
    } else if (line.startsWith('c=')) {
      out.push(line);
    } else if (line.startsWith('a=setup:') || line.startsWith('a=ice-ufrag:') || line.startsWith('a=ice-pwd:')) {
      out.push(line);
    } else if (line.startsWith('a=sctp-port:')) {
      sctpPort = true;
      out.push(line);
    } else if (line.startsWith('a=sctpmap:')) {
      // The pre-RFC 8841 form: its port is the SCTP port.
      if (!sctpPort) out.push(`a=sctp-port:${line.slice(10).split(/\s+/)[0]}`);
      sctpPort = true;
    } else if (line.startsWith('a=max-message-size:')) {
      const n = Math.min(Math.max(Number(line.slice(19)) || 65536, 65536), 8388608);
      maxMessage = true;
      out.push(`a=max-message-size:${n}`);
    } else if (line.startsWith('a=ice-options:')) {
      if (iceOptions) continue;
      iceOptions = true;
      const words = line.slice(14).split(/[\s,]+/);
      const ice2 = words.includes('ice2');
      const trickle = words.includes('trickle');
      if (ice2 || trickle) out.push(`a=ice-options:${[ice2 && 'ice2', trickle && 'trickle'].filter(Boolean).join(' ')}`);
      else iceOptions = false;
    } else if (line.startsWith('a=candidate:')) {
      const c = normaliseCandidate(line);
      if (c) out.push('a=' + c);
    }
    // Every other line is one the checks refuse and no session needs.
  }
  if (!sctpPort) out.push('a=sctp-port:5000'); // RFC 8841 5: the default
  if (!maxMessage) out.push('a=max-message-size:65536'); // RFC 8841 6: 64 KiB when absent
  if (type === 'answer') {
    for (let i = 0; i < out.length; i++) if (out[i] === 'a=setup:actpass') out[i] = 'a=setup:active';
  }
  return out.join('\r\n') + '\r\n';
}
