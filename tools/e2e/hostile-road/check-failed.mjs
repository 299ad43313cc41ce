// A check of the hostile road that failed: what the road reports.
export class CheckFailed extends Error {}
