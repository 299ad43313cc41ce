// "host.exit" ends the host with 0, and nothing of it outlives it.
import path from 'node:path';
import { StepFailed, until } from '../../road-waits.mjs';
import { windowsOf } from '../desk.mjs';
import { dumpHostThreads, hostProcessUsage } from '../processes.mjs';

const HOST_WINDOW_CLASSES = ['vlnNativeHost', 'vlnSupportIndicator', 'VLNSessionChat211'];

export default {
  id: 'exit',
  name: 'host.exit ends the host with 0',
  needs: 'register',
  async run(road) {
    const { o, control, summary, host } = road;
    await control.session({ type: 'dev.session.send', message: { type: 'host.exit' } });
    await until('the host did not exit', () => host.exit !== null, 30000).catch(async (err) => {
      summary.hostThreads = await dumpHostThreads(path.join(o.out, 'host-threads.txt'));
      throw err;
    });
    if (host.exit !== 0) throw new StepFailed(`host exit code ${host.exit}`);
    // Nothing of the host outlives it: no process of it in the Wine
    // session and none of its windows.
    // (Wine reports the exit code before the Linux process is gone.)
    await until('a VLN-Host process is still running after the exit', () => !hostProcessUsage(), 10000, 200);
    const windows = (await windowsOf(o.desk, '')).filter((t) => HOST_WINDOW_CLASSES.includes(t.className));
    if (windows.length) throw new StepFailed(`host windows left after the exit: ${windows.map((t) => t.className).join(', ')}`);
    return { note: 'exit 0, no process or window left' };
  },
};
