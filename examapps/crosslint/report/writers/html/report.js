// The map report's page: pan and zoom of the map (wheel, drag, buttons), the
// table of records beside it, the filter by kind, and the selection of a
// record from the table or the map. Everything the page shows is in the
// page itself: the table is read from the markers' own attributes.
(function () {
  'use strict';

  var ROW_HEIGHT = 40;  // px, as .row in the style sheet
  var svg = document.getElementById('map');
  var scroller = document.getElementById('scroller');
  var spacer = document.getElementById('spacer');
  var rowsBox = document.getElementById('rows');
  var boxes = document.querySelectorAll('#kinds input[data-kind]');
  var markers = svg.querySelectorAll('[data-n]');
  var filterStyle = document.createElement('style');
  document.head.appendChild(filterStyle);

  var base = svg.viewBox.baseVal;
  var home = {x: base.x, y: base.y, w: base.width, h: base.height};
  var view = {x: home.x, y: home.y, w: home.w, h: home.h};
  var MIN_WIDTH = home.w / 1e5;  // beyond it the browser's floats blur
  var MAX_WIDTH = home.w * 8;

  var shown = [];     // indices of the markers of the kinds shown
  var selected = -1;  // index of the selected marker, or -1
  var ring = null;    // the circle around the selected marker

  // --- the view -----------------------------------------------------------

  function applyView() {
    svg.setAttribute('viewBox',
                     view.x + ' ' + view.y + ' ' + view.w + ' ' + view.h);
    // Crosses keep their size on screen.
    svg.style.setProperty('--inv', String(view.w / home.w));
    placeRing();
  }

  function toUser(clientX, clientY) {
    var m = svg.getScreenCTM();
    if (!m) return null;
    return new DOMPoint(clientX, clientY).matrixTransform(m.inverse());
  }

  // Zooms by factor f, keeping the user point (ux, uy) where it is.
  function zoomAt(f, ux, uy) {
    var w = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, view.w / f));
    f = view.w / w;
    view.x = ux - (ux - view.x) / f;
    view.y = uy - (uy - view.y) / f;
    view.w = w;
    view.h = view.h / f;
    applyView();
  }

  function zoomCentre(f) {
    zoomAt(f, view.x + view.w / 2, view.y + view.h / 2);
  }

  function goHome() {
    view = {x: home.x, y: home.y, w: home.w, h: home.h};
    applyView();
  }

  svg.addEventListener('wheel', function (e) {
    e.preventDefault();
    var p = toUser(e.clientX, e.clientY);
    if (!p) return;
    var dy = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1);
    zoomAt(Math.pow(2, -dy / 300), p.x, p.y);
  }, {passive: false});

  var drag = null;
  svg.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    var m = svg.getScreenCTM();
    if (!m) return;
    drag = {x: e.clientX, y: e.clientY, vx: view.x, vy: view.y, scale: m.a,
            moved: false, id: e.pointerId};
    svg.setPointerCapture(e.pointerId);
  });
  svg.addEventListener('pointermove', function (e) {
    if (!drag || e.pointerId !== drag.id) return;
    var dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 3) return;
    drag.moved = true;
    svg.classList.add('dragging');
    view.x = drag.vx - dx / drag.scale;
    view.y = drag.vy - dy / drag.scale;
    applyView();
  });
  function endDrag(e) {
    if (!drag || e.pointerId !== drag.id) return;
    var click = !drag.moved;
    drag = null;
    svg.classList.remove('dragging');
    if (click && e.type === 'pointerup') {
      var hit = document.elementFromPoint(e.clientX, e.clientY);
      var m = hit && hit.closest ? hit.closest('#map [data-n]') : null;
      if (m) select(indexOf(m), false, true);
    }
  }
  svg.addEventListener('pointerup', endDrag);
  svg.addEventListener('pointercancel', endDrag);

  document.getElementById('zoom-in').addEventListener('click', function () {
    zoomCentre(2);
  });
  document.getElementById('zoom-out').addEventListener('click', function () {
    zoomCentre(0.5);
  });
  document.getElementById('zoom-home').addEventListener('click', goHome);

  // --- selection ----------------------------------------------------------

  function indexOf(marker) {
    var n = Number(marker.getAttribute('data-n'));
    // Markers come in report order; search only if that ever fails.
    if (markers[n - 1] === marker) return n - 1;
    return Array.prototype.indexOf.call(markers, marker);
  }

  function markerCentre(m) {
    var b = m.getBBox();
    return {x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width,
            h: b.height};
  }

  function placeRing() {
    if (selected < 0) {
      if (ring) ring.setAttribute('display', 'none');
      return;
    }
    if (!ring) {
      ring = document.createElementNS('http://www.w3.org/2000/svg', 'circle');
      ring.setAttribute('id', 'ring');
      svg.appendChild(ring);
    }
    var c = markerCentre(markers[selected]);
    ring.setAttribute('cx', c.x);
    ring.setAttribute('cy', c.y);
    ring.setAttribute('r', 14 * view.w / home.w);
    ring.removeAttribute('display');
  }

  // Selects marker i; centres the view on it when move is set, and brings
  // its row into the table's view when reveal is set.
  function select(i, move, reveal) {
    if (i < 0) return;
    if (selected >= 0) markers[selected].classList.remove('hl');
    selected = i;
    var m = markers[i];
    m.classList.add('hl');
    if (move) {
      var c = markerCentre(m);
      // Zoom in to a quarter of the whole map at least, but keep a long
      // stretch whole in view.
      var w = Math.min(view.w, home.w / 4);
      var need = Math.max(c.w, c.h * view.w / view.h) * 1.5;
      if (w < need) w = Math.min(need, MAX_WIDTH);
      var h = view.h * w / view.w;
      view = {x: c.x - w / 2, y: c.y - h / 2, w: w, h: h};
    }
    applyView();
    if (reveal) {
      var pos = shown.indexOf(i);
      if (pos >= 0) {
        var top = pos * ROW_HEIGHT;
        if (top < scroller.scrollTop ||
            top + ROW_HEIGHT > scroller.scrollTop + scroller.clientHeight)
          scroller.scrollTop = top - scroller.clientHeight / 2;
      }
    }
    renderRows();
  }

  // --- the table ------------------------------------------------------------

  function cell(row, cls, text) {
    var c = document.createElement('span');
    c.className = cls;
    if (text !== null) c.textContent = text;
    row.appendChild(c);
    return c;
  }

  function makeRow(i) {
    var m = markers[i];
    var row = document.createElement('div');
    row.className = i === selected ? 'row sel' : 'row';
    row.setAttribute('data-row', m.getAttribute('data-n'));
    row.setAttribute('data-row-kind', m.getAttribute('data-kind'));
    row.setAttribute('data-i', String(i));
    cell(row, 'c-n', m.getAttribute('data-n'));
    cell(row, 'c-kind', m.getAttribute('data-kind'));
    var segs = cell(row, 'c-seg', null);
    ['data-a', 'data-b'].forEach(function (name) {
      var v = m.getAttribute(name);
      if (v === null) return;
      var s = document.createElement('span');
      s.textContent = v;
      s.title = v;
      segs.appendChild(s);
    });
    var loc = cell(row, 'c-loc', m.getAttribute('data-loc'));
    loc.title = loc.textContent;
    return row;
  }

  // Only the rows in the scrolled view exist, so that a report of millions
  // of records scrolls as fast as one of ten.
  function renderRows() {
    var first = Math.floor(scroller.scrollTop / ROW_HEIGHT);
    var count = Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 2;
    var last = Math.min(shown.length, first + count);
    rowsBox.style.top = first * ROW_HEIGHT + 'px';
    var frag = document.createDocumentFragment();
    for (var k = first; k < last; ++k) frag.appendChild(makeRow(shown[k]));
    rowsBox.replaceChildren(frag);
  }

  scroller.addEventListener('scroll', renderRows);
  window.addEventListener('resize', renderRows);
  rowsBox.addEventListener('click', function (e) {
    var row = e.target.closest('.row');
    if (row) select(Number(row.getAttribute('data-i')), true, false);
  });

  // --- the filter by kind ---------------------------------------------------

  function applyFilter() {
    var hidden = {};
    var rules = [];
    boxes.forEach(function (b) {
      if (b.checked) return;
      var kind = b.getAttribute('data-kind');
      hidden[kind] = true;
      rules.push('#map [data-kind="' + CSS.escape(kind) + '"]');
    });
    filterStyle.textContent = rules.length ? rules.join(',') +
        '{display:none}' : '';
    shown = [];
    for (var i = 0; i < markers.length; ++i)
      if (!hidden[markers[i].getAttribute('data-kind')]) shown.push(i);
    if (selected >= 0 && hidden[markers[selected].getAttribute('data-kind')]) {
      markers[selected].classList.remove('hl');
      selected = -1;
      placeRing();
    }
    spacer.style.height = shown.length * ROW_HEIGHT + 'px';
    renderRows();
  }

  boxes.forEach(function (b) { b.addEventListener('change', applyFilter); });

  applyView();
  applyFilter();
})();
