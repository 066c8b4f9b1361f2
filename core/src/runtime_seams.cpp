#include "runtime_seams.hpp"

namespace runtime_seams {

} // namespace runtime_seams
