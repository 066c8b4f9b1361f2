// Stand-ins for functions that other modules provide once they land. Each one says what replaces it; the
// runtime, launch and saves code calls only these, so wiring the real function is a change of one call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace runtime_seams {

} // namespace runtime_seams
