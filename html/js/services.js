// The main page's machine, café and process sections.
import { invoke, available } from './orbin.js';
import { timeOfDay } from './clock.js';

(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };

  function data(r) {
    return r && r.code === 0 ? r.data : null;
  }
  // Every section asks again when the user refreshes; a failed call shows nothing new.
  function ask(name, param) {
    return invoke(name, param).catch(function () { return null; });
  }
  function text(id, value) {
    var el = $(id);
    if (el) el.textContent = value === '' || value === undefined || value === null ? '（无）' : String(value);
  }
  function report(title, reply) {
    var out = $('result');
    if (!out) return;
    var line = '[' + timeOfDay() + '] ' + title + '：' + (reply === '' ? '完成' : reply);
    out.textContent = (line + '\n' + out.textContent).slice(0, 4000);
  }

  function loadMachine() {
    ask('query_computer_info').then(function (reply) {
      var d = data(reply) || {};
      text('sys-name', d.name);
      text('sys-ip', d.ip);
      text('sys-mac', d.mac);
    });
    ask('get_sys_resolution_ratio').then(function (reply) {
      var d = data(reply);
      if (d) text('sys-area', d.w + ' × ' + d.h);
    });
    ask('app_path').then(function (reply) {
      var d = data(reply);
      if (d) text('sys-path', d.path);
    });
    // Takes a second: the client samples its own CPU use.
    ask('query_system_info').then(function (reply) {
      var d = data(reply) || {};
      text('sys-ver', d.sys_ver);
      text('sys-cli_version', d.cli_version);
      var mb = d.memory ? (d.memory / 1048576).toFixed(1) + ' MB' : '—';
      text('sys-load', (typeof d.cpu === 'number' && d.cpu >= 0 ? d.cpu.toFixed(1) + '%' : '—') + ' / ' + mb);
    });
  }

  var kinds = [['ygx', 'ygx'], ['yjf', 'yjf'], ['morvel', 'morvel']];
  function loadNetbar() {
    ask('query_netbar_info').then(function (reply) {
      var d = data(reply) || {};
      var list = $('netbar-facts');
      list.textContent = '';
      kinds.forEach(function (k) {
        var r = d[k[0]] || {};
        var dt = document.createElement('dt');
        dt.textContent = k[1];
        var dd = document.createElement('dd');
        dd.textContent = r.id || r.netbar_name
          ? [r.netbar_name, r.id, r.agid].filter(function (v) { return v; }).join(' / ')
          : '（无）';
        list.appendChild(dt);
        list.appendChild(dd);
      });
    });
  }

  function loadProcesses() {
    ask('query_process').then(function (reply) {
      var d = data(reply);
      var select = $('proc-list');
      select.textContent = '';
      ((d && d.proc_list) || []).forEach(function (p) {
        var o = document.createElement('option');
        o.value = p.en_name;
        o.textContent = p.ch_name;
        select.appendChild(o);
      });
    });
  }

  if (!available()) return;
  loadMachine();
  loadNetbar();
  loadProcesses();
  $('sys-refresh').onclick = function () { loadMachine(); loadNetbar(); };
  $('proc-refresh').onclick = loadProcesses;
  $('proc-kill').onclick = function () {
    var name = $('proc-list').value;
    if (!name) return;
    ask('kill_progress', name).then(function () {
      report('结束进程 ' + name, '');
      loadProcesses();
    });
  };
  $('proc-run').onclick = function () {
    invoke('run_process', { path: $('proc-path').value, params: $('proc-params').value,
                            is_restart: $('proc-restart').checked }).then(function (reply) {
      report('启动程序', JSON.stringify(reply));
      loadProcesses();
    }, function (e) { report('启动程序', e.message); });
  };
})();
