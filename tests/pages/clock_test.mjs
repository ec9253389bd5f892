// The hand-made time of day reads as the engine's zh-CN formatting did.
import assert from 'node:assert/strict';
import { timeOfDay } from '../../html/js/clock.js';

const cases = [
  [new Date(2026, 0, 1, 0, 0, 0), '00:00:00'],
  [new Date(2026, 0, 1, 9, 5, 7), '09:05:07'],
  [new Date(2026, 5, 30, 12, 0, 59), '12:00:59'],
  [new Date(2026, 11, 31, 23, 59, 59), '23:59:59'],
];
const zh = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
for (const [date, want] of cases) {
  assert.equal(timeOfDay(date), want);
  // Where this node carries the locale tables, the engine's own text agrees.
  if (Intl.DateTimeFormat.supportedLocalesOf(['zh-CN']).length) assert.equal(date.toLocaleTimeString('zh-CN'), want);
}
assert.match(timeOfDay(), /^\d\d:\d\d:\d\d$/);
console.log('ok');
