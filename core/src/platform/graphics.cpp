/*
 * Scans a device folder entry by entry and stops at the first render node it can use.
 */
#include "platform/graphics.hpp"

#include <unistd.h>

namespace platform {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // A missing folder sets error, so the loop body never runs.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

} // namespace platform
