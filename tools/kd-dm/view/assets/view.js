// SPDX-License-Identifier: Apache-2.0
// kd-dm view's page: picks a site, scan programme, field and time window, fetches the
// volumes' sweeps from the server's API (sweep_reply.h tells the format) and draws them on a
// 2-D canvas, coloured in the browser with the colour tables kd-dm's PNG uses.
'use strict';

const BACKGROUND = [0x1d, 0x21, 0x26];
const CACHE_SWEEPS = 48;   // sweeps kept in the page (a field of a volume each)
const PREFETCH = 4;        // volumes fetched ahead of the one shown while playing or stepping
const EFFECTIVE_RADIUS = 4 / 3 * 6371000;  // metres: the 4/3 Earth model of geometry.h
const EARTH_RADIUS = 6371000;
const AZIMUTH_STEPS = 3600;  // tenths of a degree
const ELEVATION_STEP = 0.01;  // degrees, the RHI's ray lookup
const FIELD_NAMES = { V: 'radial velocity', SNR: 'signal-to-noise ratio', DSME: 'DSME direction' };

const $ = (id) => document.getElementById(id);
const canvas = $('ppi');
const context = canvas.getContext('2d', { alpha: false });

const state = {
  sites: [], scans: [], volumes: [], colourMaps: null,
  site: null, scan: null, field: 'V', start: '', end: '', index: -1,
  zoom: 1, centre: null,        // centre: [x, y] metres of the map at the canvas's centre
  pendingCentre: null,          // the centre a link asks for, taken by the next sweep shown
  exaggeration: 1,
  sweep: null,                  // the sweep shown
  playing: false, generation: 0,
};
const sweepCache = new Map();   // "volume/field" -> Promise of a sweep, oldest first
const statistics = { draws: [], shows: [], firstReady: null };
window.kdViewStatistics = statistics;
window.kdViewState = state;  // for tests and benchmarks

// ---- status line ---------------------------------------------------------------------------

function say(text, isError = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

class ApiError extends Error {}

async function api(path, binary = false) {
  let reply;
  try {
    reply = await fetch(path, { cache: binary ? 'default' : 'no-store' });
  } catch (e) {
    throw new ApiError('kd-dm view does not answer: ' + e.message);
  }
  if (!reply.ok) {
    let message = reply.status + ' ' + reply.statusText;
    try { message = (await reply.json()).error || message; } catch (e) { /* not JSON */ }
    throw new ApiError(message);
  }
  return binary ? reply.arrayBuffer() : reply.json();
}

// ---- the sweep format ----------------------------------------------------------------------

function parseSweep(buffer) {
  const view = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 4));
  if (magic !== 'KDVS' || view.getUint32(4, true) !== 1) throw new ApiError('unknown sweep format');
  const length = view.getUint32(8, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 12, length)));
  const a = header.arrays;
  const rays = header.rays;
  const sweep = {
    header, rays, bins: header.bins, bytes: buffer.byteLength,
    times: new Float64Array(buffer, a.times, rays),
    azimuthStart: new Float32Array(buffer, a.azimuthStart, rays),
    azimuthStop: new Float32Array(buffer, a.azimuthStop, rays),
    elevation: new Float32Array(buffer, a.elevation, rays),
    samples: new Uint16Array(buffer, a.samples, rays * header.bins),
    rhi: header.scan.mode === 'RHI',
  };
  sweep.maxRange = header.rangeStart + header.rangeStep * (header.bins - 0.5);
  sweep.rayOf = sweep.rhi ? rayOfElevation(sweep) : rayOfAzimuth(sweep);
  return sweep;
}

// Which ray covers each tenth of a degree of azimuth (-1: none), as the PNG drawing decides.
function rayOfAzimuth(sweep) {
  const rayOf = new Int32Array(AZIMUTH_STEPS).fill(-1);
  const evenWidth = 360 / Math.max(sweep.rays, 1);
  for (let k = 0; k < sweep.rays; k++) {
    const start = sweep.azimuthStart[k];
    let width = ((sweep.azimuthStop[k] - start + 360) % 360);
    if (!(width > 0)) width = evenWidth;
    const first = Math.ceil(start * 10 - 0.5);
    const last = Math.ceil((start + width) * 10 - 0.5);
    for (let step = first; step < last; step++) {
      rayOf[((step % AZIMUTH_STEPS) + AZIMUTH_STEPS) % AZIMUTH_STEPS] = k;
    }
  }
  return rayOf;
}

// An RHI's rays by elevation, in ELEVATION_STEP steps from sweep.elevationLow: each step takes
// the ray whose centre is nearest, within half the rays' spacing.
function rayOfElevation(sweep) {
  const order = Array.from(sweep.elevation.keys()).sort((i, j) => sweep.elevation[i] - sweep.elevation[j]);
  const centres = order.map((i) => sweep.elevation[i]);
  const spacing = centres.length > 1 ? (centres[centres.length - 1] - centres[0]) / (centres.length - 1) : 1;
  sweep.elevationLow = centres[0] - spacing / 2;
  const steps = Math.ceil((centres[centres.length - 1] + spacing / 2 - sweep.elevationLow) / ELEVATION_STEP);
  const rayOf = new Int32Array(Math.max(steps, 0)).fill(-1);
  let nearest = 0;
  for (let s = 0; s < steps; s++) {
    const angle = sweep.elevationLow + (s + 0.5) * ELEVATION_STEP;
    while (nearest + 1 < centres.length &&
           Math.abs(centres[nearest + 1] - angle) <= Math.abs(centres[nearest] - angle)) nearest++;
    if (Math.abs(centres[nearest] - angle) <= spacing / 2) rayOf[s] = order[nearest];
  }
  return rayOf;
}

function sampleValue(sweep, sample) {
  const f = sweep.header.field;
  if (f.nodata !== null && sample === f.nodata) return null;
  return f.offset + f.gain * sample;
}

// ---- colours -------------------------------------------------------------------------------

// The step of the field's table a value takes: colour_maps.cc's ColourStep, in the same order
// of operations so that both pick the same step.
function colourStep(map, low, high, value) {
  const place = (value - low) / (high - low);
  const steps = map.colours.length;
  if (map.cyclic) {
    const turns = place - Math.floor(place);
    return Math.round(turns * steps) % steps;
  }
  return Math.round(Math.min(Math.max(place * (steps - 1), 0), steps - 1));
}

const lookupCache = new Map();
// The colour of every sample (RGBA in a Uint32), the background where there is no value.
function sampleColours(sweep) {
  const f = sweep.header.field;
  const key = [f.name, f.gain, f.offset, f.nodata, f.colourRange[0], f.colourRange[1]].join(' ');
  if (lookupCache.has(key)) return lookupCache.get(key);
  const map = state.colourMaps[f.name];
  const rgba = map.colours.map((hex) => packColour(parseInt(hex.slice(1, 3), 16),
    parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)));
  const table = new Uint32Array(65536);
  const background = packColour(...BACKGROUND);
  for (let s = 0; s < 65536; s++) {
    const value = sampleValue(sweep, s);
    table[s] = value === null ? background : rgba[colourStep(map, f.colourRange[0], f.colourRange[1], value)];
  }
  lookupCache.set(key, table);
  return table;
}

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
function packColour(r, g, b) {
  return littleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
                      : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

// ---- geometry ------------------------------------------------------------------------------

// Metres per canvas pixel at the current zoom.
function scale(sweep, width, height) {
  if (sweep.rhi) {
    const { ground, top } = rhiExtent(sweep);
    return Math.max(ground / (width * 0.92), top * state.exaggeration / (height * 0.92)) / state.zoom;
  }
  return sweep.maxRange / (Math.min(width, height) / 2) / state.zoom;
}

function rhiExtent(sweep) {
  let top = 0;
  let ground = 0;
  for (let k = 0; k < sweep.rays; k++) {
    const beam = alongBeam(sweep.elevation[k], sweep.maxRange);
    top = Math.max(top, beam.height);
    ground = Math.max(ground, beam.groundDistance);
  }
  return { ground, top: Math.max(top, 1000) };
}

function defaultCentre(sweep) {
  if (!sweep.rhi) return [0, 0];
  const { ground, top } = rhiExtent(sweep);
  return [ground / 2, top * state.exaggeration / 2];
}

// geometry.h's AlongBeam: height above the antenna and distance along the ground.
function alongBeam(elevationDegrees, range) {
  const e = elevationDegrees * Math.PI / 180;
  const height = Math.sqrt(range * range + EFFECTIVE_RADIUS * EFFECTIVE_RADIUS +
                           2.0 * range * EFFECTIVE_RADIUS * Math.sin(e)) - EFFECTIVE_RADIUS;
  const groundDistance = EFFECTIVE_RADIUS * Math.asin(range * Math.cos(e) / (EFFECTIVE_RADIUS + height));
  return { height, groundDistance };
}

// geometry.h's Destination: the point `distance` metres along the great circle at `azimuth`.
function destination(site, azimuthDegrees, distance) {
  const radian = Math.PI / 180;
  const angle = distance / EARTH_RADIUS;
  const lat1 = site.latitude * radian;
  const a = azimuthDegrees * radian;
  const sinLat2 = Math.sin(lat1) * Math.cos(angle) + Math.cos(lat1) * Math.sin(angle) * Math.cos(a);
  const lat2 = Math.asin(sinLat2);
  const lonShift = Math.atan2(Math.sin(a) * Math.sin(angle) * Math.cos(lat1),
                              Math.cos(angle) - Math.sin(lat1) * sinLat2);
  let longitude = (site.longitude + lonShift / radian) % 360;
  if (longitude > 180) longitude -= 360;
  if (longitude < -180) longitude += 360;
  return { latitude: lat2 / radian, longitude };
}

// Every canvas pixel's bin (-1 for none) and angle step (azimuth tenths of a degree, or the
// RHI's elevation steps), kept while the view and the sweep's geometry stay the same: a new
// volume of the same scan only looks its rays up anew.
let pixelGeometry = null;
function pixelPlaces(sweep, width, height) {
  const h = sweep.header;
  const key = [width, height, state.zoom, state.centre[0], state.centre[1], state.exaggeration,
               h.rangeStart, h.rangeStep, h.bins, sweep.rhi, sweep.rhi ? sweep.elevationLow : 0].join(' ');
  if (pixelGeometry && pixelGeometry.key === key) return pixelGeometry;
  const metres = scale(sweep, width, height);
  const angleOf = new Int32Array(width * height);
  const binOf = new Int32Array(width * height).fill(-1);
  const { rangeStart, rangeStep, bins } = h;
  const maxRange = sweep.maxRange;
  const degrees = 180 / Math.PI;
  for (let py = 0; py < height; py++) {
    const y = state.centre[1] - (py + 0.5 - height / 2) * metres;
    for (let px = 0; px < width; px++) {
      const x = state.centre[0] + (px + 0.5 - width / 2) * metres;
      const p = py * width + px;
      let range;
      if (sweep.rhi) {
        const polar = rhiPolar(x, y / state.exaggeration, sweep);
        range = polar.range;
        angleOf[p] = polar.step;
      } else {
        range = Math.sqrt(x * x + y * y);
        if (!(range <= maxRange)) continue;
        let azimuth = Math.atan2(x, y) * degrees;
        if (azimuth < 0) azimuth += 360;
        angleOf[p] = Math.floor(azimuth * 10) % AZIMUTH_STEPS;
      }
      const bin = Math.floor((range - rangeStart) / rangeStep + 0.5);
      if (range <= maxRange && bin >= 0 && bin < bins) binOf[p] = bin;
    }
  }
  pixelGeometry = { key, metres, angleOf, binOf };
  return pixelGeometry;
}

// The ray a pixel shows, -1 for none.
function rayAt(sweep, geometry, p) {
  const step = geometry.angleOf[p];
  return geometry.binOf[p] < 0 || step < 0 || step >= sweep.rayOf.length ? -1 : sweep.rayOf[step];
}

// The inverse of alongBeam: the beam's elevation and range that reach `ground` metres out at
// `height` metres above the antenna.
function rhiPolar(ground, height, sweep) {
  if (ground < 0) return { range: Infinity, step: -1 };
  const angle = ground / EFFECTIVE_RADIUS;
  const x = (EFFECTIVE_RADIUS + height) * Math.sin(angle);
  const y = (EFFECTIVE_RADIUS + height) * Math.cos(angle) - EFFECTIVE_RADIUS;
  const elevation = Math.atan2(y, x) * 180 / Math.PI;
  return { range: Math.hypot(x, y), step: Math.floor((elevation - sweep.elevationLow) / ELEVATION_STEP), elevation };
}

// ---- drawing -------------------------------------------------------------------------------

// The canvas takes the whole CSS pixels of its stage, one canvas pixel per device pixel.
function fitCanvas() {
  const box = $('stage').getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = Math.max(200, Math.floor(box.width));
  const cssHeight = Math.max(200, Math.floor(box.height));
  if (canvas.width !== Math.round(cssWidth * ratio) || canvas.height !== Math.round(cssHeight * ratio)) {
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
  }
}

let image = null;
function draw() {
  const sweep = state.sweep;
  fitCanvas();
  const { width, height } = canvas;
  context.fillStyle = `rgb(${BACKGROUND.join(',')})`;
  context.fillRect(0, 0, width, height);
  if (!sweep) return;
  if (!state.centre) state.centre = defaultCentre(sweep);
  const started = performance.now();
  const { angleOf, binOf } = pixelPlaces(sweep, width, height);
  const colours = sampleColours(sweep);
  if (!image || image.width !== width || image.height !== height) image = context.createImageData(width, height);
  const pixels = new Uint32Array(image.data.buffer);
  const samples = sweep.samples;
  const rayOf = sweep.rayOf;
  const steps = rayOf.length;
  const bins = sweep.bins;
  const background = packColour(...BACKGROUND);
  for (let p = 0; p < pixels.length; p++) {
    const bin = binOf[p];
    const step = angleOf[p];
    const ray = bin < 0 || step < 0 || step >= steps ? -1 : rayOf[step];
    pixels[p] = ray < 0 ? background : colours[samples[ray * bins + bin]];
  }
  context.putImageData(image, 0, 0);
  drawOverlay(sweep, width, height);
  statistics.draws.push(performance.now() - started);
  if (statistics.draws.length > 1000) statistics.draws.shift();
}

function niceStep(extentKm) {
  for (const step of [1, 2, 5, 10, 20, 25, 50, 100, 200]) if (extentKm / step <= 6) return step;
  return 500;
}

function toPixel(x, y, width, height) {
  const metres = pixelGeometry.metres;
  return [(x - state.centre[0]) / metres + width / 2, (state.centre[1] - y) / metres + height / 2];
}

function drawOverlay(sweep, width, height) {
  const ratio = window.devicePixelRatio || 1;
  context.save();
  context.lineWidth = ratio;
  context.strokeStyle = 'rgba(235, 235, 235, 0.45)';
  context.fillStyle = 'rgba(235, 235, 235, 0.85)';
  context.font = `${Math.round(12 * ratio)}px system-ui, sans-serif`;
  const metres = pixelGeometry.metres;
  if (sweep.rhi) {
    const { ground, top } = rhiExtent(sweep);
    const step = niceStep(Math.max(ground, top) / 1000) * 1000;
    context.beginPath();
    for (let d = 0; d <= ground; d += step) {
      const [x0, y0] = toPixel(d, 0, width, height);
      const [, y1] = toPixel(d, top * state.exaggeration, width, height);
      context.moveTo(x0, y0); context.lineTo(x0, y1);
      context.fillText(`${d / 1000} km`, x0 + 3 * ratio, y0 + 14 * ratio);
    }
    for (let z = 0; z <= top; z += step) {
      const [x0, y0] = toPixel(0, z * state.exaggeration, width, height);
      const [x1] = toPixel(ground, z * state.exaggeration, width, height);
      context.moveTo(x0, y0); context.lineTo(x1, y0);
      if (z > 0) context.fillText(`${z / 1000} km`, x0 + 3 * ratio, y0 - 3 * ratio);
    }
    context.stroke();
  } else {
    const [cx, cy] = toPixel(0, 0, width, height);
    const maxRange = sweep.maxRange;
    const step = niceStep(maxRange / 1000) * 1000;
    context.beginPath();
    for (let r = step; r <= maxRange; r += step) {
      context.moveTo(cx + r / metres, cy);
      context.arc(cx, cy, r / metres, 0, 2 * Math.PI);
    }
    for (let a = 0; a < 360; a += 30) {
      const s = Math.sin(a * Math.PI / 180);
      const c = Math.cos(a * Math.PI / 180);
      context.moveTo(cx, cy);
      context.lineTo(cx + s * maxRange / metres, cy - c * maxRange / metres);
    }
    context.stroke();
    const labelAngle = 15 * Math.PI / 180;
    context.lineWidth = 3 * ratio;
    context.strokeStyle = 'rgba(29, 33, 38, 0.85)';
    for (let r = step; r <= maxRange; r += step) {
      const x = cx + Math.sin(labelAngle) * r / metres + 3 * ratio;
      const y = cy - Math.cos(labelAngle) * r / metres;
      context.strokeText(`${r / 1000} km`, x, y);  // a dark edge keeps the label legible on echo
      context.fillText(`${r / 1000} km`, x, y);
    }
    context.fillText('N', cx - 4 * ratio, cy - maxRange / metres - 6 * ratio);
  }
  const h = sweep.header;
  const title = `${h.site.name} \u00b7 ${h.scan.name} \u00b7 ${h.field.name}`;
  context.font = `bold ${Math.round(14 * ratio)}px system-ui, sans-serif`;
  const titleWidth = Math.max(context.measureText(title).width, context.measureText(h.volume.started).width);
  context.fillStyle = 'rgba(29, 33, 38, 0.8)';
  context.fillRect(0, 0, titleWidth + 20 * ratio, 46 * ratio);
  context.fillStyle = '#f0f0f0';
  context.fillText(title, 10 * ratio, 20 * ratio);
  context.font = `${Math.round(13 * ratio)}px system-ui, sans-serif`;
  context.fillText(h.volume.started, 10 * ratio, 38 * ratio);
  context.restore();
}

let colourBarKey = null;
function drawColourBar(sweep) {
  const bar = $('colour-bar');
  const f = sweep && sweep.header.field;
  const key = f ? [f.name, f.colourRange[0], f.colourRange[1], f.colourRangeFromNyquist].join(' ') : '';
  if (key === colourBarKey) return;
  colourBarKey = key;
  const c = bar.getContext('2d');
  c.fillStyle = `rgb(${BACKGROUND.join(',')})`;
  c.fillRect(0, 0, bar.width, bar.height);
  if (!sweep) return;
  const map = state.colourMaps[f.name];
  const top = 24;
  const bottom = bar.height - 30;
  const steps = map.colours.length;
  for (let i = 0; i < steps; i++) {
    c.fillStyle = map.colours[steps - 1 - i];
    const y0 = top + (bottom - top) * i / steps;
    c.fillRect(8, Math.floor(y0), 22, Math.ceil((bottom - top) / steps) + 1);
  }
  c.fillStyle = '#e8e8e8';
  c.font = '12px system-ui, sans-serif';
  c.fillText(f.units, 8, 14);
  const [low, high] = f.colourRange;
  const ticks = 6;
  for (let t = 0; t <= ticks; t++) {
    const value = low + (high - low) * t / ticks;
    const y = bottom - (bottom - top) * t / ticks;
    c.fillRect(30, y, 5, 1);
    c.fillText(Number(value.toFixed(1)).toString(), 38, y + 4);
  }
  if (f.name === 'V') {
    c.fillText(f.colourRangeFromNyquist ? '\u00b1 the Nyquist' : 'Nyquist not known', 4, bar.height - 10);
  }
}

// ---- the readout ---------------------------------------------------------------------------

function describe(list, rows) {
  list.replaceChildren();
  for (const [term, description] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = description;  // the DM's texts stay text
    list.append(dt, dd);
  }
}

// What the record says of the radar, beside the picture.
function showRadarParameters(sweep) {
  const p = sweep.header.parameters;
  const rows = [];
  const number = (value, digits) => Number(value.toFixed(digits)).toString();
  if ('nyquistVelocity' in p) {
    rows.push(['Nyquist', `${number(p.nyquistVelocity, 2)} m/s${p.nyquistVelocityDerived ? ' (derived)' : ''}`]);
  } else {
    rows.push(['Nyquist', 'not known']);
  }
  if (p.prf) rows.push(['PRF', p.prf.map((f) => number(f, 1)).join(' / ') + ' Hz']);
  if ('frequency' in p) rows.push(['Frequency', `${number(p.frequency / 1e9, 4)} GHz`]);
  if ('pulseWidth' in p) rows.push(['Pulse width', `${number(p.pulseWidth * 1e6, 3)} \u00b5s`]);
  if ('unambiguousRange' in p) rows.push(['Unamb. range', `${number(p.unambiguousRange / 1000, 1)} km`]);
  describe($('radar'), rows);
}

function showReadout(event) {
  const sweep = state.sweep;
  const readout = $('readout');
  if (!sweep || !pixelGeometry) return;
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.getBoundingClientRect();
  const px = Math.floor((event.clientX - box.left) * ratio);
  const py = Math.floor((event.clientY - box.top) * ratio);
  if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) return;
  const p = py * canvas.width + px;
  const bin = pixelGeometry.binOf[p];
  const ray = rayAt(sweep, pixelGeometry, p);
  const rows = [];
  const f = sweep.header.field;
  if (ray < 0) {
    rows.push(['Gate', 'outside the sweep']);
    delete readout.dataset.ray;
    delete readout.dataset.bin;
    delete readout.dataset.value;
  } else {
    const h = sweep.header;
    const range = h.rangeStart + h.rangeStep * bin;
    const start = sweep.azimuthStart[ray];
    const stop = sweep.azimuthStop[ray];
    const width = ((stop - start + 360) % 360) || 360 / sweep.rays;
    const azimuth = (start + width / 2) % 360;
    const elevation = sweep.elevation[ray];
    const value = sampleValue(sweep, sweep.samples[ray * sweep.bins + bin]);
    const beam = alongBeam(elevation, range);
    const place = destination(h.site, azimuth, beam.groundDistance);
    rows.push(['Azimuth', `${azimuth.toFixed(2)}\u00b0`]);
    rows.push(['Elevation', `${elevation.toFixed(2)}\u00b0`]);
    rows.push(['Range', `${(range / 1000).toFixed(3)} km`]);
    rows.push(['Height', `${(beam.height / 1000).toFixed(3)} km`]);
    rows.push([f.name, value === null ? 'no value' : `${value.toFixed(2)} ${f.units}`]);
    rows.push(['Latitude', `${place.latitude.toFixed(4)}\u00b0`]);
    rows.push(['Longitude', `${place.longitude.toFixed(4)}\u00b0`]);
    rows.push(['Ray time', new Date(sweep.times[ray]).toISOString()]);
    rows.push(['Gate', `ray ${ray}, bin ${bin}`]);
    readout.dataset.ray = ray;
    readout.dataset.bin = bin;
    readout.dataset.value = value === null ? '' : String(value);
  }
  describe(readout, rows);
}

// ---- loading -------------------------------------------------------------------------------

function sweepOf(volume, field) {
  const key = `${volume.id}/${field}`;
  if (sweepCache.has(key)) {
    const kept = sweepCache.get(key);
    sweepCache.delete(key);
    sweepCache.set(key, kept);
    return kept;
  }
  const promise = api(`/api/sweeps/${encodeURIComponent(volume.id)}/${field}`, true).then(parseSweep);
  promise.catch(() => sweepCache.delete(key));
  sweepCache.set(key, promise);
  while (sweepCache.size > CACHE_SWEEPS) sweepCache.delete(sweepCache.keys().next().value);
  return promise;
}

function prefetch(from) {
  for (let k = 1; k <= PREFETCH && state.volumes.length > 1; k++) {
    const volume = state.volumes[(from + k) % state.volumes.length];
    sweepOf(volume, state.field).catch(() => {});
  }
}

// Shows volume `index`; true once drawn. A later call supersedes an earlier one still loading.
async function show(index, { quiet = false } = {}) {
  if (index < 0 || index >= state.volumes.length) return false;
  const generation = ++state.generation;
  const asked = performance.now();
  state.index = index;
  const volume = state.volumes[index];
  $('time').value = String(index);
  $('time-label').textContent = volume.started;
  $('time').setAttribute('aria-valuetext', volume.started);
  canvas.dataset.state = 'loading';
  let sweep;
  try {
    sweep = await sweepOf(volume, state.field);
  } catch (e) {
    if (generation !== state.generation) return false;
    canvas.dataset.state = 'error';
    say(`The DM's volume ${volume.started} could not be shown: ${e.message}`, true);
    return false;
  }
  if (generation !== state.generation) return false;
  const geometryChanged = !state.sweep || state.sweep.rhi !== sweep.rhi ||
                          state.sweep.maxRange !== sweep.maxRange;
  if (state.sweep !== sweep) $('readout').replaceChildren();
  state.sweep = sweep;
  if (geometryChanged || state.pendingCentre) state.centre = state.pendingCentre;
  state.pendingCentre = null;
  $('exaggeration-label').hidden = !sweep.rhi;
  draw();
  drawColourBar(sweep);
  showRadarParameters(sweep);
  canvas.dataset.state = 'ready';
  if (statistics.firstReady === null) statistics.firstReady = performance.now();
  statistics.shows.push(performance.now() - asked);
  if (statistics.shows.length > 1000) statistics.shows.shift();
  if (!quiet) say(`${sweep.header.site.name}, ${sweep.header.scan.name}: volume ${index + 1} of ${state.volumes.length}, ${volume.started}`);
  prefetch(index);
  return true;
}

function option(value, text) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = text;  // the DM's texts stay text
  return element;
}

function defaultWindow() {
  const end = new Date();
  const start = new Date(end.getTime() - 24 * 3600 * 1000);
  const text = (d) => d.toISOString().replace(/\.\d+Z$/, 'Z');
  return [text(start), text(end)];
}

// Loads what the hash names (or the defaults), step by step; each step's failure is said in
// the status line and leaves the page as it was.
async function applyView(view) {
  stopPlaying();
  try {
    if (!state.colourMaps || state.sites.length === 0) {
      [state.colourMaps, state.sites] = await Promise.all([api('/api/colour-maps'), api('/api/sites')]);
      $('site').replaceChildren(...state.sites.map((s) => option(s.id, s.name)));
    }
    const site = state.sites.find((s) => s.name === view.site) || state.sites.find((s) => s.id === $('site').value) || state.sites[0];
    if (!site) { say('The DM lists no sites.', true); return; }
    if (!state.site || state.site.id !== site.id || state.scans.length === 0) {
      state.scans = await api(`/api/sites/${encodeURIComponent(site.id)}/scans`);
      $('scan').replaceChildren(...state.scans.map((s) => option(s.id, `${s.name} (${s.mode} ${s.fixedAngle}\u00b0)`)));
    }
    state.site = site;
    $('site').value = site.id;
    const scan = state.scans.find((s) => s.name === view.scan) || state.scans.find((s) => s.id === (state.scan && state.scan.id)) || state.scans[0];
    if (!scan) { say(`${site.name} has no scan programmes.`, true); return; }
    $('scan').value = scan.id;
    if (['V', 'SNR', 'DSME'].includes(view.field)) state.field = view.field;
    $('field').value = state.field;
    const [defaultStart, defaultEnd] = defaultWindow();
    const start = view.start || state.start || defaultStart;
    const end = view.end || state.end || defaultEnd;
    $('start').value = start;
    $('end').value = end;
    if (!state.scan || state.scan.id !== scan.id || state.start !== start || state.end !== end || state.volumes.length === 0) {
      say('Listing volumes\u2026');
      const volumes = await api(`/api/scans/${encodeURIComponent(scan.id)}/volumes?start=${encodeURIComponent(start)}&end=${encodeURIComponent(end)}`);
      state.volumes = volumes;
      state.scan = scan;
      state.start = start;
      state.end = end;
    }
    state.zoom = Number(view.zoom) > 0 ? Number(view.zoom) : 1;
    const centred = 'x' in view && 'y' in view && isFinite(view.x) && isFinite(view.y);
    state.pendingCentre = centred ? [Number(view.x) * 1000, Number(view.y) * 1000] : null;
    if (!centred) state.centre = null;
    $('time').max = String(Math.max(state.volumes.length - 1, 0));
    if (state.volumes.length === 0) {
      state.sweep = null;
      state.index = -1;
      draw();
      drawColourBar(null);
      canvas.dataset.state = 'empty';
      $('time-label').textContent = '';
      say(`${site.name}, ${scan.name}: no volumes from ${start} to ${end}. Pick another window.`);
      return;
    }
    let index = state.volumes.length - 1;
    if (view.time) {
      const wanted = Date.parse(view.time);
      let nearest = Infinity;
      state.volumes.forEach((v, i) => {
        if (Math.abs(v.startedMs - wanted) < nearest) { nearest = Math.abs(v.startedMs - wanted); index = i; }
      });
    }
    await show(index);
  } catch (e) {
    canvas.dataset.state = state.sweep ? 'ready' : 'error';
    say(`The DM could not be read: ${e.message}`, true);
  }
}

// ---- the view in the URL -------------------------------------------------------------------

function viewOfHash() {
  const view = {};
  for (const pair of location.hash.replace(/^#/, '').split('&')) {
    if (!pair) continue;
    const equals = pair.indexOf('=');
    if (equals < 0) continue;
    view[decodeURIComponent(pair.slice(0, equals))] = decodeURIComponent(pair.slice(equals + 1));
  }
  return view;
}

function hashOfState() {
  const parts = [];
  const add = (key, value) => parts.push(`${key}=${encodeURIComponent(value)}`);
  if (state.site) add('site', state.site.name);
  if (state.scan) add('scan', state.scan.name);
  add('field', state.field);
  if (state.start) add('start', state.start);
  if (state.end) add('end', state.end);
  if (state.index >= 0) add('time', state.volumes[state.index].started);
  if (state.zoom !== 1) add('zoom', +state.zoom.toFixed(3));
  if (state.centre && state.sweep) {
    const [x0, y0] = defaultCentre(state.sweep);
    if (Math.abs(state.centre[0] - x0) > 1 || Math.abs(state.centre[1] - y0) > 1) {
      add('x', +(state.centre[0] / 1000).toFixed(3));
      add('y', +(state.centre[1] / 1000).toFixed(3));
    }
  }
  return '#' + parts.join('&');
}

// Records the view: a new history entry for a new view, or in place while playing, zooming
// and panning so that back steps over them.
function recordView(replace = false) {
  const hash = hashOfState();
  if (hash === location.hash) return;
  if (replace) history.replaceState(null, '', hash);
  else history.pushState(null, '', hash);
}

// ---- play ----------------------------------------------------------------------------------

function stopPlaying() {
  state.playing = false;
  $('play').textContent = 'Play';
  $('play').setAttribute('aria-pressed', 'false');
}

// Stops playing where it is; the view shown becomes the current history entry (playing does
// not record each volume it shows).
function pause() {
  stopPlaying();
  recordView(true);
}

async function play() {
  if (state.volumes.length < 2) return;
  state.playing = true;
  $('play').textContent = 'Pause';
  $('play').setAttribute('aria-pressed', 'true');
  say('Playing the window\u2026');
  while (state.playing) {
    const started = performance.now();
    const next = (state.index + 1) % state.volumes.length;
    const shown = await show(next, { quiet: true });
    if (!state.playing) break;
    if (!shown && canvas.dataset.state === 'error') { stopPlaying(); break; }
    const wait = 1000 / Number($('speed').value) - (performance.now() - started);
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

function step(by) {
  if (state.volumes.length === 0) return;
  stopPlaying();
  const next = (state.index + by + state.volumes.length) % state.volumes.length;
  show(next).then((shown) => { if (shown) recordView(); });
}

// ---- events --------------------------------------------------------------------------------

function wire() {
  $('site').addEventListener('change', () => {
    const site = state.sites.find((s) => s.id === $('site').value);
    state.scans = [];
    state.scan = null;
    applyView({ site: site.name, field: state.field }).then(() => recordView());
  });
  $('scan').addEventListener('change', () => {
    const scan = state.scans.find((s) => s.id === $('scan').value);
    applyView({ site: state.site.name, scan: scan.name, field: state.field }).then(() => recordView());
  });
  $('field').addEventListener('change', () => {
    state.field = $('field').value;
    show(state.index).then(() => recordView());
  });
  $('load').addEventListener('click', () => {
    state.volumes = [];
    applyView({ site: state.site && state.site.name, scan: state.scan && state.scan.name,
                field: state.field, start: $('start').value.trim(), end: $('end').value.trim() })
      .then(() => recordView());
  });
  $('time').addEventListener('input', () => {
    stopPlaying();
    show(Number($('time').value)).then((shown) => { if (shown) recordView(true); });
  });
  $('time').addEventListener('change', () => recordView());
  $('play').addEventListener('click', () => (state.playing ? pause() : play()));
  $('exaggeration').addEventListener('change', () => {
    state.exaggeration = Number($('exaggeration').value);
    state.centre = null;
    draw();
  });
  const reset = () => {
    state.zoom = 1;
    state.centre = null;
    draw();
    recordView(true);
  };
  $('reset').addEventListener('click', reset);
  canvas.addEventListener('dblclick', reset);
  $('save').addEventListener('click', savePicture);

  canvas.addEventListener('wheel', (event) => {
    if (!state.sweep) return;
    event.preventDefault();
    const ratio = window.devicePixelRatio || 1;
    const box = canvas.getBoundingClientRect();
    const px = (event.clientX - box.left) * ratio - canvas.width / 2;
    const py = (event.clientY - box.top) * ratio - canvas.height / 2;
    const before = pixelGeometry.metres;
    const factor = event.deltaY < 0 ? 1.25 : 0.8;
    state.zoom = Math.min(Math.max(state.zoom * factor, 0.25), 200);
    const after = before / factor;
    // Keep the point under the pointer where it is.
    state.centre = [state.centre[0] + px * (before - after), state.centre[1] - py * (before - after)];
    draw();
    recordView(true);
  }, { passive: false });
  let drag = null;
  canvas.addEventListener('pointerdown', (event) => {
    if (!state.sweep) return;
    drag = { x: event.clientX, y: event.clientY, centre: state.centre.slice() };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (drag && (event.buttons & 1)) {
      const ratio = window.devicePixelRatio || 1;
      const metres = pixelGeometry.metres;
      state.centre = [drag.centre[0] - (event.clientX - drag.x) * ratio * metres,
                      drag.centre[1] + (event.clientY - drag.y) * ratio * metres];
      draw();
    }
    showReadout(event);
  });
  canvas.addEventListener('pointerup', () => {
    if (drag) recordView(true);
    drag = null;
  });
  canvas.addEventListener('pointerleave', () => {
    $('readout').replaceChildren();
  });

  document.addEventListener('keydown', (event) => {
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type !== 'range') return;
    if (target instanceof HTMLSelectElement) return;
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      event.preventDefault();
      step(event.key === 'ArrowLeft' ? -1 : 1);
    } else if (event.key === ' ' && !(target instanceof HTMLButtonElement)) {
      event.preventDefault();
      if (state.playing) pause(); else play();
    }
  });
  window.addEventListener('popstate', () => applyView(viewOfHash()));
  window.addEventListener('resize', () => draw());
}

function savePicture() {
  if (!state.sweep) return;
  const bar = $('colour-bar');
  const picture = document.createElement('canvas');
  picture.width = canvas.width + bar.width;
  picture.height = Math.max(canvas.height, bar.height);
  const c = picture.getContext('2d');
  c.fillStyle = `rgb(${BACKGROUND.join(',')})`;
  c.fillRect(0, 0, picture.width, picture.height);
  c.drawImage(canvas, 0, 0);
  c.drawImage(bar, canvas.width, 0);
  picture.toBlob((blob) => {
    const link = document.createElement('a');
    const h = state.sweep.header;
    link.download = `${h.site.name}_${h.scan.name}_${h.field.name}_${h.volume.started}.png`.replace(/[^\w.-]+/g, '_');
    link.href = URL.createObjectURL(blob);
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
}

wire();
applyView(viewOfHash()).then(() => recordView(true));
