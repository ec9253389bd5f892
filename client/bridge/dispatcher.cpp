/*
 * Routes each page call to its handler, looked up either on the command thread or, in place, on
 * the calling thread; run_found then writes the entry line, runs the handler and passes any reply
 * to the sink.
 */
#include "client/bridge/dispatcher.h"

#include <exception>

#include "client/bridge/entry_log.h"

namespace morvel::cef {

dispatcher_t::dispatcher_t(func_map_t& funcs, command_thread_t& thread, logger::log_func_t log,
                           reply_sink_t sink, bool in_place)
    : funcs_(funcs), thread_(thread), log_(std::move(log)), sink_(std::move(sink)), in_place_(in_place) {}

void dispatcher_t::dispatch(page_call_t call) {
  if (!in_place_) {
    // The name is looked up later, on the command thread, inside run().
    thread_.post([this, call = std::move(call)] { run(call); });
    return;
  }
  js_func_t func;
  call_kind_t kind = call_kind_t::may_block;
  // An unknown or empty name is dropped here, before anything is queued.
  if (call.cpp_func_name.empty() || !funcs_.find_func(call.cpp_func_name, func, &kind)) return;
  if (kind == call_kind_t::answers_at_once && thread_.idle()) {
    run_found(call, func);
    return;
  }
  // Found once: the command thread runs what was looked up here.
  thread_.post([this, call = std::move(call), func = std::move(func)] { run_found(call, func); });
}

void dispatcher_t::run(const page_call_t& call) {
  js_func_t func;
  if (call.cpp_func_name.empty() || !funcs_.find_func(call.cpp_func_name, func)) return;
  run_found(call, func);
}

void dispatcher_t::run_found(const page_call_t& call, const js_func_t& func) {

  // The entry line is logged before the handler runs, so a throwing handler leaves both it and the
  // error line.
  const entry_log_t entry = entry_log_line(call.cpp_func_name, call.param_from_js);
  log_(entry.level, entry.message);

  std::string reply;
  try {
    reply = func(call.param_from_js);
  } catch (const std::exception& e) {
    log_(logger::level_t::error,
         logger::format("command %s failed: %s", call.cpp_func_name, e.what()));
    return;
  } catch (...) {
    log_(logger::level_t::error, logger::format("command %s failed: unknown error", call.cpp_func_name));
    return;
  }

  // A null sink is allowed: the handler still runs and the reply is dropped.
  if (call.js_call_back_func.empty() || !sink_) return;
  sink_(call, reply);
}

}  // namespace morvel::cef
