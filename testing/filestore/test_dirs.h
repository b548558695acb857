// Test folders: a fresh empty folder per name below one temporary folder of the test process,
// removed when the test program ends.
#pragma once

#include <string>

namespace testimg {

std::string fresh_dir(const std::string& name);

}  // namespace testimg
