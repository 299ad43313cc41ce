// Screen frames reach the operator, and the first one, decoded by the
// simulated operator, agrees with the X server's own framebuffer.
import path from 'node:path';
import { StepFailed } from '../../road-waits.mjs';
import { savePicture } from '../desk.mjs';
import { isRelay } from '../host-lines.mjs';
import { hostProcessUsage } from '../processes.mjs';

export default {
  id: 'frames',
  name: 'screen frames reach the operator; the first matches the X screen',
  needs: 'request',
  async run(road) {
    const { o, control, lines, summary, sessionId, confirmedAt } = road;
    const first = await lines.waitFor('screen.frame', isRelay('screen', 'screen.frame'), { timeoutMs: 30000 });
    const frame = first.message.payload;
    const token = frame.captureToken;
    Object.assign(road, { frame, token });
    summary.figures.confirmToFirstFrameMs = first.time - confirmedAt;
    const { requests } = await control.session({ type: 'dev.session.state' });
    const startedAt = requests.find((q) => q.sessionId === sessionId)?.startedAt;
    if (startedAt) summary.figures.startedToFirstFrameMs = first.time - startedAt;
    // The simulated operator's canvas against the X server's framebuffer.
    const compared = await control.screen({ type: 'dev.screen.compare', display: process.env.DISPLAY });
    summary.pictures.first = await savePicture(frame, path.join(o.out, 'operator-first.png'));
    const w = frame.frameWidth;
    const h = frame.frameHeight;
    const share = 1 - compared.differing / (compared.width * compared.height);
    summary.figures.firstPicture = { psnr: Number(compared.psnr.toFixed(2)), agreeing: Number(share.toFixed(4)), size: `${w}x${h}` };
    if (compared.width !== frame.originalWidth || compared.height !== frame.originalHeight) {
      throw new StepFailed(`operator's picture ${compared.width}x${compared.height}, the screen ${frame.originalWidth}x${frame.originalHeight}`);
    }
    if (compared.psnr < 28) throw new StepFailed(`operator's picture differs from the X screen: PSNR ${compared.psnr.toFixed(1)} dB`);
    if (!/^[0-9a-f]{64}$/.test(token)) throw new StepFailed('frame without a capture token');
    // The host's process as the exit step looks for it later.
    const usage = hostProcessUsage();
    if (!usage) throw new StepFailed('no VLN-Host process found while frames arrive');
    return { note: `${frame.encoding} ${w}x${h} ${summary.figures.startedToFirstFrameMs} ms after session.started, PSNR ${compared.psnr.toFixed(1)} dB against the X screen` };
  },
};
