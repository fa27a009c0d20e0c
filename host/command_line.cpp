/*
 * Turns the host's arguments into a CommandLine: mode (register, unregister, help or the default,
 * serving), da10_only and an optional dump delay. Registration switches match case-insensitively
 * and must come first; "-Embedding", which activation adds, is ignored. The dump delay is accepted
 * as "--dump-after N" or "--dump-after=N", given in seconds and stored as milliseconds. Any error
 * returns nullopt and, when error is non-null, a message in it.
 */
#include "host/command_line.h"

#include <strings.h>

#include <charconv>
#include <cmath>

namespace host {

// Printed by main after a parse error or for --help.
const char kUsage[] =
    "Usage: ostrel-host [-REGSERVER | -UNREGSERVER] [--da10-only] [--dump-after SECONDS]\n"
    "Serves the server library libOstrel.so of its own folder (the server folder, where\n"
    "Ostrel.INI lives) to OPC DA clients on this machine until SIGTERM or SIGINT.\n"
    "\n"
    "  -REGSERVER            register the server for its class id and ProgIDs, then end\n"
    "  -UNREGSERVER          remove that registration, then end\n"
    "  --da10-only           offer no connection points (OPC DA 1.0 clients' road only)\n"
    "  --dump-after SECONDS  serve that long, then print every item with its value,\n"
    "                        quality, time stamp and properties, and stop\n"
    "  --help                this text\n";

namespace {

// Case-insensitive, so "-regserver" matches "-REGSERVER".
bool Is(const std::string& arg, const char* name) { return strcasecmp(arg.c_str(), name) == 0; }

// A number of seconds, fractions allowed ("." as decimal point), at most a year.
std::optional<std::chrono::milliseconds> Seconds(const std::string& text) {
  // Only digits and dots pass, so signs, exponents, spaces and commas are refused before parsing.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  double s = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);  // not the locale's separator
  // The upper bound is 366 × 86400 = 31,622,400 s; a second dot leaves end short and is refused.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(s) || s < 0 || s > 366.0 * 86400)
    return std::nullopt;
  // Rounded to whole milliseconds: "1.5" gives 1500, and "0.0004" gives 0.
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(s * 1000)));
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string* error) {
  CommandLine line;
  auto fail = [&](std::string text) -> std::optional<CommandLine> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (Is(a, "-REGSERVER") || Is(a, "-UNREGSERVER")) {
      if (i != 0) return fail(a + " must be the first argument");
      line.mode = Is(a, "-REGSERVER") ? CommandLine::Mode::kRegister : CommandLine::Mode::kUnregister;
    } else if (Is(a, "-Embedding") || Is(a, "/Embedding")) {
      // Added by activation when a client starts the server; it changes nothing here.
    } else if (a == "--da10-only") {
      line.da10_only = true;
    } else if (a == "--dump-after" || a.rfind("--dump-after=", 0) == 0) {
      std::string value;
      if (a == "--dump-after") {
        // A trailing "--dump-after" with no value fails rather than reading past the end of the
        // arguments.
        if (i + 1 == args.size()) return fail("--dump-after needs a number of seconds");
        value = args[++i];
      } else {
        // sizeof counts the terminating NUL, hence the -1; "--dump-after=2.5" yields "2.5".
        value = a.substr(sizeof("--dump-after=") - 1);
      }
      line.dump_after = Seconds(value);
      if (!line.dump_after) return fail("--dump-after: \"" + value + "\" is no number of seconds");
    } else if (a == "--help" || a == "-h") {
      // Later arguments are still checked, so an unknown one after --help still fails.
      line.mode = CommandLine::Mode::kHelp;
    } else {
      return fail("unknown argument \"" + a + "\"");
    }
  }
  // Checked after the loop, so the options are refused in whatever order they came.
  if (line.mode == CommandLine::Mode::kRegister || line.mode == CommandLine::Mode::kUnregister) {
    if (line.da10_only || line.dump_after) return fail("registration takes no further options");
  }
  return line;
}

}  // namespace host
