// The two operator commands of orbin_cli, answered before anything else of
// the client starts.
#pragma once

namespace morvel::status {

// `--status`: the report on standard output; exit status 0.
int print_status();

// `--collect <file>`: the archive at file; 0, or 1 with the reason on
// standard error.
int collect_to(const char* file);

}  // namespace morvel::status
