/*
 * Reads the [log] level key from the client config as a flag; a missing key counts as "0".
 */
#include "common/config/ini.h"
#include "common/log/per_day_file.h"
#include "common/sys/text.h"

namespace logger {

bool verbose_from_config() {
  return morvel::text_to_flag(morvel::ini_read_value(morvel::client_config_ini, "log", "level", "0"));
}

}  // namespace logger
