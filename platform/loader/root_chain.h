#pragma once

#include <optional>
#include <string>

namespace loader {

// Whether root may run or load the file at `path`: the path is absolute,
// every folder from / down to the file and the file itself belong to root,
// none of them can be written by its group or by others, and none is a
// symbolic link. A root-owned folder that others may write only with the
// sticky bit set (/tmp) passes: it keeps root's entries from being renamed
// or removed by anyone else. Returns why the path fails, or nothing.
//
// Once a chain passes, only root can change what it leads to, so a check
// made just before exec or dlopen holds for the call.
std::optional<std::string> checkRootChain(const std::string& path);

}  // namespace loader
