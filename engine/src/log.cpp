#include "log.h"

#include <cstdio>
#include <string>

namespace varnik {

void log_line(std::string_view text)
{
  // One fprintf call per line, so that lines of different threads do not mix.
  std::fprintf(stderr, "core: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace varnik
