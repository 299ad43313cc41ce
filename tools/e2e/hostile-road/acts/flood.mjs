// The operator-list flood on the first host: its memory and answer time
// after it read all of it.

export default {
  wanted: (o) => o.flood > 0,
  async run(road) {
    const { o, pcs, control, summary } = road;
    const pc = pcs[0];
    const before = pc.usage();
    const started = Date.now();
    const { sent } = await control.hostile({ type: 'dev.hostile.flood', deviceId: pc.deviceId, perSecond: 1000, seconds: o.flood,
      ...(o.floodLine ? { line: o.floodLine } : { operators: 100 }) });
    const during = pc.usage();
    // The flood is over once the host read all of it (its pong).
    const { outcome } = await control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [], probeMs: 60000 });
    const drained = Date.now() - started;
    const answers = [];
    for (let i = 0; i < 5; i++) answers.push(await road.check(pc, `the flood (${i + 1})`));
    const after = pc.usage();
    summary.flood = { seconds: o.flood, sent, outcome, drainedMs: drained, answerMs: answers,
      rssBeforeMiB: before?.rssMiB, rssAtEndMiB: during?.rssMiB, rssAfterMiB: after?.rssMiB, peakMiB: after?.peakMiB };
    console.log(`hostile: flood ${JSON.stringify(summary.flood)}`);
    if (outcome !== 'alive') road.fail('the host closed its connection during the operator-list flood');
  },
};
