// Raises the process's limit of open files for a case that holds many
// sockets at once (root may raise the hard limit too).
#pragma once

#include <sys/resource.h>

namespace test_files {

// Whether at least `need` files may be open now.
inline bool allow_open_files(rlim_t need)
{
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0)
    return false;
  if (files.rlim_cur >= need)
    return true;
  files.rlim_cur = need;
  if (files.rlim_max < need)
    files.rlim_max = need;
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

}  // namespace test_files
