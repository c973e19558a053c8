// The page's layout editor: "Edit layout" lays handles over the live gauges,
// which keep running while they are dragged. Every change goes to
// /api/layout, which keeps the panel file's text, its undo and its saving;
// the page only shows what the server answers. Each change names the
// revision the page shows and gauges by id, so another page's change in
// between is refused rather than applied to the wrong gauge; the page then
// shows the layout as it now is and says what was not done.
'use strict';

(() => {
  const $ = (selector) => document.querySelector(selector);
  const SNAP_DISTANCE = 6;  // panel pixels from an edge or centre of another gauge

  let layout = null;    // the server's last answer
  let selected = null;  // the selected gauge's id
  let editing = false;
  let drag = null;
  // The page's requests go one at a time: each carries the revision the one before it answered.
  let queue = Promise.resolve();
  const overlay = document.createElement('div');
  overlay.className = 'layout-overlay';
  overlay.dataset.role = 'layout-overlay';
  overlay.tabIndex = -1;  // takes the focus from the bar's buttons, so Space and Enter do not press them
  const bar = document.createElement('section');
  bar.className = 'layout-bar';
  bar.dataset.role = 'layout-bar';
  bar.hidden = true;
  bar.innerHTML = `
    <span>window <input type="number" data-field="window-width" min="1"> × <input type="number" data-field="window-height" min="1"></span>
    <span class="place">x <input type="number" data-field="x"> y <input type="number" data-field="y">
      w <input type="number" data-field="width" min="1"> h <input type="number" data-field="height" min="1"></span>
    <label><input type="checkbox" data-role="layout-snap" checked> snap</label>
    <label>grid <input type="number" data-role="layout-grid" value="10" min="1" max="100"></label>
    <select data-role="layout-module"></select><button type="button" data-role="layout-add">add</button>
    <button type="button" data-role="layout-remove">remove</button>
    <button type="button" data-role="layout-undo">undo</button><button type="button" data-role="layout-redo">redo</button>
    <button type="button" data-role="layout-save">save</button>
    <a data-role="layout-download" download="panel.cfg">download</a>
    <span class="layout-status" data-role="layout-status"></span>
    <span class="layout-conflict" data-role="layout-conflict" hidden><button type="button" data-role="layout-reload">reload from disk</button><button type="button" data-role="layout-overwrite">overwrite</button></span>
    <ul class="layout-warnings" data-role="layout-warnings"></ul>`;
  const field = (name) => bar.querySelector(`[data-field=${name}]`);
  const role = (name) => bar.querySelector(`[data-role=${name}]`);

  function say(text, isError = false) {
    role('layout-status').textContent = text;
    role('layout-status').classList.toggle('error', isError);
  }

  async function call(path, body) {
    const response = await fetch(path, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({ error: `${path}: ${response.status}` }));
    return { ok: response.ok, answer };
  }

  const showConflict = (on) => { role('layout-conflict').hidden = !on; };

  // `what` the request does, in words, for the line that says it was not
  // done; `body` an object, or a function that builds it when its turn
  // comes (from the layout as it is then; null: nothing to send). Resolves
  // with the new layout, or false.
  function post(path, what, body = {}) {
    const send = async () => {
      const built = typeof body === 'function' ? body() : body;
      if (!layout || !built) return false;
      let reply;
      try {
        reply = await call(path, { ...built, revision: layout.revision });
      } catch (error) {
        reply = { ok: false, answer: { error: String(error.message || error) } };
      }
      const { ok, answer } = reply;
      if (ok) {
        if (role('layout-status').classList.contains('error')) say('');
        show(answer);
        return answer;
      }
      show(answer.layout || layout);  // a conflict brings the layout as it now is
      if (answer.conflict === 'file') showConflict(true);
      const now = answer.conflict === 'revision' ? '; showing the layout as it now is' : '';
      say(`Not done: ${what}. ${answer.error || 'the server refused'}${now}`, true);
      return false;
    };
    const done = queue.then(send);
    queue = done.catch(() => {});
    return done;
  }
  const edit = (what, change) => post('/api/layout', what, change);

  const placeOf = (id) => layout && layout.gauges.find((g) => g.id === id);
  const panelRoot = () => $('[data-role=panel]');
  const scale = () => {
    const root = panelRoot();
    return root.offsetWidth ? root.getBoundingClientRect().width / root.offsetWidth : 1;
  };
  // The live gauge's own box, so the running gauge moves with its handle.
  const liveBox = (name) => {
    const img = document.querySelector(`[data-role=panel] img[data-gauge="${CSS.escape(name)}"]`);
    return img ? img.parentElement : null;
  };
  const place = (element, box) => Object.assign(element.style, {
    left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px`,
  });

  function warnings() {
    const out = [];
    const [w, h] = layout.size || [Infinity, Infinity];
    for (const g of layout.gauges) {
      if (g.x < 0 || g.y < 0 || g.x + g.width > w || g.y + g.height > h) out.push([g.id, `${g.gauge} (line ${g.line}) lies partly outside the window`]);
    }
    layout.gauges.forEach((a, i) => layout.gauges.slice(i + 1).forEach((b) => {
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
        out.push([a.id, `${a.gauge} (line ${a.line}) overlaps ${b.gauge} (line ${b.line})`]);
      }
    }));
    return out;
  }

  function show(answer) {
    layout = answer;
    if (!layout) return;
    if (!placeOf(selected)) selected = null;
    overlay.replaceChildren();
    if (layout.size) {
      const frame = document.createElement('div');
      frame.className = 'layout-window';
      place(frame, { x: 0, y: 0, width: layout.size[0], height: layout.size[1] });
      overlay.append(frame);
    }
    const warned = warnings();
    for (const g of layout.gauges) {
      const box = document.createElement('div');
      box.className = 'layout-box';
      box.dataset.id = g.id;
      box.dataset.gauge = g.gauge;
      box.classList.toggle('selected', g.id === selected);
      box.classList.toggle('warned', warned.some(([id]) => id === g.id));
      place(box, g);
      for (const corner of ['nw', 'ne', 'sw', 'se']) {
        const handle = document.createElement('div');
        handle.className = `layout-handle ${corner}`;
        handle.dataset.handle = corner;
        box.append(handle);
      }
      box.addEventListener('mousedown', (event) => startDrag(event, g));
      overlay.append(box);
      const live = liveBox(g.gauge);
      if (live) place(live, g);
    }
    const list = role('layout-warnings');
    list.replaceChildren(...warned.map(([, text]) => Object.assign(document.createElement('li'), { textContent: text })));
    field('window-width').value = layout.size ? layout.size[0] : '';
    field('window-height').value = layout.size ? layout.size[1] : '';
    const current = placeOf(selected);
    for (const name of ['x', 'y', 'width', 'height']) {
      field(name).value = current ? current[name] : '';
      field(name).disabled = !current;
    }
    role('layout-remove').disabled = !current;
    role('layout-undo').disabled = !layout.undo;
    role('layout-redo').disabled = !layout.redo;
    role('layout-save').disabled = !layout.writable;
    role('layout-save').title = layout.writable ? `write ${layout.file}` : 'start the server with --layout and --layout-writable to save';
    const download = role('layout-download');
    if (download.href) URL.revokeObjectURL(download.href);
    download.href = URL.createObjectURL(new Blob([layout.text], { type: 'text/plain' }));
    const modules = role('layout-module');
    if (modules.options.length !== layout.modules.length) {
      modules.replaceChildren(...layout.modules.map((m) => Object.assign(document.createElement('option'), { value: m, textContent: m })));
    }
    document.body.dataset.layoutSaved = layout.saved;
  }

  // Where a box starting at `start` and `size` long would snap: its start,
  // end or centre to an edge or centre of another gauge nearby, else its start to the grid.
  function snapped(start, others, size = 0) {
    if (!role('layout-snap').checked) return start;
    let best = null;
    for (const offset of size ? [0, size, Math.round(size / 2)] : [0]) {
      for (const target of others) {
        const shift = target - (start + offset);
        if (Math.abs(shift) <= SNAP_DISTANCE && (best === null || Math.abs(shift) < Math.abs(best))) best = shift;
      }
    }
    if (best !== null) return start + best;
    const grid = Math.max(1, Number(role('layout-grid').value) || 1);
    return Math.round(start / grid) * grid;
  }

  function startDrag(event, g) {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    overlay.focus({ preventScroll: true });
    selected = g.id;
    show(layout);
    drag = { g, handle: event.target.dataset.handle || null, x0: event.clientX, y0: event.clientY, box: { ...g } };
  }

  function onDragMove(event) {
    if (!drag) return;
    const { g, handle } = drag;
    const s = scale();
    const dx = (event.clientX - drag.x0) / s;
    const dy = (event.clientY - drag.y0) / s;
    const others = layout.gauges.filter((o) => o.id !== g.id);
    const xs = others.flatMap((o) => [o.x, o.x + o.width, o.x + Math.round(o.width / 2)]).concat([0, layout.size ? layout.size[0] : 0]);
    const ys = others.flatMap((o) => [o.y, o.y + o.height, o.y + Math.round(o.height / 2)]).concat([0, layout.size ? layout.size[1] : 0]);
    const box = { ...g };
    if (!handle) {
      box.x = snapped(Math.round(g.x + dx), xs, g.width);
      box.y = snapped(Math.round(g.y + dy), ys, g.height);
    } else {
      let left = g.x, top = g.y, right = g.x + g.width, bottom = g.y + g.height;
      if (handle.includes('w')) left = Math.min(snapped(Math.round(g.x + dx), xs), right - 1);
      if (handle.includes('e')) right = Math.max(snapped(Math.round(right + dx), xs), left + 1);
      if (handle.includes('n')) top = Math.min(snapped(Math.round(g.y + dy), ys), bottom - 1);
      if (handle.includes('s')) bottom = Math.max(snapped(Math.round(bottom + dy), ys), top + 1);
      if (event.shiftKey) {
        // Proportions kept: the height follows the width, from the corner opposite the handle.
        const height = Math.max(1, Math.round(((right - left) * g.height) / g.width));
        if (handle.includes('n')) top = bottom - height;
        else bottom = top + height;
      }
      Object.assign(box, { x: left, y: top, width: right - left, height: bottom - top });
    }
    drag.box = box;
    const element = overlay.querySelector(`.layout-box[data-id="${g.id}"]`);
    if (element) place(element, box);
    const live = liveBox(g.gauge);
    if (live) place(live, box);
  }

  async function onDragEnd() {
    if (!drag) return;
    const { g, box } = drag;
    drag = null;
    const change = { id: g.id };
    for (const name of ['x', 'y', 'width', 'height']) if (box[name] !== g[name]) change[name] = box[name];
    const resized = 'width' in change || 'height' in change;
    if (Object.keys(change).length > 1) await edit(`${resized ? 'resizing' : 'moving'} ${g.gauge}`, { gauges: [change] });
  }

  function onKey(event) {
    if (!editing || event.target.closest('input, select')) return;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key.toLowerCase() === 'z') {
      event.preventDefault();
      if (event.shiftKey) post('/api/layout/redo', 'redo');
      else post('/api/layout/undo', 'undo');
      return;
    }
    if (ctrl && event.key.toLowerCase() === 'y') {
      event.preventDefault();
      post('/api/layout/redo', 'redo');
      return;
    }
    const g = placeOf(selected);
    if (!g) return;
    const step = event.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[event.key]) {
      event.preventDefault();
      const [dx, dy] = moves[event.key];
      // From where the gauge stands when the request goes, so quick presses add up.
      edit(`moving ${g.gauge}`, () => {
        const now = placeOf(g.id);
        return now && { gauges: [{ id: g.id, x: now.x + dx, y: now.y + dy }] };
      });
    } else if (event.key === 'Delete') {
      edit(`removing ${g.gauge}`, { remove: [g.id] });
    }
  }

  // The overlay lies in the panel, zoomed with it; the panel's children are
  // built again when the served panel changes, so it is put back each time.
  const keepOverlay = new MutationObserver(() => {
    const root = panelRoot();
    if (editing && root && overlay.parentElement !== root) root.append(overlay);
    if (editing && layout) for (const g of layout.gauges) {
      const live = liveBox(g.gauge);
      if (live && (!drag || drag.g.id !== g.id)) place(live, g);
    }
  });

  async function setEditing(on) {
    editing = on;
    document.body.classList.toggle('layout-editing', on);
    $('[data-role=layout-edit]').classList.toggle('active', on);
    bar.hidden = !on;
    if (!on) {
      overlay.remove();
      showConflict(false);
      return;
    }
    panelRoot().append(overlay);
    keepOverlay.observe(panelRoot(), { childList: true });
    try {
      const { ok, answer } = await call('/api/layout');
      if (!ok) throw new Error(answer.error);
      show(answer);
      say(layout.file ? `editing ${layout.file}` : 'no panel file: download the text to keep it');
    } catch (error) {
      say(String(error.message || error), true);
    }
  }

  function numberOf(name) {
    const value = Number(field(name).value);
    return Number.isInteger(value) ? value : null;
  }

  function init() {
    const button = $('[data-role=layout-edit]');
    if (!button) return;
    const view = $('[data-role=panel-view]');
    view.parentElement.insertBefore(bar, view);
    button.addEventListener('click', () => setEditing(!editing));
    window.addEventListener('mousemove', onDragMove);
    window.addEventListener('mouseup', onDragEnd);
    window.addEventListener('keydown', onKey);
    overlay.addEventListener('mousedown', (event) => {
      if (event.target === overlay || event.target.classList.contains('layout-window')) {
        overlay.focus({ preventScroll: true });
        selected = null;
        show(layout);
      }
    });
    for (const name of ['x', 'y', 'width', 'height']) {
      field(name).addEventListener('change', () => {
        const value = numberOf(name);
        const g = placeOf(selected);
        if (value !== null && g) edit(`setting ${g.gauge}'s ${name} to ${value}`, { gauges: [{ id: g.id, [name]: value }] });
      });
    }
    for (const name of ['window-width', 'window-height']) {
      field(name).addEventListener('change', () => {
        const size = [numberOf('window-width'), numberOf('window-height')];
        if (size[0] !== null && size[1] !== null) edit(`sizing the window to ${size[0]} × ${size[1]}`, { size });
      });
    }
    role('layout-add').addEventListener('click', async () => {
      const module = role('layout-module').value;
      if (!module) return;
      // The new gauge is selected, so that Delete or the fields take it.
      let known = new Set();
      const answer = await edit(`adding ${module}`, () => {
        known = new Set(layout.gauges.map((g) => g.id));
        return { add: [{ gauge: module, x: 0, y: 0 }] };
      });
      const added = answer && answer.gauges.find((g) => !known.has(g.id));
      if (added && layout === answer) {
        selected = added.id;
        show(layout);
      }
    });
    role('layout-remove').addEventListener('click', () => {
      const g = placeOf(selected);
      if (g) edit(`removing ${g.gauge}`, { remove: [g.id] });
    });
    role('layout-undo').addEventListener('click', () => post('/api/layout/undo', 'undo'));
    role('layout-redo').addEventListener('click', () => post('/api/layout/redo', 'redo'));
    const save = async (overwrite) => {
      const answer = await post('/api/layout/save', overwrite ? `saving over ${layout.file}` : 'saving',
        overwrite ? { overwrite: true } : {});
      if (!answer) return;
      showConflict(false);
      say(`saved ${layout.file} (the old one kept as ${layout.file}.bak)`);
    };
    role('layout-save').addEventListener('click', () => save(false));
    role('layout-overwrite').addEventListener('click', () => save(true));
    role('layout-reload').addEventListener('click', async () => {
      if (!await post('/api/layout/reload', `reloading ${layout.file}`)) return;
      showConflict(false);
      say(`reloaded ${layout.file} from disk; undo brings back what was shown before`);
    });
  }

  init();
})();
