// The changing screen's frames are counted on the route that carried them.
//   node --test tools/e2e/session-road/route-counts.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { framesBetween } from './route-counts.mjs';

const counts = (relay, udp, direct) => ({
  relay: { frames: relay[0], bytes: relay[1], size: relay[2] ?? '' },
  udp: { frames: udp[0], bytes: udp[1], incomplete: 0, size: udp[2] ?? '' },
  direct: { frames: direct[0], bytes: direct[1], size: direct[2] ?? '' },
});

test('frames on every route count together, sized by the route that carried the most', () => {
  const cases = [
    // The operator asks for UDP again every 2 s: the relay carries none.
    ['UDP only', counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [0, 0]),
      counts([40, 4e6, '1600x900'], [290, 34e6, '1920x1080'], [0, 0]),
      { frames: 190, byRoute: { relay: 0, udp: 190, direct: 0 }, bytes: 25e6, frameSize: '1920x1080' }],
    ['relay and UDP', counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [0, 0]),
      counts([43, 4.3e6, '1280x720'], [150, 14e6, '1920x1080'], [0, 0]),
      { frames: 53, byRoute: { relay: 3, udp: 50, direct: 0 }, bytes: 5.3e6, frameSize: '1920x1080' }],
    ['direct', counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [7, 7e5, '1600x900']),
      counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [27, 2.7e6, '1920x1080']),
      { frames: 20, byRoute: { relay: 0, udp: 0, direct: 20 }, bytes: 2e6, frameSize: '1920x1080' }],
    ['none', counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [0, 0]),
      counts([40, 4e6, '1600x900'], [100, 9e6, '1600x900'], [0, 0]),
      { frames: 0, byRoute: { relay: 0, udp: 0, direct: 0 }, bytes: 0, frameSize: '' }],
  ];
  for (const [what, before, after, expected] of cases) assert.deepEqual(framesBetween(before, after), expected, what);
});
