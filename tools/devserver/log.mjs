// Log lines on standard error; standard output carries only the port lines
// that scripts wait for. Never logs message contents (they carry secrets).
let quiet = false;

export function setQuiet(value) {
  quiet = value;
}

export function log(...parts) {
  if (!quiet) process.stderr.write(`devserver: ${parts.join(' ')}\n`);
}
