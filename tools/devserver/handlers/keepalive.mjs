// ping and pong in both directions.
export function register(router) {
  router.on('ping', (session) => {
    // A test may make the server stop answering (the host's watchdog).
    if (!session.context.silentPings) session.send({ type: 'pong' });
  }, { beforeRegistration: true });
  router.on('pong', (session) => {
    session.state.lastPong = Date.now();
  });
}
