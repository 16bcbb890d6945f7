// Touch and slider events of the legacy pages, on top of the page's own
// handlers:
// - a finger on a slider must not scroll the page: browsers treat touch
//   listeners of the document and body as passive unless told otherwise, so
//   the page's own touch-move handler cannot cancel scrolling; this one can;
// - a drag ends wherever the button or finger is released, also outside the
//   frame or when the window loses focus, so a slider never stays "held";
// - a double tap on a slider does not zoom the page.
// Plain script for old browsers: no modules, no libraries, ES5 syntax.
(function (global) {
  'use strict';

  var doc = global.document;
  if (!doc || !doc.addEventListener) return;

  var passiveFalse = false;
  try {
    var probe = Object.defineProperty({}, 'passive', {
      get: function () {
        passiveFalse = { passive: false };
        return false;
      }
    });
    global.addEventListener('kovalink-probe', null, probe);
    global.removeEventListener('kovalink-probe', null, probe);
  } catch (e) {
    passiveFalse = false;
  }

  function onSlider(target) {
    for (var el = target; el && el !== doc; el = el.parentNode) {
      if (el.className && typeof el.className === 'string' && el.className.indexOf('content-slider') >= 0) return true;
    }
    return false;
  }

  function releaseAll() {
    global.block_slide = false;
    if (typeof global.mouse_up_old === 'function') global.mouse_up_old();
  }

  doc.addEventListener('touchmove', function (e) {
    if (global.block_slide || onSlider(e.target)) e.preventDefault();
  }, passiveFalse || false);

  // Taps on a slider are the slider's, not the page's (no double-tap zoom).
  doc.addEventListener('touchstart', function (e) {
    if (onSlider(e.target)) global.block_slide = true;
  }, passiveFalse || false);

  doc.addEventListener('touchend', releaseAll, false);
  doc.addEventListener('touchcancel', releaseAll, false);
  global.addEventListener('mouseup', releaseAll, false);
  global.addEventListener('blur', releaseAll, false);
  if (doc.documentElement) doc.documentElement.addEventListener('mouseleave', releaseAll, false);

  // Pictures inside a slider or switch are not dragged as pictures.
  doc.addEventListener('dragstart', function (e) {
    if (e.target && e.target.tagName === 'IMG' && e.target.className &&
        String(e.target.className).indexOf('content-') === 0) {
      e.preventDefault();
    }
  }, false);
})(typeof window !== 'undefined' ? window : this);
