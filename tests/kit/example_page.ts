// A page written against the kit's declarations, the way the service's pages
// use it: calls with typed parameters and replies, pushes by type, a message
// to another window. Compiled with `tsc --noEmit --strict` by the kit's test.
import {
  invoke, invokeText, on, off, send, ui, available, parseReply, isReply, OrbinError,
  type Pushes, type ReplyOf, type WorkstationFact,
} from '../../html/js/orbin.js';

async function showFacts(): Promise<string[]> {
  const lines: string[] = [];
  const ini = await invoke('read_ini', { section: 'config', key: 'lock' });
  if (ini.code === 0) lines.push(ini.data.key + '=' + ini.data.val);
  else lines.push('read_ini failed: ' + ini.msg + ' ' + ini.data);

  const sys = await invoke('query_system_info');
  if (sys.code === 0) lines.push(sys.data.sys_ver + ' cpu ' + sys.data.cpu.toFixed(1) + '%');

  const bar = await invoke('query_netbar_info');
  lines.push(bar.data.ygx.netbar_name, bar.data.yjf.id, bar.data.morvel.agid);

  const running: '1' | '0' = await invoke('is_process_exist', 'Vantor');
  lines.push(running === '1' ? 'streaming' : 'idle');

  const stored: string = await invoke('read_from_local');
  lines.push(stored);
  await invoke('write_to_local', stored + '!');

  const cache = await invoke('read_cache_data', 'recent');
  for (const v of cache.data ?? []) lines.push(JSON.stringify(v));
  await invoke('write_cache_data', { type: 'recent', value: { id: 1, tags: ['a'] } });

  const file = await invoke('read_file', { key: 'k' });
  if (file.code === 0) lines.push(file.data.val);

  const params = await invoke('query_process_params', 'game');
  if (params.code === 0) lines.push(JSON.stringify(params.data));

  const delay = await invoke('vantor_delay', undefined, { timeout: 3000 });
  lines.push(String(delay.data.delay), String(delay.data.up + delay.data.down));

  const idle: ReplyOf<'vantor_nooptime'> = await invoke('vantor_nooptime');
  lines.push(String(idle.data + 1));

  const size = await invoke('get_sys_resolution_ratio');
  lines.push(size.data.w + 'x' + size.data.h);

  const procs = await invoke('query_process');
  lines.push(...procs.data.proc_list.map((p) => p.en_name));

  const link = await invoke('create_desk_shortcut', { lnk_file_dir: '/tmp', lnk_file_name: 'Game.desktop' });
  if (link.code === 0 && link.data === '"fail"') lines.push('shortcut written');

  const text: string = await invokeText('app_path');
  lines.push(text);
  return lines;
}

async function openBall(): Promise<void> {
  const r = await invoke('pop_wnd', {
    wnd_id: 'hoverball', url: 'hoverBall.html', location: 'right_top',
    width: 96, height: 96, osr: true, is_top: true, is_taskbar_ico: false,
  });
  if (r.code !== 0) throw new Error(r.msg);
  await invoke('show_pop_wnd', { wnd_id: 'hoverball', is_top: true });
  await invoke('drag_wnd', { wnd_id: 'main', x: 0, y: 0, w: 1222, h: 80 });
  await invoke('lock_screen', { wnd_id: 'lock' });
  await invoke('unlock_screen', { wnd_id: 'lock' });
  await invoke('vantor_window', { type: 'minisize' });
  await invoke('run_process', { path: 'Vantor/Vantor', params: '-port %d', is_restart: true });
  await invoke('run_game', { gid: '12' });
  await invoke('cmd_opt', { type: 'vantor_get_log' });
  await invoke('vantor_cfg_video', { width: 1920, height: 1080, fps: 60 });
  await invoke('ping', { tryCnts: 2, ips: ['127.0.0.1'] });
  await invoke('write_ini', { section: 'config', key: 'lock', v: 'on' });
  await invoke('close_pop_wnd', { wnd_id: 'popup' });
}

function listen(): () => void {
  const stopBall = on('ballshow', (push) => {
    const shown: boolean = push.data.ips.show_flg;
    document.body.classList.toggle('off', !shown);
  });
  on('vantor_connect_status', (push) => console.log(push.data.ips.status, push.data.ips.retry, push.data.ips.msg));
  on('log_info', (push) => push.data.ips.forEach((e) => console.log(e.time, e.level, e.info)));
  const onPing = (push: Pushes['ping']) => {
    for (const e of push.data.ips ?? []) console.log(e.ip, e.take_up_time === 4294967295 ? 'down' : e.take_up_time);
  };
  on('ping', onPing);
  on('localstorage', (fact: WorkstationFact) => localStorage.setItem(fact.key, fact.value));
  on('chat', (msg, text) => console.log(msg.type, msg['body'], text.length));
  on('*', (push, text) => console.log(typeof push, text));
  return () => {
    stopBall();
    off('ping', onPing);
    off('chat');
  };
}

async function talk(): Promise<void> {
  const r = await send('hoverball', { type: 'chat', body: 'hello' });
  if (r.code !== 0) console.log(r.msg);
  await send('popup', 'plain text');
  ui('set_rect', { x: 0, y: 0, w: 400, h: 300 });
  ui('hide');
}

async function main(): Promise<void> {
  if (!available()) return;
  try {
    console.log(await showFacts());
    await openBall();
    const stop = listen();
    await talk();
    stop();
  } catch (e) {
    if (e instanceof OrbinError) console.log(e.code === 'timeout' ? 'no answer from ' + e.command : e.message);
  }
  const parsed = parseReply('{"code":0,"data":"","msg":""}');
  if (isReply(parsed)) console.log(parsed.code);
}

void main();
