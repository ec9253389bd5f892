// The page commands ping and s_ping: which addresses to probe how often, the
// probes run in parallel on the facade's pool, and the result that is pushed
// to the main window.
#pragma once

#include <json/json.h>

#include <set>
#include <string>

#include "client/netdiag/ping.h"
#include "common/log/logger.h"
#include "common/task/thread_pool.h"

namespace morvel {

// tryCnts as probes per address: absent, null, false or 0 is 1, true is 1, a
// fraction is truncated; a negative number, a text, an array or an object
// (anything not readable as an unsigned number) is 2.
unsigned read_try_count(const Json::Value& param);

// ips as a set of texts in ascending bytewise order. A null element reads as
// "", a boolean as "true"/"false", a number as its decimal text; arrays and
// objects among the elements are skipped. An ips that is not an array is no
// address.
std::set<std::string> read_addresses(const Json::Value& param);

// Probes every address on the pool and answers the reply text; logs
// "本次ping结果：%s" at debug to log. A parameter that is not JSON gives the
// failure reply {"code":-1,"data":"","msg":""}.
std::string run_ping(const std::string& command, const std::string& param, task::ThreadPool& pool,
                     const logger::log_func_t& log, const netdiag::probe_options_t& options = {});

// {"wnd_id":"main","content":<reply>} for push_to_browser.
std::string ping_push(const std::string& reply);

}  // namespace morvel
