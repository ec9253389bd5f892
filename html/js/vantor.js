// The main page's streaming section: launch and stop the streaming client,
// show its state (status from the client's pushes, delay and idle time read
// each second while it is connected), send it a video configuration and show
// its recent log.
import { invoke, on, available } from './orbin.js';
import { timeOfDay } from './clock.js';

(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var statusNames = { 0: '已连接', 1: '连接中' };

  // Only a changed text touches the page: the section is refreshed every
  // second, and an unchanged write would still cost a layout and a paint.
  function text(id, value) {
    var el = $(id);
    if (el && el.textContent !== value) el.textContent = value;
  }
  function report(title, reply) {
    var out = $('result');
    if (!out) return;
    var line = '[' + timeOfDay() + '] ' + title + '：' + (reply === '' ? '完成' : reply);
    out.textContent = (line + '\n' + out.textContent).slice(0, 4000);
  }
  function run(title, name, param) {
    return invoke(name, param).then(function (reply) {
      report(title, typeof reply === 'string' ? reply : JSON.stringify(reply));
      return reply;
    }, function (e) { report(title, e.message); });
  }

  function showStatus(s) {
    var name = statusNames.hasOwnProperty(s.status) ? statusNames[s.status] : '状态 ' + s.status;
    text('vantor-status', name + (s.retry ? '（重试 ' + s.retry + '）' : '') + (s.msg ? ' · ' + s.msg : ''));
  }
  function showLog(entries) {
    var lines = (entries || []).map(function (e) { return e.time + ' [' + e.level + '] ' + e.info; });
    text('vantor-log', lines.length ? lines.join('\n') : '（无日志）');
  }

  // The figures change only while the streaming client is connected: the
  // section asks each second then, and not at all otherwise.
  var timer = null;
  function follow(connected) {
    if (connected && timer === null) timer = setInterval(poll, 1000);
    if (!connected && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }
  function poll() {
    // Nobody sees a hidden window (it is hidden while the user streams).
    if (!available() || document.hidden) return;
    invoke('vantor_delay').then(function (r) {
      if (!r.data) return;
      follow(r.data.connected === true);
      text('vantor-delay', r.code === 0 ? Number(r.data.delay).toFixed(2) + ' ms' : '无法读取');
      text('vantor-idle', r.data.no_op_time + ' 秒');
      text('vantor-rates', Math.round(r.data.up) + ' / ' + Math.round(r.data.down) + ' 字节/秒');
    }, function () { /* the next poll asks again */ });
  }

  // The client pushes the streaming client's status, and its recent log when it left.
  on('vantor_connect_status', function (push) {
    if (push.code !== 0 || !push.data.ips) return;
    showStatus(push.data.ips);
    if (push.data.ips.status === 0 && timer === null) poll();
  });
  on('log_info', function (push) {
    if (push.code === 0) showLog(push.data.ips);
    poll();
  });
  poll();
  document.addEventListener('visibilitychange', poll);

  $('vantor-launch').onclick = function () {
    run('启动串流', 'run_process', { path: $('vantor-path').value, params: $('vantor-params').value, is_restart: false });
  };
  $('vantor-stop').onclick = function () { run('结束串流', 'kill_progress', 'Vantor'); };
  $('vantor-reset').onclick = function () { run('重置串流状态', 'vantor_reset_conn'); };
  $('vantor-video-send').onclick = function () { run('发送视频配置', 'vantor_cfg_video', $('vantor-video').value); };
  $('vantor-log-get').onclick = function () { run('获取串流日志', 'cmd_opt', { type: 'vantor_get_log' }); };
})();
