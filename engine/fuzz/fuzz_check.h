// The fuzz targets' check of what must hold whatever the bytes: a break
// ends the run as a crash, which libFuzzer reports with its input.
#pragma once

#include <cstdlib>

inline void require(bool holds)
{
  if (!holds)
    std::abort();
}
