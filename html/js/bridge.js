// Page side of the native command bridge, shared by the product's pages.
// ExcuteCpp(name, param, callbackName) answers later by calling the named
// global function with one string; this wraps that in a promise.
// Kept for classic scripts; pages use the page kit, orbin.js, which adds
// time-outs, parsed replies and pushes by type.
(function () {
  'use strict';
  var seq = 0;

  function native() {
    return typeof window.ExcuteCpp === 'function';
  }

  // Runs one command; resolves with the reply text exactly as the client sent it.
  function call(name, param) {
    var text = typeof param === 'string' ? param : JSON.stringify(param || {});
    return new Promise(function (resolve, reject) {
      if (!native()) {
        reject(new Error('no native bridge'));
        return;
      }
      var cb = '__orbin_cb_' + (++seq);
      window[cb] = function (reply) {
        delete window[cb];
        resolve(reply);
      };
      window.ExcuteCpp(name, text, cb);
    });
  }

  // Fire-and-forget command whose reply is not needed.
  function send(name, param) {
    if (!native()) return;
    var text = typeof param === 'string' ? param : JSON.stringify(param || {});
    window.ExcuteCpp(name, text, '');
  }

  // Standard replies are {"code":..,"data":..,"msg":..}; other replies are plain text.
  function parse(reply) {
    if (typeof reply !== 'string') return reply;
    try {
      return JSON.parse(reply);
    } catch (e) {
      return null;
    }
  }

  function ui(op, param) {
    if (typeof window.UIInt === 'function') {
      window.UIInt(JSON.stringify({ op: op, param: param || {} }));
    }
  }

  window.Orbin = { call: call, send: send, parse: parse, ui: ui, native: native };
})();
