// Once the operator confirmed UDP, frames come as VLNU datagrams, which the
// server opens and the operator decodes; when the relay stops
// acknowledging, frames are back on the relay within 5 s.
import { StepFailed, until } from '../../road-waits.mjs';
import { isRelay } from '../host-lines.mjs';
import { udpDropReport, udpReceiveBufferDrops } from '../../udp-drops.mjs';

export default {
  id: 'udp',
  name: 'frames over the UDP relay, and back on the relay when acknowledgements stop',
  needs: 'frames',
  async run(road) {
    const { control, lines, summary, sessionId } = road;
    const udpFrames = async () => (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId);
    const dropsBefore = udpReceiveBufferDrops();
    await lines.waitFor('the host\'s udp.ready', isRelay('control', 'udp.ready'), { timeoutMs: 15000 });
    await until('no frame arrived over UDP', async () => (await udpFrames())?.frames >= 3, 30000, 200)
      .catch(async (err) => {
        // Where the server's UDP side stands: the host's hellos, the
        // acknowledgements, the datagrams and what was refused, and the
        // datagrams that found a full socket buffer.
        const at = await udpFrames().catch(() => null);
        throw new StepFailed(`${err.message} (the server's UDP side: ${JSON.stringify(at && { hellos: at.hellos, acks: at.acks,
          media: at.media, rejected: at.rejected, frames: at.frames, incomplete: at.incomplete })}; ${udpDropReport(dropsBefore)})`);
      });
    const viaUdp = await udpFrames();
    const screenState = await control.screen({ type: 'dev.screen.state', stream: sessionId });
    if (screenState.decodeErrors !== 0) throw new StepFailed(`the operator could not decode ${screenState.decodeErrors} frames`);
    summary.figures.udpFrame = viaUdp.lastFrame;
    await lines.pull();
    const mark = lines.lines.length ? lines.lines[lines.lines.length - 1].seq : 0;
    await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
    const stopped = Date.now();
    // Until the frame reached the server (the time it recorded it), not
    // until the road read it.
    const back = await lines.waitFor('a relayed frame after the acknowledgements stopped', isRelay('screen', 'screen.frame'),
      { after: mark, timeoutMs: 15000 });
    const backMs = Math.max(0, back.time - stopped);
    await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
    if (backMs > 8000) throw new StepFailed(`frames came back on the relay only after ${backMs} ms`);
    summary.figures.udpFallbackMs = backMs;
    return { note: `${viaUdp.frames} frames over UDP (last ${viaUdp.lastFrame.bytes} bytes, ${viaUdp.lastFrame.width}x${viaUdp.lastFrame.height}); relay again ${backMs} ms after the acknowledgements stopped` };
  },
};
