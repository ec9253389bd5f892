// The page kit: native commands as promises and the client's pushes as events.
//
//   import { invoke, on, send } from './js/orbin.js';
//   const r = await invoke('read_ini', { section: 'config', key: 'lock' });
//   on('ballshow', (push) => show(push.data.ips.show_flg));
//
// It only wraps what the client already offers pages (ExcuteCpp, UIInt and the
// page functions to_browser and AppCallback); nothing the client sends or
// receives changes. Types: orbin.d.ts beside this file.

const DEFAULT_TIMEOUT_MS = 15000;
// A reply that arrives after its call timed out still runs the callback's
// name; a no-op stays there this long to take it, then is removed, so the late
// reply is never a script error, whatever runs it.
const LATE_REPLY_GRACE_MS = 10 * 60 * 1000;
const MAX_LATE_SLOTS = 1000;

// Callback names are page globals (the client calls them by name), so each
// kit instance takes its own random prefix: two copies of the kit, or another
// script with its own counter, never answer each other's calls.
const prefix = '__orbin_' + randomTag() + '_';
let seq = 0;
const lateSlots = [];  // names kept only to swallow late replies, oldest first

function randomTag() {
  const bytes = new Uint8Array(6);
  if (globalThis.crypto && globalThis.crypto.getRandomValues) {
    globalThis.crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Error of a call that got no reply; `code` is "no_binding" or "timeout". */
export class OrbinError extends Error {
  constructor(code, command, message) {
    super(message);
    this.name = 'OrbinError';
    this.code = code;
    this.command = command;
  }
}

/** True when this page may call native commands (opened in the client, from a trusted origin). */
export function available() {
  return typeof window.ExcuteCpp === 'function';
}

// Texts go as they are, nothing becomes the empty text, anything else its JSON.
function paramText(param) {
  if (param === undefined || param === null) return '';
  return typeof param === 'string' ? param : JSON.stringify(param);
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** True for the standard reply {"code":…,"data":…,"msg":…}. */
export function isReply(v) {
  return isObject(v) && typeof v.code === 'number' && 'msg' in v && 'data' in v;
}

/**
 * A reply text as the kit hands it over: the standard reply object when the
 * text is one, otherwise the text unchanged ("1", "0", "", stored text).
 */
export function parseReply(text) {
  if (typeof text !== 'string') return text;
  if (text.charAt(0) !== '{') return text;
  try {
    const v = JSON.parse(text);
    return isReply(v) ? v : text;
  } catch (e) {
    return text;
  }
}

function defineSlot(name, fn) {
  Object.defineProperty(window, name, { value: fn, configurable: true, enumerable: false, writable: false });
}

function dropSlot(name) {
  delete window[name];
}

function keepForLateReply(name) {
  let timer = 0;
  const forget = () => {
    clearTimeout(timer);
    dropSlot(name);
    const i = lateSlots.indexOf(name);
    if (i >= 0) lateSlots.splice(i, 1);
  };
  defineSlot(name, forget);
  timer = setTimeout(forget, LATE_REPLY_GRACE_MS);
  lateSlots.push(name);
  while (lateSlots.length > MAX_LATE_SLOTS) dropSlot(lateSlots.shift());
}

// Commands whose reply is plain text by definition: the kit never reads those
// as JSON, so stored text that happens to look like a reply stays text.
const TEXT_REPLIES = new Set([
  'kill_progress', 'query_index_url', 'write_cache_data', 'clear_cache_data', 'pc_shutdown', 'pc_reboot',
  'query_hwinfo', 'is_process_exist', 'query_hero_location', 'write_to_local', 'read_from_local',
  'ping', 's_ping',
]);

/**
 * Runs a native command. Resolves with the reply: the standard reply object
 * when the reply is one, otherwise the reply text (with `raw: true`, always the
 * text). Rejects with OrbinError "no_binding" when the page cannot reach the
 * client and "timeout" when no reply came in time (an unknown command never
 * answers). `timeout: 0` waits without limit.
 */
export function invoke(command, param, options) {
  const opts = options || {};
  const asked = Number(opts.timeout);
  const timeout = opts.timeout === undefined || Number.isNaN(asked) || asked < 0 ? DEFAULT_TIMEOUT_MS : asked;
  const raw = opts.raw === true || TEXT_REPLIES.has(String(command));
  return new Promise((resolve, reject) => {
    const call = window.ExcuteCpp;
    if (typeof call !== 'function') {
      reject(new OrbinError('no_binding', command,
        'orbin: "' + command + '" cannot run: this page has no native binding ' +
        '(it is not open in the client, or its origin is not trusted)'));
      return;
    }
    const name = prefix + (++seq);
    let timer = 0;
    defineSlot(name, (reply) => {
      clearTimeout(timer);
      dropSlot(name);
      resolve(raw ? reply : parseReply(reply));
    });
    if (timeout > 0 && Number.isFinite(timeout)) {
      timer = setTimeout(() => {
        keepForLateReply(name);
        reject(new OrbinError('timeout', command,
          'orbin: no reply to "' + command + '" within ' + timeout + ' ms'));
      }, timeout);
    }
    try {
      call(String(command), paramText(param), name);
    } catch (e) {
      clearTimeout(timer);
      dropSlot(name);
      reject(e);
    }
  });
}

/** Runs a native command and resolves with its reply text exactly as the client sent it. */
export function invokeText(command, param, options) {
  return invoke(command, param, Object.assign({}, options, { raw: true }));
}

/** Sends a message to the page of another window (the command to_browser). */
export function send(windowId, message, options) {
  return invoke('to_browser', { wnd_id: String(windowId), content: paramText(message) }, options);
}

/** A window interface command for the window that shows this page (no answer comes back). */
export function ui(op, param) {
  if (typeof window.UIInt !== 'function') return false;
  window.UIInt(JSON.stringify(param === undefined ? { op: op } : { op: op, param: param }));
  return true;
}

// ---- pushes ----------------------------------------------------------------

const handlers = new Map();  // type -> handlers, in the order added

/**
 * Calls handler(push, text) for every push of that type. A push that is a
 * standard reply has its type in data.type (status, log, probe results, the
 * ball's visibility); any other JSON object in its own `type` (messages
 * between pages, the workstation facts of AppCallback). "*" receives every
 * push, typed or not, parsed when it is JSON and as text otherwise.
 * Returns a function that removes the handler.
 */
export function on(type, handler) {
  if (typeof handler !== 'function') throw new TypeError('orbin.on: handler is not a function');
  const key = String(type);
  if (!handlers.has(key)) handlers.set(key, []);
  handlers.get(key).push(handler);
  return () => off(key, handler);
}

/** Removes a handler added with on(); without a handler, every handler of the type. */
export function off(type, handler) {
  const key = String(type);
  const list = handlers.get(key);
  if (!list) return;
  if (handler === undefined) {
    handlers.delete(key);
    return;
  }
  const i = list.indexOf(handler);
  if (i >= 0) list.splice(i, 1);
  if (list.length === 0) handlers.delete(key);
}

/** The type a push is delivered under, or "" when it has none. */
export function pushType(push) {
  if (isReply(push) && isObject(push.data) && typeof push.data.type === 'string') return push.data.type;
  if (isObject(push) && typeof push.type === 'string') return push.type;
  return '';
}

function parsePush(text) {
  if (typeof text !== 'string') return text;
  try {
    return JSON.parse(text);
  } catch (e) {
    return text;
  }
}

function report(e) {
  // A failing handler must not keep the others from their push.
  setTimeout(() => { throw e; }, 0);
}

function deliver(text) {
  const push = parsePush(text);
  const type = pushType(push);
  const targets = [];
  if (type !== '' && handlers.has(type)) targets.push(...handlers.get(type));
  if (type !== '*' && handlers.has('*')) targets.push(...handlers.get('*'));
  for (const h of targets) {
    try {
      h(push, text);
    } catch (e) {
      report(e);
    }
  }
}

// The client calls to_browser and AppCallback by name. The kit takes them
// over and still calls whatever function the page sets under the same name,
// before or after the kit loads. A page handler that calls the value it read
// before setting its own (chaining) does not make the kit deliver twice.
// Every copy of the kit on the page (say, loaded under two URLs) gets each push.
const deliverers = Symbol.for('orbin.pushDeliverers');

function hookPageFunction(name) {
  const existing = Object.getOwnPropertyDescriptor(window, name);
  if (existing && existing.get && existing.get.orbinHook) return;  // another copy hooked it already

  let own = existing && typeof existing.value === 'function' ? existing.value : null;
  let delivering = false;
  const wrappers = new WeakMap();
  const wrapperOf = (fn) => {
    const key = fn || wrappers;
    let w = wrappers.get(key);
    if (!w) {
      w = function (text) {
        if (delivering) return fn ? fn.apply(this, arguments) : undefined;
        delivering = true;
        try {
          for (const d of window[deliverers]) d(text);
          return fn ? fn.apply(this, arguments) : undefined;
        } finally {
          delivering = false;
        }
      };
      wrappers.set(key, w);
    }
    return w;
  };

  if (!existing || existing.configurable) {
    const get = function () { return wrapperOf(own); };
    get.orbinHook = true;
    Object.defineProperty(window, name, {
      configurable: true,
      enumerable: true,
      get: get,
      set: function (fn) { own = typeof fn === 'function' ? fn : null; },
    });
  } else if (existing.writable) {
    // Declared with `function name() {}` in a classic script: not redefinable,
    // so the kit sits in front of it; a later assignment replaces the kit.
    window[name] = wrapperOf(own);
  }
}

if (!window[deliverers]) {
  Object.defineProperty(window, deliverers, { value: [], configurable: false, enumerable: false });
}
window[deliverers].push(deliver);
hookPageFunction('to_browser');
hookPageFunction('AppCallback');
