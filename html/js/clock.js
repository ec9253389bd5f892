// The time of day as the result lines show it ("13:05:09", as zh-CN writes it).
// Formatted by hand: the engine's locale formatting loads about 3 MiB of
// locale tables into the page's process for this one line.
function two(n) {
  return (n < 10 ? '0' : '') + n;
}

export function timeOfDay(date) {
  var d = date || new Date();
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}
