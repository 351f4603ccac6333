// The picture a username account gets instead of a message: the code's
// digits drawn in a built-in 5 x 7 digit font, as a greyscale PNG.
#pragma once

#include <string>

namespace backend {

// The PNG file of `digits` (characters other than 0-9 are left blank).
std::string codePicturePng(const std::string& digits);

// Standard base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace backend
