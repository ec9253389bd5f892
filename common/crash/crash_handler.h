// The process-wide crash handler: on a fatal signal in any thread it writes a
// crash report (0600, its folder 0700) into Dump/ beside the executable, or
// into the folder the program names, and lets the signal's default action end
// the process. No dialog, no log line.
#pragma once

#include <ctime>
#include <string>

namespace morvel {

// Installs the handlers of the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) on an alternate stack. Reads the
// executable's folder, name and version once, here, so the handler itself
// only has to format and write. Call it first thing in main.
void install_crash_handler();
// The same with reports in dump_folder (ending in '/'); empty: no reports.
void install_crash_handler(const std::string& dump_folder);

// Threads do not inherit the alternate signal stack; a long-lived thread that
// wants a report even when it overflows its own stack calls this once.
void install_crash_stack_for_this_thread();

// The folder install_crash_handler chose for this process's reports, without
// a trailing '/'; empty before it ran or when it has none.
std::string installed_crash_dump_folder();

// "<folder of exe>Dump/" (exe's folder ends in '/').
std::string crash_dump_folder(const std::string& exe_path);

// The executable's file name without its extension; "Crash" when the path
// has no folder part.
std::string crash_dump_program_name(const std::string& exe_path);

// Everything of the report's file name before the time:
// "<folder>Dump/<name>[<version>]-"; an empty version reads "0.0.0.0".
std::string crash_dump_prefix(const std::string& exe_path, const std::string& version);

// The same in a folder of the caller's choice (ending in '/').
std::string crash_dump_prefix_in(const std::string& folder, const std::string& exe_path, const std::string& version);

// The whole file name for a local time: prefix + "YYYYMMDDhhmmss.dmp".
std::string crash_dump_path(const std::string& exe_path, const std::string& version, const std::tm& local);

}  // namespace morvel
