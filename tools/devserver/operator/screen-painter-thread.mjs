// The thread that draws the simulated operator's pictures (screen-painter.mjs
// starts it): each stream's canvas and perf208 anchors live here, so that
// decoding, drawing and comparing whole pictures never hold the server's
// event loop, which also carries the host's connection, the UDP relay and
// the direct path's peer.
//
// Asked {id, op, stream, ...}, it answers {id, ok: true, result} or
// {id, ok: false, message}:
//   draw {items}: the items in order; result {results: [{error?, violation?}
//        for each item], canvas: {width, height} | null}
//   save {path}, compare {display, left, top}, forget
import { writeFileSync } from 'node:fs';
import { parentPort } from 'node:worker_threads';
import { Canvas, compareWithScreen, decodeImage } from './screen-canvas.mjs';

const CLASSIC = ['jpeg', 'jpeg-hq', 'png'];
const pictures = new Map(); // stream -> {canvas, anchors: anchor sequence -> Canvas}

function pictureOf(stream) {
  let p = pictures.get(stream);
  if (!p) {
    p = { canvas: null, anchors: new Map() };
    pictures.set(stream, p);
  }
  return p;
}

function canvasFor(p, width, height) {
  if (!p.canvas || p.canvas.width !== width || p.canvas.height !== height) p.canvas = new Canvas(width, height);
  return p.canvas;
}

// One item; a rule broken by the frames (not the picture) is returned as
// {violation}, a picture that cannot be drawn throws.
function drawItem(p, item) {
  if (item.forgetAnchors) {
    p.anchors.clear();
    return {};
  }
  const { encoding, width, height } = item;
  const canvas = canvasFor(p, width, height);
  if (CLASSIC.includes(encoding) || encoding === 'preview210') {
    canvas.draw(decodeImage(item.image), 0, 0, width, height);
  } else if (encoding === 'anchor208') {
    canvas.draw(decodeImage(item.image), 0, 0, width, height);
    p.anchors.set(item.anchorSequence, canvas.clone());
  } else if (encoding === 'patch208') {
    const anchor = p.anchors.get(item.anchorSequence);
    if (!anchor) return { violation: `patch ${item.sequence} against unknown anchor ${item.anchorSequence}` };
    p.canvas = anchor.clone();
    const r = item.patchRect;
    p.canvas.draw(decodeImage(item.image), r.x, r.y, r.width, r.height);
  } else if (encoding === 'tile210') {
    for (const t of item.tiles) canvas.draw(decodeImage(t.image), t.x, t.y, t.width, t.height);
  }
  return {};
}

async function answer(m) {
  const p = pictureOf(m.stream);
  if (m.op === 'draw') {
    const results = m.items.map((item) => {
      try {
        return drawItem(p, item);
      } catch (err) {
        return { error: err.message };
      }
    });
    return { results, canvas: p.canvas && { width: p.canvas.width, height: p.canvas.height } };
  }
  if (m.op === 'forget') {
    pictures.delete(m.stream);
    return null;
  }
  if (!p.canvas) throw new Error('no picture yet');
  if (m.op === 'save') {
    writeFileSync(m.path, p.canvas.png());
    return { width: p.canvas.width, height: p.canvas.height };
  }
  // A copy: draws that come meanwhile (the X server's picture takes a while)
  // are not compared.
  if (m.op === 'compare') return compareWithScreen(p.canvas.clone(), m.display, m.left, m.top);
  throw new Error(`unknown op ${m.op}`);
}

parentPort.on('message', (m) => {
  answer(m).then((result) => parentPort.postMessage({ id: m.id, ok: true, result }),
    (err) => parentPort.postMessage({ id: m.id, ok: false, message: err.message }));
});
