// The map report's page. The records come as typed arrays (CROSSLINT_DATA,
// written before this script); Leaflet pans and zooms the map, and one
// canvas of our own over it draws the background's segments, the records'
// markers and segments, and at low zoom the records grouped into counted
// cells. The table beside the map makes only the rows in view, from the
// same arrays. window.crosslintReport lets tests and benchmarks ask where
// things are drawn.
(function () {
  'use strict';

  var D = window.CROSSLINT_DATA;
  var F = D.frame;
  var ROW_HEIGHT = 40;       // px, as .row in the style sheet
  var CELL = 64;             // px, side of a cell of grouped records
  var CLUSTER_ABOVE = 2000;  // records in view above which cells group them
  var LONE = 3;              // a cell of that many records draws them all
  var CROSS = 6;             // px, half the width of a crossing's cross
  var HIT = 6;               // px of slack when pointing at a marker
  var MARGIN_PX = 16;        // px around the view still drawn
  var HIGHLIGHT = '#ffe600'; // the selected record's segments and ring

  // --- the data -------------------------------------------------------------

  function bytes(b64) {
    var s = atob(b64), n = s.length, u = new Uint8Array(n);
    for (var i = 0; i < n; ++i) u[i] = s.charCodeAt(i);
    return u;
  }
  function ints(b64) { return new Int32Array(bytes(b64).buffer); }
  function refs(r) {
    var b = bytes(r.data).buffer;
    return r.type === 'i32' ? new Int32Array(b) : new Float64Array(b);
  }

  var N = D.numRecords;
  var kinds = D.kinds;
  var flags = bytes(D.flags);
  var segA = ints(D.segA), segB = ints(D.segB);
  var refA = refs(D.refA), refB = refs(D.refB);
  var layerA = D.layerA ? new Uint16Array(bytes(D.layerA).buffer) : null;
  var layerB = D.layerB ? new Uint16Array(bytes(D.layerB).buffer) : null;
  var ruleOf = D.rule ? new Uint16Array(bytes(D.rule).buffer) : null;
  var geometry = new Float32Array(bytes(D.geometry).buffer);
  var background = D.background ? ints(D.background) : null;
  var removed = ints(D.removed);

  var kindOf = new Uint8Array(N);
  var second = new Int32Array(N);   // index into segB, or -1
  var points = new Float64Array(4 * N);  // the place on the canvas
  var centre = new Float64Array(2 * N);  // the marker's centre
  var numPoints = new Uint8Array(N);

  function canvasX(gx) { return F.margin + (gx - F.minX) * F.gridScale; }
  function canvasY(gy) { return F.margin + (F.maxY - gy) * F.gridScale; }

  (function unpack() {
    var b = 0, g = 0;
    for (var i = 0; i < N; ++i) {
      var f = flags[i], k = f & 15, type = (f >> 4) & 3;
      kindOf[i] = k;
      var kind = kinds[k];
      second[i] = kind && kind.pair && kind.name !== 'duplicity' ? b++ : -1;
      var ax = segA[4 * i], ay = segA[4 * i + 1];
      var np = type === 0 ? 1 : 2;
      numPoints[i] = np;
      var x0, y0, x1, y1;
      if (f & 64) {
        x0 = ax; y0 = ay; x1 = segA[4 * i + 2]; y1 = segA[4 * i + 3];
      } else if (f & 128) {
        x1 = ax; y1 = ay; x0 = segA[4 * i + 2]; y0 = segA[4 * i + 3];
      } else {
        x0 = ax + geometry[g]; y0 = ay + geometry[g + 1];
        g += 2;
        if (np === 2) {
          x1 = ax + geometry[g]; y1 = ay + geometry[g + 1];
          g += 2;
        } else {
          x1 = x0; y1 = y0;
        }
      }
      var o = 4 * i;
      points[o] = canvasX(x0); points[o + 1] = canvasY(y0);
      points[o + 2] = canvasX(x1); points[o + 3] = canvasY(y1);
      centre[2 * i] = (points[o] + points[o + 2]) / 2;
      centre[2 * i + 1] = (points[o + 1] + points[o + 3]) / 2;
    }
  })();

  // --- the map --------------------------------------------------------------

  var mapBox = document.getElementById('map');
  var scroller = document.getElementById('scroller');
  var spacer = document.getElementById('spacer');
  var rowsBox = document.getElementById('rows');
  var tip = document.getElementById('tip');
  var boxes = document.querySelectorAll('#kinds input[data-kind]');

  // Canvas units as Leaflet's plane: x east, y south, so latitude is -y.
  function latLng(x, y) { return L.latLng(-y, x); }
  var homeBounds = L.latLngBounds(latLng(0, F.height), latLng(F.width, 0));
  var map = L.map(mapBox, {
    crs: L.CRS.Simple, zoomControl: false, attributionControl: false,
    zoomSnap: 0, zoomDelta: 1, wheelPxPerZoomLevel: 120,
    zoomAnimation: false, fadeAnimation: false, markerZoomAnimation: false,
    inertia: false, keyboard: true
  });
  var homeZoom = map.getBoundsZoom(homeBounds, false);
  // Beyond 2^17 the browser's floats blur the canvas.
  map.setMinZoom(homeZoom - 3);
  map.setMaxZoom(homeZoom + 17);
  if (D.raster) {
    L.imageOverlay(D.raster.png, L.latLngBounds(
        latLng(F.margin, F.margin + D.raster.height),
        latLng(F.margin + D.raster.width, F.margin)),
        {interactive: false}).addTo(map);
  }

  var canvas = document.createElement('canvas');
  canvas.id = 'marks';
  map.getContainer().appendChild(canvas);
  var ctx = canvas.getContext('2d');

  var shownKind = [];
  for (var k = 0; k < kinds.length; ++k) shownKind.push(true);
  var shown = new Int32Array(0);  // records of the kinds shown, in order
  var selected = -1;
  var drawn = [];   // what the last drawing put on the canvas
  var report = window.crosslintReport = {
    map: map, firstDrawMs: null, lastDrawMs: null, draws: 0
  };

  // The transform of the current view: container pixel = o + canvas * s.
  function viewTransform() {
    var p = map.latLngToContainerPoint(latLng(0, 0));
    var s = map.getZoomScale(map.getZoom(), 0);
    return {ox: p.x, oy: p.y, s: s};
  }

  function colour(k) { return kinds[k] ? kinds[k].colour : '#202020'; }

  function strokeSeg(arr, j, t) {
    ctx.moveTo(t.ox + canvasX(arr[j]) * t.s, t.oy + canvasY(arr[j + 1]) * t.s);
    ctx.lineTo(t.ox + canvasX(arr[j + 2]) * t.s,
               t.oy + canvasY(arr[j + 3]) * t.s);
  }

  function drawSegments(arr, t, w, h) {
    var m = MARGIN_PX;
    for (var j = 0; j < arr.length; j += 4) {
      var x0 = t.ox + canvasX(arr[j]) * t.s, y0 = t.oy + canvasY(arr[j + 1]) * t.s;
      var x1 = t.ox + canvasX(arr[j + 2]) * t.s,
          y1 = t.oy + canvasY(arr[j + 3]) * t.s;
      if ((x0 < -m && x1 < -m) || (x0 > w + m && x1 > w + m) ||
          (y0 < -m && y1 < -m) || (y0 > h + m && y1 > h + m)) continue;
      ctx.moveTo(x0, y0);
      if (x0 === x1 && y0 === y1) ctx.lineTo(x1 + 0.01, y1);
      else ctx.lineTo(x1, y1);
    }
  }

  // The record's own segments.
  function pathOfRecord(i, t) {
    strokeSeg(segA, 4 * i, t);
    if (second[i] >= 0) strokeSeg(segB, 4 * second[i], t);
  }

  function drawMarker(i, t) {
    var k = kindOf[i], kind = kinds[k] || {width: 4, shape: 'dot', dash: null};
    var o = 4 * i;
    var x0 = t.ox + points[o] * t.s, y0 = t.oy + points[o + 1] * t.s;
    var x1 = t.ox + points[o + 2] * t.s, y1 = t.oy + points[o + 3] * t.s;
    ctx.strokeStyle = colour(k);
    ctx.lineWidth = kind.width;
    ctx.setLineDash(kind.dash || []);
    ctx.beginPath();
    var line = (flags[i] >> 4 & 3) === 1;
    if (line) {
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1 === x0 && y1 === y0 ? x1 + 0.01 : x1, y1);
    } else if (kind.shape === 'cross') {
      ctx.moveTo(x0 - CROSS, y0 - CROSS); ctx.lineTo(x0 + CROSS, y0 + CROSS);
      ctx.moveTo(x0 + CROSS, y0 - CROSS); ctx.lineTo(x0 - CROSS, y0 + CROSS);
    } else {
      ctx.moveTo(x0, y0); ctx.lineTo(x0 + 0.01, y0);
      if (numPoints[i] === 2) { ctx.moveTo(x1, y1); ctx.lineTo(x1 + 0.01, y1); }
    }
    ctx.stroke();
    ctx.setLineDash([]);
  }

  function draw() {
    var t0 = performance.now();
    var size = map.getSize(), w = size.x, h = size.y;
    var ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * ratio) ||
        canvas.height !== Math.round(h * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      canvas.style.width = w + 'px';
      canvas.style.height = h + 'px';
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    var t = viewTransform();
    if (background) {
      ctx.strokeStyle = '#aaa';
      ctx.lineWidth = 1;
      ctx.beginPath();
      drawSegments(background, t, w, h);
      ctx.stroke();
    }
    if (removed.length) {
      ctx.strokeStyle = '#ccc';
      ctx.setLineDash([4, 3]);
      ctx.beginPath();
      drawSegments(removed, t, w, h);
      ctx.stroke();
      ctx.setLineDash([]);
    }

    // The records in view, by their marker's centre.
    var m = MARGIN_PX;
    var lo = (-m - t.ox) / t.s, hi = (w + m - t.ox) / t.s;
    var top = (-m - t.oy) / t.s, bottom = (h + m - t.oy) / t.s;
    var count = 0, i, j;
    var visible = new Int32Array(shown.length);
    for (j = 0; j < shown.length; ++j) {
      i = shown[j];
      var cx = centre[2 * i], cy = centre[2 * i + 1];
      if (cx >= lo && cx <= hi && cy >= top && cy <= bottom) visible[count++] = i;
    }
    drawn = [];
    var lone = [];
    if (count > CLUSTER_ABOVE) {
      // Cells of CELL pixels fixed to the canvas, so that they stay put
      // while the map pans; each counts its records by kind.
      var gx0 = Math.floor((-m - t.ox) / CELL);
      var gy0 = Math.floor((-m - t.oy) / CELL);
      var cols = Math.floor((w + m - t.ox) / CELL) - gx0 + 1;
      var rows = Math.floor((h + m - t.oy) / CELL) - gy0 + 1;
      var nk = kinds.length, cells = new Int32Array(cols * rows * nk);
      var total = new Int32Array(cols * rows);
      var sumX = new Float64Array(cols * rows);
      var sumY = new Float64Array(cols * rows);
      var cellOf = new Int32Array(count);
      for (j = 0; j < count; ++j) {
        i = visible[j];
        var px = t.ox + centre[2 * i] * t.s, py = t.oy + centre[2 * i + 1] * t.s;
        var c = Math.floor((px - t.ox) / CELL) - gx0;
        var r = Math.floor((py - t.oy) / CELL) - gy0;
        c = c < 0 ? 0 : c >= cols ? cols - 1 : c;
        r = r < 0 ? 0 : r >= rows ? rows - 1 : r;
        var cell = r * cols + c;
        cellOf[j] = cell;
        cells[cell * nk + kindOf[i]]++;
        total[cell]++;
        sumX[cell] += px;
        sumY[cell] += py;
      }
      for (j = 0; j < count; ++j)
        if (total[cellOf[j]] <= LONE) lone.push(visible[j]);
      drawLone(lone, t);
      ctx.font = 'bold 12px sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      for (var q = 0; q < total.length; ++q) {
        if (total[q] <= LONE) continue;
        var best = 0;
        for (k = 1; k < nk; ++k)
          if (cells[q * nk + k] > cells[q * nk + best]) best = k;
        var x = sumX[q] / total[q], y = sumY[q] / total[q];
        var radius = 11 + 3 * Math.log(total[q]) / Math.LN10;
        ctx.fillStyle = colour(best);
        ctx.globalAlpha = 0.8;
        ctx.beginPath();
        ctx.arc(x, y, radius, 0, 2 * Math.PI);
        ctx.fill();
        ctx.globalAlpha = 1;
        ctx.strokeStyle = '#fff';
        ctx.lineWidth = 1.5;
        ctx.stroke();
        ctx.fillStyle = '#fff';
        ctx.fillText(String(total[q]), x, y);
        var cl = (q % cols + gx0) * CELL + t.ox;
        var ct = (Math.floor(q / cols) + gy0) * CELL + t.oy;
        drawn.push({type: 'cluster', x: x, y: y, r: radius, count: total[q],
                    kind: kinds[best].name,
                    cell: [cl, ct, cl + CELL, ct + CELL]});
      }
    } else {
      for (j = 0; j < count; ++j) lone.push(visible[j]);
      drawLone(lone, t);
    }
    if (selected >= 0) drawSelected(t);
    var dt = performance.now() - t0;
    report.lastDrawMs = dt;
    report.draws++;
    if (report.firstDrawMs === null) report.firstDrawMs = performance.now();
  }

  // Markers one by one, over the segments of their records.
  function drawLone(list, t) {
    var j;
    ctx.strokeStyle = '#444';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (j = 0; j < list.length; ++j) pathOfRecord(list[j], t);
    ctx.stroke();
    for (j = 0; j < list.length; ++j) {
      var i = list[j];
      drawMarker(i, t);
      drawn.push({type: 'marker', n: i + 1, i: i,
                  x: t.ox + centre[2 * i] * t.s, y: t.oy + centre[2 * i + 1] * t.s});
    }
  }

  function drawSelected(t) {
    ctx.beginPath();
    pathOfRecord(selected, t);
    ctx.strokeStyle = HIGHLIGHT;
    ctx.lineWidth = 12;
    ctx.stroke();
    ctx.strokeStyle = '#000';
    ctx.lineWidth = 2.5;
    ctx.stroke();
    drawMarker(selected, t);
    var x = t.ox + centre[2 * selected] * t.s;
    var y = t.oy + centre[2 * selected + 1] * t.s;
    ctx.beginPath();
    ctx.arc(x, y, 14, 0, 2 * Math.PI);
    ctx.strokeStyle = HIGHLIGHT;
    ctx.lineWidth = 3;
    ctx.stroke();
  }

  // Moves redraw at once, so that the canvas never lags the map.
  map.on('move zoom resize viewreset', draw);

  // --- pointing -------------------------------------------------------------

  function distToSeg(px, py, x0, y0, x1, y1) {
    var dx = x1 - x0, dy = y1 - y0, l = dx * dx + dy * dy;
    var u = l > 0 ? ((px - x0) * dx + (py - y0) * dy) / l : 0;
    u = Math.max(0, Math.min(1, u));
    return Math.hypot(px - x0 - u * dx, py - y0 - u * dy);
  }

  // The drawn item under container point (x, y), or null.
  function hit(x, y) {
    var t = viewTransform(), best = null, bestD = Infinity;
    for (var j = 0; j < drawn.length; ++j) {
      var d = drawn[j], dist, reach;
      if (d.type === 'cluster') {
        dist = Math.hypot(x - d.x, y - d.y);
        reach = d.r;
      } else {
        var o = 4 * d.i, kind = kinds[kindOf[d.i]] || {width: 4};
        dist = distToSeg(x, y, t.ox + points[o] * t.s, t.oy + points[o + 1] * t.s,
                         t.ox + points[o + 2] * t.s, t.oy + points[o + 3] * t.s);
        reach = kind.width / 2 + HIT;
      }
      if (dist <= reach && dist < bestD) { best = d; bestD = dist; }
    }
    return best;
  }

  function zoomToCluster(d) {
    var t = viewTransform();
    var b = L.latLngBounds([]);
    for (var j = 0; j < shown.length; ++j) {
      var i = shown[j];
      var px = t.ox + centre[2 * i] * t.s, py = t.oy + centre[2 * i + 1] * t.s;
      if (px >= d.cell[0] && px < d.cell[2] && py >= d.cell[1] && py < d.cell[3])
        b.extend(latLng(centre[2 * i], centre[2 * i + 1]));
    }
    if (b.isValid()) map.fitBounds(b.pad(0.5), {animate: false});
  }

  map.on('click', function (e) {
    var d = hit(e.containerPoint.x, e.containerPoint.y);
    if (!d) return;
    if (d.type === 'cluster') zoomToCluster(d);
    else select(d.i, false, true);
  });
  map.on('mousemove', function (e) {
    var d = hit(e.containerPoint.x, e.containerPoint.y);
    mapBox.style.cursor = d ? 'pointer' : '';
    if (!d) { tip.hidden = true; return; }
    tip.textContent = d.type === 'cluster'
        ? d.count + ' records, mostly ' + d.kind
        : '#' + d.n + ' ' + kinds[kindOf[d.i]].name;
    tip.style.left = (e.containerPoint.x + 14) + 'px';
    tip.style.top = (e.containerPoint.y + 10) + 'px';
    tip.hidden = false;
  });
  map.on('mouseout', function () { tip.hidden = true; });

  document.getElementById('zoom-in').addEventListener('click', function () {
    map.zoomIn(1, {animate: false});
  });
  document.getElementById('zoom-out').addEventListener('click', function () {
    map.zoomOut(1, {animate: false});
  });
  function goHome() { map.fitBounds(homeBounds, {animate: false}); }
  document.getElementById('zoom-home').addEventListener('click', goHome);

  // --- selection ------------------------------------------------------------

  // Selects record i; centres the map on it (zoomed in when zoom is set),
  // and brings its row into the table's view when reveal is set.
  function select(i, move, reveal, zoom) {
    if (i < 0 || i >= N) return;
    selected = i;
    var c = latLng(centre[2 * i], centre[2 * i + 1]);
    if (zoom) {
      // In to a quarter of the whole map at least, but with a long marker
      // whole in view.
      var o = 4 * i;
      var box = L.latLngBounds(latLng(points[o], points[o + 1]),
                               latLng(points[o + 2], points[o + 3]));
      var fit = Math.min(map.getBoundsZoom(box.pad(0.25), false),
                         map.getMaxZoom());
      map.setView(c, Math.min(fit, Math.max(map.getZoom(), homeZoom + 2)),
                  {animate: false});
    } else if (move) {
      map.setView(c, map.getZoom(), {animate: false});
    }
    draw();
    if (reveal) revealRow(i);
    renderRows();
  }

  function revealRow(i) {
    var pos = indexInShown(i);
    if (pos < 0) return;
    var top = pos * ROW_HEIGHT;
    if (top < scroller.scrollTop ||
        top + ROW_HEIGHT > scroller.scrollTop + scroller.clientHeight)
      scroller.scrollTop = top - scroller.clientHeight / 2;
  }

  function indexInShown(i) {
    var lo = 0, hi = shown.length - 1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (shown[mid] === i) return mid;
      if (shown[mid] < i) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
  }

  // The next or previous record shown, centred at the current zoom.
  function step(by) {
    if (shown.length === 0) return;
    var pos = selected >= 0 ? indexInShown(selected) : -1;
    pos = pos < 0 ? (by > 0 ? 0 : shown.length - 1)
                  : Math.max(0, Math.min(shown.length - 1, pos + by));
    select(shown[pos], true, true, false);
  }

  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var t = e.target;
    if (t && t.tagName === 'INPUT') return;
    var onMap = mapBox.contains(t);
    var key = e.key;
    if (key === 'n' || key === 'j' || (!onMap && key === 'ArrowDown')) {
      step(1);
    } else if (key === 'p' || key === 'k' || (!onMap && key === 'ArrowUp')) {
      step(-1);
    } else if (key === 'Enter' && selected >= 0) {
      select(selected, true, true, true);
    } else if (key === 'Escape') {
      selected = -1;
      draw();
      renderRows();
    } else {
      return;
    }
    e.preventDefault();
  });

  // --- the table ------------------------------------------------------------

  function segText(arr, j) {
    return '(' + arr[j] + ',' + arr[j + 1] + '),(' + arr[j + 2] + ',' +
        arr[j + 3] + ')';
  }

  function refText(ref, layers, i) {
    if (D.gis) {
      var layer = layers ? D.layers[layers[i]] : (D.layers[0] || '');
      return ref[i] >= 0 || layer ? layer + '/' + ref[i] + ' ' : '';
    }
    return ref[i] > 0 ? ref[i] + ' ' : '';
  }

  // A canvas coordinate back in source units, to the decimals that resolve
  // a thousandth of a step.
  function sourceText(c, x) {
    var g = x ? (c - F.margin) / F.gridScale + F.minX
              : F.maxY - (c - F.margin) / F.gridScale;
    var v = (x ? F.originX : F.originY) + g * F.step;
    var s = v.toFixed(F.decimals);
    if (s.indexOf('.') >= 0) s = s.replace(/0+$/, '').replace(/\.$/, '');
    return s === '-0' ? '0' : s;
  }

  function locationText(i) {
    var o = 4 * i, type = flags[i] >> 4 & 3;
    var a = sourceText(points[o], true) + ' ' + sourceText(points[o + 1], false);
    if (type === 0) return 'POINT (' + a + ')';
    var b = sourceText(points[o + 2], true) + ' ' +
        sourceText(points[o + 3], false);
    if (type === 1) return 'LINESTRING (' + a + ', ' + b + ')';
    return 'MULTIPOINT ((' + a + '), (' + b + '))';
  }

  function cell(row, cls, text) {
    var c = document.createElement('span');
    c.className = cls;
    if (text !== null) c.textContent = text;
    row.appendChild(c);
    return c;
  }

  function makeRow(i) {
    var row = document.createElement('div');
    row.className = i === selected ? 'row sel' : 'row';
    var kind = kinds[kindOf[i]] ? kinds[kindOf[i]].name : '';
    row.setAttribute('data-row', String(i + 1));
    row.setAttribute('data-row-kind', kind);
    row.setAttribute('data-i', String(i));
    cell(row, 'c-n', String(i + 1));
    cell(row, 'c-kind', kind);
    var segs = cell(row, 'c-seg', null);
    var texts = [refText(refA, layerA, i) + segText(segA, 4 * i)];
    var b = second[i];
    if (b >= 0) texts.push(refText(refB, layerB, b) + segText(segB, 4 * b));
    texts.forEach(function (v) {
      var s = document.createElement('span');
      s.textContent = v;
      s.title = v;
      segs.appendChild(s);
    });
    var loc = cell(row, 'c-loc', locationText(i));
    loc.title = loc.textContent;
    if (ruleOf) cell(row, 'c-rule', ruleOf[i] > 0 ? D.rules[ruleOf[i] - 1] : '');
    return row;
  }

  // Only the rows in the scrolled view exist.
  function renderRows() {
    var first = Math.floor(scroller.scrollTop / ROW_HEIGHT);
    var count = Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 2;
    var last = Math.min(shown.length, first + count);
    rowsBox.style.top = first * ROW_HEIGHT + 'px';
    var frag = document.createDocumentFragment();
    for (var j = first; j < last; ++j) frag.appendChild(makeRow(shown[j]));
    rowsBox.replaceChildren(frag);
  }

  scroller.addEventListener('scroll', renderRows);
  window.addEventListener('resize', function () {
    map.invalidateSize({animate: false});
    renderRows();
  });
  rowsBox.addEventListener('click', function (e) {
    var row = e.target.closest('.row');
    if (row) select(Number(row.getAttribute('data-i')), true, false, true);
  });

  // --- the filter by kind ---------------------------------------------------

  function applyFilter() {
    boxes.forEach(function (b) {
      var name = b.getAttribute('data-kind');
      for (var k = 0; k < kinds.length; ++k)
        if (kinds[k].name === name) shownKind[k] = b.checked;
    });
    var list = new Int32Array(N), n = 0;
    for (var i = 0; i < N; ++i) if (shownKind[kindOf[i]]) list[n++] = i;
    shown = list.subarray(0, n);
    if (selected >= 0 && !shownKind[kindOf[selected]]) selected = -1;
    spacer.style.height = n * ROW_HEIGHT + 'px';
    renderRows();
    draw();
  }
  boxes.forEach(function (b) { b.addEventListener('change', applyFilter); });

  // --- for tests and benchmarks ---------------------------------------------

  function client(x, y) {
    var r = mapBox.getBoundingClientRect();
    return [r.left + x, r.top + y];
  }
  // The page pixel of record n's marker centre.
  report.pixelOf = function (n) {
    var t = viewTransform(), i = n - 1;
    return client(t.ox + centre[2 * i] * t.s, t.oy + centre[2 * i + 1] * t.s);
  };
  // The page pixel of a canvas point.
  report.pixelOfCanvas = function (x, y) {
    var t = viewTransform();
    return client(t.ox + x * t.s, t.oy + y * t.s);
  };
  // The canvas box in view: [x, y, width, height].
  report.view = function () {
    var t = viewTransform(), s = map.getSize();
    return [-t.ox / t.s, -t.oy / t.s, s.x / t.s, s.y / t.s];
  };
  // What the last drawing showed, in page pixels.
  report.drawnItems = function () {
    return drawn.map(function (d) {
      var p = client(d.x, d.y), out = {type: d.type, x: p[0], y: p[1]};
      if (d.type === 'cluster') {
        var a = client(d.cell[0], d.cell[1]), b = client(d.cell[2], d.cell[3]);
        out.count = d.count;
        out.kind = d.kind;
        out.cell = [a[0], a[1], b[0], b[1]];
      } else {
        out.n = d.n;
        out.kind = kinds[kindOf[d.i]].name;
      }
      return out;
    });
  };
  report.selected = function () { return selected + 1; };
  report.select = function (n) { select(n - 1, true, true, true); };
  report.zoomToCell = function (cell) {
    var a = mapBox.getBoundingClientRect();
    zoomToCluster({cell: [cell[0] - a.left, cell[1] - a.top,
                          cell[2] - a.left, cell[3] - a.top]});
  };

  goHome();
  applyFilter();
})();
