// The service's HTTPS JSON API: the operator grades, the update endpoint
// (updates.mjs) and the sibling product's published manifest (published.mjs). TLS 1.2 is allowed here as well, as on the real web API
// (Windows HTTP stacks without TLS 1.3 still reach it).
import https from 'node:https';
import { gradeOf } from './roster.mjs';
import { log } from './log.mjs';
import { serveUpdates } from './updates.mjs';
import { servePublished } from './published.mjs';

export const GRADES_PATH = '/api/remote-support/v1/cafe-grades';
const MAX_BODY_BYTES = 65536;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

// {"grades":[{"id","grade"}]} for the requested ids that have a grade, or why
// the request is refused.
export function gradesFor(roster, body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return { error: 'body' };
  const keys = Object.keys(body);
  if (keys.length !== 1 || !Array.isArray(body.ids)) return { error: 'ids' };
  const { ids } = body;
  if (ids.length < 1 || ids.length > 100 || !ids.every((id) => typeof id === 'string' && UUID.test(id))) {
    return { error: 'ids' };
  }
  const grades = [];
  for (const id of new Set(ids)) {
    const grade = gradeOf(roster, id);
    if (grade !== undefined) grades.push({ id, grade });
  }
  return { grades };
}

export function createApiServer({ pki, context }) {
  return https.createServer({ key: pki.key, cert: pki.cert, minVersion: 'TLSv1.2' }, (req, res) => {
    if (servePublished(req, res, context.publishedDir)) return;
    if (serveUpdates(req, res, context.updatesDir)) return;
    if (req.url !== GRADES_PATH) return reply(res, 404, { error: 'not_found' });
    if (req.method !== 'POST') return reply(res, 405, { error: 'method' });
    if (!/^application\/json(;|$)/.test(req.headers['content-type'] || '')) {
      return reply(res, 415, { error: 'content_type' });
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reply(res, 413, { error: 'too_large' });
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > MAX_BODY_BYTES) return;
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return reply(res, 400, { error: 'json' });
      }
      const result = gradesFor(context.roster, body);
      log(`api grades for ${Array.isArray(body?.ids) ? body.ids.length : 0} ids`);
      if (result.error) return reply(res, 400, { error: result.error });
      // A test may take over the answer (slow or malformed grades).
      if (context.answerGrades) return context.answerGrades(res, result, reply);
      return reply(res, 200, result);
    });
  });
}
