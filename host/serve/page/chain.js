'use strict';
// Inspect: why an element shows what it shows. With "inspect" on, a click on
// a gauge (or a pick from the list) opens the element's chain from
// GET /api/explain/<gauge>?element=K, asked again as soon as each answer is
// drawn; with it the mapping table as SVG, the variable and the callback's
// result over the last 60 s, and how long the variable has stood still while
// a flight plays. The gauge list shows what a frame of each gauge costs.
(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const HISTORY_SECONDS = 60;
  const STILL_SECONDS = 2;      // a variable standing still this long while a flight plays is marked
  const COST_EVERY_MS = 3000;   // the gauge list's costs, asked again while inspecting
  const byRole = (role) => document.querySelector(`[data-role="${role}"]`);
  const make = (tag, props = {}, ...children) => {
    const element = Object.assign(document.createElement(tag), props);
    element.append(...children);
    return element;
  };
  const svg = (tag, attributes = {}) => {
    const element = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    return element;
  };

  // ---- The section, built here so that the page's own markup stays as it is ----
  const section = make('section', { className: 'inspect' });
  section.dataset.role = 'inspect';
  const toggle = make('input', { type: 'checkbox', title: 'a click on a gauge shows why its element stands where it does' });
  toggle.dataset.role = 'inspect-mode';
  const gaugePick = make('select', { title: 'the gauge to inspect' });
  gaugePick.dataset.role = 'inspect-gauge';
  const elementPick = make('select', { title: 'the element to inspect' });
  elementPick.dataset.role = 'inspect-element';
  const chain = make('p', { className: 'chain' });
  chain.dataset.role = 'inspect-chain';
  const facts = make('p', { className: 'facts muted' });
  facts.dataset.role = 'inspect-facts';
  const still = make('p', { className: 'still', hidden: true });
  still.dataset.role = 'inspect-still';
  const table = svg('svg', { viewBox: '-100 -100 200 200', width: 180, height: 180, class: 'table-plot' });
  table.dataset.role = 'inspect-table';
  const strip = svg('svg', { viewBox: `0 0 ${HISTORY_SECONDS} 100`, preserveAspectRatio: 'none', width: 240, height: 70, class: 'strip' });
  strip.dataset.role = 'inspect-strip';
  const costs = make('ul', { className: 'costs' });
  costs.dataset.role = 'gauge-costs';
  section.append(
    make('h2', {}, 'Inspect'),
    make('div', { className: 'inspect-tools' }, make('label', {}, toggle, ' inspect'), gaugePick, elementPick),
    chain, facts, still,
    make('div', { className: 'plots' }, table, strip),
    make('p', { className: 'legend muted' }, 'strip: ', make('span', { className: 'variable-line' }, 'variable'), ' · ',
      make('span', { className: 'result-line' }, 'result'), ` over ${HISTORY_SECONDS} s`),
    make('h2', {}, 'Gauges ', make('small', {}, '(a frame: instructions · calls · drawing)')),
    costs,
  );
  // Below the variables, which stay in the window whatever its size.
  document.querySelector('aside').append(section);

  let inspected = null;  // {gauge, element}
  let history = [];      // [{t, value, result}]
  let lastChange = null; // {value, at}
  let asking = false;

  const names = () => (typeof panel !== 'undefined' && panel ? panel.gauges.map((g) => g.name) : []);

  function fillGauges() {
    const current = gaugePick.value;
    gaugePick.replaceChildren(make('option', { value: '' }, 'gauge…'), ...names().map((n) => make('option', { value: n }, n)));
    gaugePick.value = names().includes(current) ? current : '';
  }

  async function explanationOf(gauge, element) {
    const query = element === undefined || element === null ? '' : `?element=${element}`;
    const response = await fetch(`/api/explain/${encodeURIComponent(gauge)}${query}`);
    const body = await response.json();
    if (!response.ok) throw new Error(body.error || response.statusText);
    return body;
  }

  async function fillElements(gauge) {
    elementPick.replaceChildren(make('option', { value: '' }, 'element…'));
    if (!gauge) return;
    const all = await explanationOf(gauge);
    for (const e of all.elements) {
      if (e.kind === 'static') continue;
      elementPick.append(make('option', { value: String(e.index) }, `${e.index} ${e.kind} ${e.resource}${e.token ? ` (${e.name || e.token})` : ''}`));
    }
  }

  function inspect(gauge, element) {
    inspected = { gauge, element };
    history = [];
    lastChange = null;
    fillGauges();
    gaugePick.value = gauge;
    fillElements(gauge).then(() => { elementPick.value = String(element); });
    ask();
  }

  // The topmost element under a background point: a needle near its line,
  // anything else within its bitmap.
  function elementAt(explanation, point) {
    let best = null;
    for (const e of explanation.elements) {
      if (e.kind === 'static' || !e.bitmap) continue;
      if (e.kind === 'needle') {
        const radians = (e.angle * Math.PI) / 180;
        const [dx, dy] = [point.x - e.pivot[0], point.y - e.pivot[1]];
        const along = dx * Math.sin(radians) - dy * Math.cos(radians);
        const across = Math.abs(dx * Math.cos(radians) + dy * Math.sin(radians));
        if (along >= -e.offset[0] && along <= e.bitmap[0] - e.offset[0] && across <= Math.max(4, e.bitmap[1] / 2)) best = e;
      } else if (point.x >= e.position[0] && point.x < e.position[0] + e.bitmap[0] &&
                 point.y >= e.position[1] && point.y < e.position[1] + e.bitmap[1]) {
        best = e;
      }
    }
    return best || explanation.elements.filter((e) => e.kind !== 'static').pop() || null;
  }

  // In inspect mode a press on a gauge picks an element instead of reaching the module.
  byRole('panel').addEventListener('mousedown', async (event) => {
    if (!toggle.checked || event.button !== 0) return;
    const img = event.target.closest('img[data-gauge]');
    if (!img) return;
    event.preventDefault();
    event.stopPropagation();
    const view = views.get(img.dataset.gauge);
    if (!view) return;
    const point = backgroundPoint(view.gauge, img, event);
    try {
      const picked = elementAt(await explanationOf(view.gauge.name), point);
      if (picked) inspect(view.gauge.name, picked.index);
    } catch (error) {
      chain.textContent = error.message;
    }
  }, true);
  toggle.addEventListener('change', () => byRole('panel').classList.toggle('inspecting', toggle.checked));
  gaugePick.addEventListener('focus', fillGauges);
  gaugePick.addEventListener('change', () => fillElements(gaugePick.value).catch((e) => { chain.textContent = e.message; }));
  elementPick.addEventListener('change', () => {
    if (gaugePick.value && elementPick.value !== '') inspect(gaugePick.value, Number(elementPick.value));
  });

  function drawTable(e) {
    table.replaceChildren();
    if (e.kind !== 'needle' || !e.table.length) return;
    const ray = (degrees, radius) => {
      const r = (degrees * Math.PI) / 180;
      return [radius * Math.sin(r), -radius * Math.cos(r)];
    };
    table.append(svg('circle', { cx: 0, cy: 0, r: 90, class: 'face' }));
    // The swept arc, clockwise from the first entry through each in turn.
    let path = '';
    e.table.forEach((entry, i) => {
      const [x, y] = ray(entry.direction, 80);
      if (i === 0) { path = `M ${x} ${y}`; return; }
      let sweep = entry.direction - e.table[i - 1].direction;
      if (sweep <= 0) sweep += 360;
      path += ` A 80 80 0 ${sweep > 180 ? 1 : 0} 1 ${x} ${y}`;
    });
    table.append(svg('path', { d: path, class: 'sweep' }));
    for (const entry of e.table) {
      const [x, y] = ray(entry.direction, 88);
      table.append(svg('line', { x1: 0, y1: 0, x2: x, y2: y, class: 'entry' }));
      const label = svg('text', { x: x * 0.72, y: y * 0.72 + 4, class: 'entry-value' });
      label.textContent = String(entry.value);
      table.append(label);
    }
    const [x, y] = ray(e.angle, 95);
    const now = svg('line', { x1: 0, y1: 0, x2: x, y2: y, class: 'now' });
    now.dataset.angle = String(e.angle);
    table.append(now);
  }

  function axisOf(e) {
    return e.kind === 'moving' ? e.y || e.x : e;
  }

  function drawStrip() {
    strip.replaceChildren();
    if (history.length < 2) return;
    const newest = history[history.length - 1].t;
    const line = (key, className) => {
      const values = history.map((h) => h[key]).filter(Number.isFinite);
      const [low, high] = [Math.min(...values), Math.max(...values)];
      const span = high > low ? high - low : 1;
      const points = history.filter((h) => Number.isFinite(h[key]))
        .map((h) => `${(HISTORY_SECONDS - (newest - h.t)).toFixed(2)},${(95 - ((h[key] - low) / span) * 90).toFixed(2)}`);
      strip.append(svg('polyline', { points: points.join(' '), class: className }));
    };
    line('value', 'variable-line');
    line('result', 'result-line');
  }

  function show(answer) {
    const e = answer.elements[0];
    chain.textContent = e.chain;
    const axis = axisOf(e);
    const instructions = e.kind === 'moving' ? (e.x?.instructions ?? 0) + (e.y?.instructions ?? 0) : e.instructions;
    facts.replaceChildren(
      answer.watched ? `${instructions} instructions a frame for this element, ${answer.cost.instructions} for the gauge`
        : answer.note,
    );
    drawTable(e);
    const t = performance.now() / 1000;
    const value = typeof axis.value === 'number' ? axis.value : NaN;
    const result = typeof axis.result === 'number' ? axis.result : NaN;
    history.push({ t, value, result });
    while (history.length && history[0].t < t - HISTORY_SECONDS) history.shift();
    drawStrip();
    if (!lastChange || !Object.is(lastChange.value, value)) lastChange = { value, at: t };
    const playing = byRole('replay-play')?.dataset.playing === 'true';
    const stood = t - lastChange.at;
    still.hidden = !(playing && stood >= STILL_SECONDS);
    still.textContent = `${axis.token} ${axis.name || ''}: not changed for ${Math.floor(stood)} s`;
  }

  // Asked again as soon as the last answer is drawn: live, at most a frame at a time.
  async function ask() {
    if (asking || !inspected) return;
    asking = true;
    const { gauge, element } = inspected;
    try {
      const answer = await explanationOf(gauge, element);
      if (inspected && inspected.gauge === gauge && inspected.element === element) show(answer);
    } catch (error) {
      chain.textContent = error.message;
    }
    asking = false;
    if (inspected) requestAnimationFrame(ask);
  }

  // The gauge list's costs, one gauge after another.
  async function refreshCosts() {
    for (const name of names()) {
      let text;
      try {
        const { cost } = await explanationOf(name, 0);
        text = `${cost.instructions ?? '–'} · ${cost.call_microseconds} µs · ${cost.drawing_microseconds} µs`;
      } catch (error) {
        text = error.message;
      }
      let row = costs.querySelector(`li[data-gauge="${CSS.escape(name)}"]`);
      if (!row) {
        row = make('li', {}, make('button', { type: 'button', className: 'name', title: `inspect ${name}` }, name), make('span', { className: 'cost' }));
        row.dataset.gauge = name;
        row.querySelector('button').addEventListener('click', () => {
          gaugePick.value = name;
          fillElements(name).catch(() => {});
        });
        costs.append(row);
      }
      row.querySelector('.cost').textContent = text;
    }
    for (const row of [...costs.children]) if (!names().includes(row.dataset.gauge)) row.remove();
    // Again only while inspecting: each asks the server for frames of runs of its own.
    costTimer = toggle.checked ? setTimeout(refreshCosts, COST_EVERY_MS) : null;
  }
  let costTimer = setTimeout(refreshCosts, 500);
  toggle.addEventListener('change', () => {
    if (toggle.checked && !costTimer) costTimer = setTimeout(refreshCosts, 0);
  });
})();
