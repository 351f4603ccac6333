// Engine diagnostics and the guard that keeps exceptions inside the engine.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace varnik {

// Writes one diagnostic line to standard error, prefixed with "core: ".
// Callers never pass secrets (tokens, keys) in the text.
void log_line(std::string_view text);

// Runs `fn` and logs any exception it throws instead of letting it unwind
// further. Used at every boundary where engine code is entered from outside:
// libuv callbacks on the loop thread and the exported C functions. `where`
// names the boundary in the log line ("loop message", "TunnelOption").
template <class F>
void guard(std::string_view where, F&& fn) noexcept
{
  try {
    fn();
  } catch (const std::exception& e) {
    log_line(std::string(where).append(" failed: ").append(e.what()));
  } catch (...) {
    log_line(std::string(where).append(" failed: unknown exception"));
  }
}

}  // namespace varnik
