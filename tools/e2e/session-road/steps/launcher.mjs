// After a run through a portable launcher: the launcher removed what it
// placed and exited 0.
export default {
  id: 'launcher',
  name: "the launcher removed the run's broker service, files and folder and exited 0",
  run: ({ launcherRun, host, summary }) => launcherRun.removed(host.exit, summary),
};
