// What the machine offers for drawing the web view.
#pragma once

#include <filesystem>

namespace platform {

/// True when `dri` (normally /dev/dri) holds a GPU render node (renderD*) this process may open for reading
/// and writing. Without one, any OpenGL the web view gets is a software rasteriser running on the processor.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

} // namespace platform
