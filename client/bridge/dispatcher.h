// Runs page commands on the command thread and hands each reply to the
// browser host.
#pragma once

#include <functional>
#include <string>

#include "client/bridge/command_thread.h"
#include "client/bridge/func_map.h"
#include "client/bridge/page_call.h"
#include "common/log/logger.h"

namespace morvel::cef {

// Hands the reply to the call's callback (js_call_back_func) in the call's
// frame, as make_call_script(callback, reply) would; a frame that no longer
// exists drops it.
using reply_sink_t = std::function<void(const page_call_t& call, const std::string& reply)>;

class dispatcher_t {
 public:
  // The log is the application's log, where every command's entry line goes.
  // With in_place, dispatch() is only ever called on one thread (the main
  // loop's), and a command that answers at once runs right there when the
  // command thread is idle: every call before it has then been answered, so
  // the replies keep the order of the calls, and it saves two thread hops.
  dispatcher_t(func_map_t& funcs, command_thread_t& thread, logger::log_func_t log, reply_sink_t sink,
               bool in_place = false);

  // Posts the call to the command thread (or runs it in place, see above)
  // and returns. An unknown or empty command name is dropped without a
  // trace; with an empty callback name the handler runs and its reply is
  // dropped; a handler that throws is logged and the page gets no reply.
  void dispatch(page_call_t call);

  // The posted task itself; runs on the calling thread.
  void run(const page_call_t& call);

 private:
  func_map_t& funcs_;
  command_thread_t& thread_;
  logger::log_func_t log_;
  reply_sink_t sink_;
  bool in_place_;

  void run_found(const page_call_t& call, const js_func_t& func);
};

}  // namespace morvel::cef
