// Mistakes the declarations must refuse: each line below has to be an error.
import { invoke, on, send, ui } from '../../html/js/orbin.js';

export async function mistakes(): Promise<void> {
  // @ts-expect-error a command that does not exist
  await invoke('read_inii', { section: 'a', key: 'b' });
  // @ts-expect-error write_ini takes its value in `v`
  await invoke('write_ini', { section: 'a', key: 'b', val: 'c' });
  // @ts-expect-error read_ini needs its parameter
  await invoke('read_ini');
  // @ts-expect-error is_process_exist takes the name as plain text
  await invoke('is_process_exist', { name: 'x' });
  // @ts-expect-error width is a number
  await invoke('pop_wnd', { wnd_id: 'w', url: 'x', width: '400' });
  // @ts-expect-error vantor_window knows three types
  await invoke('vantor_window', { type: 'maximise' });
  const r = await invoke('is_process_exist', 'x');
  // @ts-expect-error the reply is text, not a reply object
  console.log(r.code);
  const ini = await invoke('read_ini', { section: 'a', key: 'b' });
  // @ts-expect-error the data is known only after checking the code
  console.log(ini.data.val);
  // @ts-expect-error the ball's push carries a flag, not a text
  on('ballshow', (p) => { const s: string = p.data.ips.show_flg; console.log(s); });
  // @ts-expect-error a message needs a window id
  await send({ type: 'x' });
  // @ts-expect-error set_rect needs its rectangle
  ui('set_rect');
}
