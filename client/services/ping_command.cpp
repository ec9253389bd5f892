/*
 * Turns a page's ping parameter into probes and a reply. read_try_count and read_addresses take
 * tryCnts and ips from the parsed JSON. run_ping then commits one netdiag probe per distinct
 * address to the thread pool. It waits on the futures in address order and gathers each address
 * with its time into the reply's data. ping_push wraps a finished reply text for the main window.
 */
#include "client/services/ping_command.h"

#include <exception>
#include <future>
#include <limits>
#include <vector>

#include "client/services/reply.h"

namespace morvel {

unsigned read_try_count(const Json::Value& param) {
  const Json::Value& value = param.isObject() ? param["tryCnts"] : Json::Value::nullSingleton();
  unsigned count = 0;
  switch (value.type()) {
    case Json::nullValue:
      count = 0;
      break;
    case Json::booleanValue:
      count = value.asBool() ? 1 : 0;
      break;
    case Json::intValue:
      // A value outside the unsigned range counts as unreadable and gives 2 probes rather than
      // wrapping; for example, 4294967296 gives 2.
      if (value.asInt64() < 0 || value.asInt64() > std::numeric_limits<unsigned>::max()) return 2;
      count = static_cast<unsigned>(value.asInt64());
      break;
    case Json::uintValue:
      if (value.asUInt64() > std::numeric_limits<unsigned>::max()) return 2;
      count = static_cast<unsigned>(value.asUInt64());
      break;
    case Json::realValue: {
      const double d = value.asDouble();
      // The negated comparison also sends NaN to 2. The cast truncates, so 3.9 gives 3 and 0.5
      // gives 0, which the final line turns into 1.
      if (!(d >= 0.0) || d >= 4294967296.0) return 2;
      count = static_cast<unsigned>(d);
      break;
    }
    default:
      return 2;
  }
  return count == 0 ? 1 : count;
}

std::set<std::string> read_addresses(const Json::Value& param) {
  std::set<std::string> addresses;
  if (!param.isObject()) return addresses;
  const Json::Value& ips = param["ips"];
  if (!ips.isArray()) return addresses;
  for (const Json::Value& item : ips) {
    switch (item.type()) {
      case Json::nullValue:
        addresses.insert("");
        break;
      case Json::booleanValue:
        addresses.insert(item.asBool() ? "true" : "false");
        break;
      case Json::stringValue:
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
        addresses.insert(item.asString());
        break;
      default:
        break;
    }
  }
  return addresses;
}

std::string run_ping(const std::string& command, const std::string& param, task::ThreadPool& pool,
                     const logger::log_func_t& log, const netdiag::probe_options_t& options) {
  // Starts as the failure reply, so a parameter that does not parse still answers and is still
  // logged.
  std::string result = reply(-1, "", "");
  Json::Value root;
  if (parse_json(param, root)) {
    try {
      const unsigned tries = read_try_count(root);
      std::vector<std::future<netdiag::ping_result_t>> probes;
      for (const std::string& address : read_addresses(root)) {
        probes.push_back(pool.commit([address, tries, log, options] {
          return netdiag::ping_address(address, tries, log, options);
        }));
      }
      // Starts as null rather than an array, so an empty address set replies with "ips":null;
      // jsoncpp's append turns it into an array on the first entry.
      Json::Value ips(Json::nullValue);
      for (auto& probe : probes) {
        Json::Value entry(Json::objectValue);
        // get blocks until that probe ends. Because the futures are drained in set order, the
        // entries come out sorted whichever probe finishes first.
        netdiag::ping_result_t one = probe.get();
        entry["ip"] = one.address;
        entry["take_up_time"] = static_cast<Json::UInt>(static_cast<std::uint32_t>(one.take_up_time));
        ips.append(entry);
      }
      Json::Value data(Json::objectValue);
      data["ips"] = ips;
      data["type"] = command;
      result = reply(0, "", data);
    } catch (const std::exception&) {
      // The pool is stopping (the client is shutting down): no result.
      result = reply(-1, "", "");
    }
  }
  log(logger::level_t::debug, logger::format("本次ping结果：%s", result));
  return result;
}

std::string ping_push(const std::string& reply_text) {
  Json::Value push(Json::objectValue);
  push["wnd_id"] = "main";
  push["content"] = reply_text;
  return write_compact(push);
}

}  // namespace morvel
