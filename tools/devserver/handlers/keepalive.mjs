// ping and pong in both directions.
export function register(router) {
  router.on('ping', (session) => session.send({ type: 'pong' }), { beforeRegistration: true });
  router.on('pong', (session) => {
    session.state.lastPong = Date.now();
  });
}
