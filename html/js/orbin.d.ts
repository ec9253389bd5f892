// Types of the page kit (orbin.js): every native command with its parameter
// and reply, the pushes pages receive, and the window interface commands.
//
// Replies are what the client sends, unchanged. Most commands answer the
// standard reply {"code":…,"data":…,"msg":…}: code 0 success, -1 failure; the
// kit hands it over parsed. A few answer plain text ("1"/"0", the empty text,
// stored text); the kit hands those over as text. Fields a command reads from
// its parameter may be left out: a missing text reads as "", a number as 0, a
// flag as false.

// ---- replies ---------------------------------------------------------------

/** The standard reply. */
export interface Reply<D = unknown> {
  code: number;
  msg: string;
  data: D;
}

/** A success reply: code 0. Its msg is usually "" (a few commands put a word there). */
export interface Success<D = ""> extends Reply<D> {
  code: 0;
}

/** A failure reply: code -1; msg names what failed. */
export interface Failure<D = unknown> extends Reply<D> {
  code: -1;
}

/** reply(0, "", "") — the plain success. */
export type Ok = Success<"">;

/** The reply of a command that answers the empty text instead of a reply object. */
export type EmptyText = "";

/**
 * Data written as JSON text inside a string (the desktop commands): the empty
 * text arrives as the two characters "" and "fail" with its quotes.
 */
export type DataText = '""' | '"fail"';

// ---- parameters and data of the commands -----------------------------------

/** Names a window: "main", "hoverball", "index", "cache_view" or an id a page chose. */
export type WindowId = "main" | "hoverball" | "index" | "cache_view" | (string & {});

export interface WindowParam {
  wnd_id: WindowId;
}

/** Where a new window goes on the primary display's work area; anything else centres it. */
export type WindowLocation = "right_bottom" | "right_top" | "left_bottom" | "left_top" | "center" | (string & {});

export interface PopWndParam {
  wnd_id: WindowId;
  /** The address the window shows. */
  url: string;
  title?: string;
  location?: WindowLocation;
  width?: number;
  height?: number;
  /** A transparent undecorated window (the hover ball's kind) instead of a dialog window. */
  osr?: boolean;
  /** Stay above other windows. */
  is_top?: boolean;
  /** Show a taskbar button. */
  is_taskbar_ico?: boolean;
  /** Keep the window frame, so the user can resize it. */
  is_resizing?: boolean;
  /** Cover the whole screen. */
  is_fullscreen?: boolean;
}

export interface ShowPopWndParam extends WindowParam {
  /** Off-screen windows: shown above others when true, brought to the front once when false. */
  is_top?: boolean;
}

export interface DragWndParam extends WindowParam {
  /** Left, top, right and bottom edges of the drag band, relative to the window's top-left corner. */
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ToBrowserParam {
  wnd_id: WindowId;
  /** Reaches the other page's to_browser exactly as written. */
  content: string;
}

export interface RunProcessParam {
  /** The program to start. A program whose file name is the streaming client's is launched as the streaming client. */
  path: string;
  /** Its argument text (split like a shell would, never run by one). For the streaming client a "%d" becomes the link's port. */
  params?: string;
  /** Stop running copies first; without it a running copy means nothing is started. */
  is_restart?: boolean;
}

export interface RunGameParam {
  gid?: string;
  /** Non-empty: nothing is started and the reply is success. */
  xygt?: string;
  path?: string;
  params?: string;
  desc?: string;
}

export interface ProcessEntry {
  en_name: string;
  ch_name: string;
}

export interface SystemInfo {
  sys_ver: string;
  /** CPU use of the client in percent, -1 when unknown. */
  cpu: number;
  /** Resident memory of the client in bytes. */
  memory: number;
  mac: string;
  cli_version: string;
  family_ver: string;
}

export interface ComputerInfo {
  ip: string;
  mac: string;
  name: string;
}

/** A café's record; members the workstation lacks are "". */
export interface NetbarRecord {
  id: string;
  netbar_name: string;
  agid: string;
}

export type JfNetbarRecord = Omit<NetbarRecord, "agid">;

export interface NetbarInfo {
  ygx: NetbarRecord;
  yjf: JfNetbarRecord;
  morvel: NetbarRecord;
}

export interface CreateDeskShortcutParam {
  lnk_file_dir: string;
  lnk_file_name: string;
  /** The program whose icon the shortcut shows. */
  exc_file_path?: string;
  /** Passed to the client after the word "command". */
  exc_params?: string;
  ico_file?: string;
  lnk_desc?: string;
}

export interface DownloadFileParam {
  url?: string;
  sub_dir?: string;
  file_name?: string;
}

/** Any JSON value. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface WriteCacheDataParam {
  /** The cache entry's name. */
  type: string;
  value?: Json;
}

export interface KeyParam {
  key: string;
}

export interface KeyValue {
  key: string;
  val: string;
}

export interface IniParam {
  section: string;
  key: string;
}

export interface WriteIniParam extends IniParam {
  /** The value (note: `v` here, `val` in read_ini's answer). */
  v: string;
}

export interface FilePathParam {
  file_path: string;
}

export interface PingParam {
  /** Probes per address, only the last counts; 0 or absent means 1. */
  tryCnts?: number;
  /** Dotted IPv4 addresses. */
  ips: string[];
}

export interface VantorWindowParam {
  type: "show" | "hide" | "minisize";
}

export interface VantorDelay {
  /** Link delay in ms; -1 when the last delay report could not be read (the reply's code is then -1). */
  delay: number;
  /** Seconds without input on the streaming client. */
  no_op_time: number;
  /** Upload and download rates of the streaming client in bytes per second. */
  up: number;
  down: number;
}

export interface CmdOptParam {
  /** "vantor_get_log" pushes the streaming client's recent log (push "log_info") to "main"; anything else does nothing. */
  type: "vantor_get_log" | (string & {});
}

export interface ScreenSize {
  w: number;
  h: number;
}

// ---- the commands ----------------------------------------------------------

/** A command that ignores its parameter: call it without one. */
export type NoParam = undefined;

/**
 * Every native command by name: `param` is what invoke() takes, `reply` what
 * it resolves with. Commands without a reply object answer text.
 */
export interface Commands {
  /**
   * Opens a web window (or brings the window of that id forward, keeping its page).
   * New dialog windows start hidden: follow with show_pop_wnd.
   * Failure: msg "CMainFrame::handler_web_single_page…" (say, a width that is not a number).
   */
  pop_wnd: { param: PopWndParam; reply: Ok | Failure<""> };
  /**
   * Closes the dialog window of that id (hides an off-screen one). "index" quits the client
   * (no reply comes; so does closing "main"). Failure: msg "CMainFrame::handler_show_web_single_page…".
   */
  close_pop_wnd: { param: WindowParam; reply: Ok | Failure<""> };
  /** Shows the window of that id and brings it forward. Failure: msg "CMainFrame::handler_show_web_single_page…". */
  show_pop_wnd: { param: ShowPopWndParam; reply: Ok | Failure<""> };
  /** Hides the window of that id. Failure: msg "CMainFrame::handler_hide_single_page…". */
  hide_pop_wnd: { param: WindowParam; reply: Ok | Failure<""> };
  /** Minimises the window of that id. Failure: msg "CMainFrame::handler_show_minsized_single_page…". */
  show_minsized: { param: WindowParam; reply: Ok | Failure<""> };
  /** Maximises a dialog window over the whole screen. Failure: msg "CMainFrame::handler_show_maxsized_single_page…". */
  show_maxsized: { param: WindowParam; reply: Ok | Failure<""> };
  /** Puts a dialog window back where it was created; restores an off-screen one. Failure: msg "CMainFrame::handler_show_restore_single_page…". */
  show_restore: { param: WindowParam; reply: Ok | Failure<""> };
  /** Sets the band by which a dialog window is dragged. Failure: msg "CMainFrame::handler_drag_area…". */
  drag_wnd: { param: DragWndParam; reply: Ok | Failure<""> };
  /**
   * Hands `content` to the page function to_browser of the window `wnd_id` (use send()).
   * Success also when there is no such window. Failure: msg "CMainFrame::to_browser…".
   */
  to_browser: { param: ToBrowserParam; reply: Ok | Failure<""> };
  /**
   * Opens the address in the user's web browser. Success data '""'; '"fail"' (still code 0) when
   * only the fallback browser could be started. Failures: msg "open default browser fail",
   * "url addr too long" (over 4096 bytes), or the parameter was not JSON (data '""').
   */
  open_default_browser: { param: { url: string }; reply: Success<DataText> | Failure<DataText> };
  /**
   * Starts a program. Success also when it already runs and is_restart is false (nothing started).
   * Failure: msg "morvel::base_api_t::impl::run_process…" with data "fail" (could not start),
   * "morvel::base_api_t::run_process…" (parameter not JSON), or for the streaming client
   * "morvel::base_api_t::impl::run_vantor…" (data "fail") and "catch ..." as data on an unknown error.
   */
  run_process: { param: RunProcessParam; reply: Ok | Failure<"" | "fail" | "catch ..."> };
  /**
   * Starts a game through the café's game menu. Success: reply(0,"suc","suc"), or (0,"","") when
   * `xygt` is set. Failures: "morvel::base_api_t::impl::run_gamegid is empty" (data '"fail"'),
   * "…[pelmormenu64]run fail,…" (data "fail"), parameter not JSON (data '""').
   */
  run_game: { param: RunGameParam; reply: Success<"" | "suc"> | Failure<"fail" | DataText> };
  /** Puts a launcher on the desktop. Success is code 0 with msg and data '"fail"' all the same. Failure: msg "lnk file dir is empty!", "…create_desk_shortcut fail,code=…". */
  create_desk_shortcut: { param: CreateDeskShortcutParam; reply: Success<'"fail"'> | Failure<DataText> };
  /** Accepted and answered with success; nothing is downloaded. Failure only for a parameter that is not JSON. */
  download_file: { param: DownloadFileParam; reply: Success<'""'> | Failure<'""'> };
  /** Sets the desktop wallpaper (stretched). Success is code 0 with msg and data '"fail"'. Failure: msg "…create_desk_image fail,code=…". */
  create_desk_image: { param: { image_file: string }; reply: Success<'"fail"'> | Failure<'""'> };
  /** Names of the running programs, each once, system programs and the client left out. */
  query_process: { param: NoParam; reply: Success<{ proc_list: ProcessEntry[] }> };
  /** The system, the client's own load and version. Takes at least a second (CPU sample). */
  query_system_info: { param: NoParam; reply: Success<SystemInfo> };
  /** The café record of the "yjf" management software (no agid). */
  query_jf_netbar_info: { param: NoParam; reply: Success<JfNetbarRecord> };
  /** The café record of the "ygx" management software. */
  query_ygx_netbar_info: { param: NoParam; reply: Success<NetbarRecord> };
  /** Plain text; always the empty text. */
  query_index_url: { param: NoParam; reply: EmptyText };
  /** All three café records, filled or empty. */
  query_netbar_info: { param: NoParam; reply: Success<NetbarInfo> };
  /** Stops every process with exactly this file name (the parameter is the name as plain text). Answers the empty text. */
  kill_progress: { param: string; reply: EmptyText };
  /** The client's installation folder (ending in "/"). */
  app_path: { param: NoParam; reply: Success<{ path: string }> };
  /** Address, adapter number and name of the computer; members that cannot be read are "". */
  query_computer_info: { param: NoParam; reply: Success<ComputerInfo> };
  /** Every value stored under the key (the parameter, as plain text), in order; data is null for a key never written. */
  read_cache_data: { param: string; reply: Success<Json[] | null> };
  /** Appends a value under a name in the client's memory. Answers the empty text; a parameter that is not JSON changes nothing. */
  write_cache_data: { param: WriteCacheDataParam; reply: EmptyText };
  /** Forgets every value under the key (the parameter, as plain text). Answers the empty text. */
  clear_cache_data: { param: string; reply: EmptyText };
  /** Turns the dialog window of that id into a lock screen that keeps the focus. Failure: msg "CMainFrame::lock_screen…". */
  lock_screen: { param: WindowParam; reply: Ok | Failure<""> };
  /** Releases the lock screen and hides its window. Failure: msg "CMainFrame::unlock_screen…". */
  unlock_screen: { param: WindowParam; reply: Ok | Failure<""> };
  /** Powers the workstation off. Answers the empty text; the outcome is not reported. */
  pc_shutdown: { param: NoParam; reply: EmptyText };
  /** Restarts the workstation. Answers the empty text; the outcome is not reported. */
  pc_reboot: { param: NoParam; reply: EmptyText };
  /** Answers the empty text. */
  query_hwinfo: { param: NoParam; reply: EmptyText };
  /** "1" when a process of exactly this file name (the parameter, as plain text; case counts) runs, else "0". */
  is_process_exist: { param: string; reply: "1" | "0" };
  /** Success when the path exists (file, folder or other). Failure: data "not exist", or "parse json exception" with msg "parse json fail". */
  is_file_exist: { param: FilePathParam; reply: Ok | Failure<"not exist" | "parse json exception"> };
  /** Answers the empty text. */
  query_hero_location: { param: NoParam; reply: EmptyText };
  /** Stores the parameter text whole, replacing what was stored. Answers the empty text. */
  write_to_local: { param: string; reply: EmptyText };
  /** The text write_to_local stored, exactly; the empty text when there is none. */
  read_from_local: { param: NoParam; reply: string };
  /** Sets a key of the client's key/value store (kept across restarts). Failure: msg "write file fail". */
  write_file: { param: KeyParam & { val: string }; reply: Ok | Failure<string> };
  /** Reads a key of the key/value store; a missing key gives val "". Failure: msg "read file fail". */
  read_file: { param: KeyParam; reply: Success<KeyValue> | Failure<string> };
  /** Removes a key of the key/value store (a missing key is no error). Failure: msg "remove file fail". */
  remove_file: { param: KeyParam; reply: Ok | Failure<string> };
  /** The JSON parameters a program (file name as plain text) was last started with through run_process. Failure: none stored or not JSON. */
  query_process_params: { param: string; reply: Success<Json> | Failure<""> };
  /** Probes the addresses; answers the empty text at once. The times come later as the push "ping" to the window "main". */
  ping: { param: PingParam; reply: EmptyText };
  /** As ping; the result comes as the push "s_ping". */
  s_ping: { param: PingParam; reply: EmptyText };
  /** A value of the client's config.ini (at most 255 characters; "" when missing). Failure: msg "parse json fail". */
  read_ini: { param: IniParam; reply: Success<KeyValue> | Failure<"parse json exception"> };
  /** Writes a value into the client's config.ini. Failure: "write ini fail", or msg "parse json fail". */
  write_ini: { param: WriteIniParam; reply: Ok | Failure<"write ini fail" | "parse json exception"> };
  /** Shows, hides or minimises the streaming client's window. Failure (after about 1.5 s): msg "CMainFrame::vantor_windownot find vantor window". */
  vantor_window: { param: VantorWindowParam; reply: Ok | Failure<""> };
  /** The streaming link's delay, idle time and traffic rates. */
  vantor_delay: { param: NoParam; reply: Success<VantorDelay> | Failure<VantorDelay> };
  /** Resets the delay and idle time to 0. */
  vantor_reset_conn: { param: NoParam; reply: Ok };
  /** Sends the parameter, unchanged, as a video configuration to the streaming client; success also when none is connected. */
  vantor_cfg_video: { param: string | { [key: string]: Json }; reply: Ok };
  /** The streaming client's idle time in seconds (data). */
  vantor_connect_status: { param: NoParam; reply: Success<number> };
  /** The same as vantor_connect_status. */
  vantor_nooptime: { param: NoParam; reply: Success<number> };
  /** Streaming-client requests; "vantor_get_log" pushes its recent log to "main". Failure: msg "parse json fail". */
  cmd_opt: { param: CmdOptParam; reply: Ok | Failure<"parse json exception"> };
  /** The desktop work area's size in pixels (without panels). */
  get_sys_resolution_ratio: { param: NoParam; reply: Success<ScreenSize> };
  /** Writes the parameter text as one line of the client's web log. */
  write_log: { param: string; reply: Ok };
}

export type CommandName = keyof Commands;
export type ParamOf<K extends CommandName> = Commands[K]["param"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];

export interface InvokeOptions {
  /** Milliseconds to wait for the reply (default 15000); 0 waits without limit. */
  timeout?: number;
}

/** Arguments after the command name: a command that ignores its parameter needs none. */
export type InvokeArgs<K extends CommandName> = ParamOf<K> extends undefined
  ? [param?: undefined, options?: InvokeOptions]
  : [param: ParamOf<K>, options?: InvokeOptions];

/** Why a call got no reply. */
export declare class OrbinError extends Error {
  /**
   * "no_binding": the page cannot reach the client (not opened in it, or its origin is not
   * trusted: see [web] trusted_origins); "timeout": no reply in time (unknown commands never answer).
   */
  readonly code: "no_binding" | "timeout";
  readonly command: string;
}

/**
 * Runs a command; resolves with its reply (the standard reply parsed, text replies as text).
 * Rejects with OrbinError. Many calls may be in flight; each resolves with its own reply.
 */
export declare function invoke<K extends CommandName>(command: K, ...args: InvokeArgs<K>): Promise<ReplyOf<K>>;

/** Runs a command; resolves with the reply text exactly as the client sent it. */
export declare function invokeText<K extends CommandName>(command: K, ...args: InvokeArgs<K>): Promise<string>;

/** True when the page may call commands (open in the client, from a trusted origin). */
export declare function available(): boolean;

/** A reply text as invoke() hands it over: the standard reply parsed, anything else as text. */
export declare function parseReply(text: string): Reply | string;

/** True for the standard reply object. */
export declare function isReply(value: unknown): value is Reply;

/**
 * Sends a message to the page of another window (or this one): it reaches that page's push
 * handlers. An object goes as its JSON text and is delivered under its `type`; a text goes as it is.
 */
export declare function send(windowId: WindowId, message: PageMessage | string, options?: InvokeOptions): Promise<ReplyOf<"to_browser">>;

// ---- pushes ----------------------------------------------------------------

/** A push from the client: the standard reply with its type in data.type. */
export interface Push<T extends string, I> extends Success<{ type: T; ips: I }> {}

export interface VantorStatus {
  status: number;
  retry: number;
  msg: string;
}

export interface VantorLogEntry {
  time: string;
  level: string;
  info: string;
}

export interface ProbeResult {
  ip: string;
  /** Round trip in ms; 4294967295 when the address did not answer. */
  take_up_time: number;
}

/** A fact about the workstation, sent to "main" through AppCallback each time its page loads. */
export interface WorkstationFact {
  type: "localstorage";
  key: "mac" | "ip" | "http_port" | (string & {});
  value: string;
}

/** Pushes by the type on() takes. */
export interface Pushes {
  /** To "hoverball": the ball's visibility changed. */
  ballshow: Push<"ballshow", { show_flg: boolean }>;
  /** To "main": a status report of the streaming client. */
  vantor_connect_status: Push<"vantor_connect_status", VantorStatus>;
  /** To "hoverball": the streaming client connected or went away. */
  vantor_tcp_conn: Push<"vantor_tcp_conn", { connect: boolean }>;
  /** To "main": the streaming client's recent log (after cmd_opt "vantor_get_log", or when it drops the link). */
  log_info: Push<"log_info", VantorLogEntry[]>;
  /** To "main": the result of the command ping (ips is null when no address was given). */
  ping: Push<"ping", ProbeResult[] | null>;
  /** To "main": the result of the command s_ping. */
  s_ping: Push<"s_ping", ProbeResult[] | null>;
  /** To "main" (AppCallback): mac, ip and http_port. */
  localstorage: WorkstationFact;
}

export type PushType = keyof Pushes;

/** A message between pages: any JSON object with a `type`. */
export interface PageMessage {
  type: string;
  [key: string]: unknown;
}

/**
 * Calls the handler for every push of that type, with the parsed push and its text.
 * "*" receives every push, also those without a type: parsed when JSON, else the text.
 * A page's own to_browser function keeps receiving pushes too. Returns a remover.
 */
export declare function on<T extends PushType>(type: T, handler: (push: Pushes[T], text: string) => void): () => void;
export declare function on(type: "*", handler: (push: unknown, text: string) => void): () => void;
export declare function on(type: string, handler: (push: PageMessage, text: string) => void): () => void;

/** Removes a handler; without one, every handler of the type. */
export declare function off(type: string, handler?: (push: any, text: string) => void): void;

/** The type a push is delivered under ("" when none). */
export declare function pushType(push: unknown): string;

// ---- window interface commands (UIInt) -------------------------------------

/** Commands for the window that shows the page; nothing is answered. */
export interface UiCommands {
  show: undefined;
  hide: undefined;
  /** Moves and sizes the window, in screen pixels. */
  set_rect: { x: number; y: number; w: number; h: number };
  /** The drag zone of an off-screen window, in window pixels (spelled so). */
  set_drage_zone: { x: number; y: number; w: number; h: number };
  /** Opens a new off-screen window showing `url` under the window id `name`. */
  browser_create: { x: number; y: number; w: number; h: number; url: string; name: string };
  /** Closes this page's window. */
  browser_close: undefined;
}

/** Runs a window interface command; false when the page has no binding. */
export declare function ui<K extends keyof UiCommands>(
  op: K,
  ...param: UiCommands[K] extends undefined ? [] : [param: UiCommands[K]]
): boolean;
