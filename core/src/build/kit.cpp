/*
 * Finds the folder that holds a kit and turns its kit.json into a checked Kit. The search
 * functions test only that a kit.json exists (and, on the way up, who can write to its folders),
 * so a folder they return can still be refused by load_kit. load_kit reads the text and passes it
 * to read_kit, which parses it, collects the fields, then compares format, platform and paths in
 * that order. The first failure ends the work, and its text becomes the reason in the error.
 */
#include "build/kit.hpp"

#include "util/strict_json.hpp"
#include "platform/constants.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"

#include <fmt/format.h>

namespace builder {

namespace fs = std::filesystem;

namespace {

// The kit's own paths, each with the folder it must stay inside.
std::optional<std::string> escaping_path(const Kit& kit) {
    // Gives the message for a bad value and nothing for a good one, so each call below can return
    // at the first bad path.
    auto check = [](const std::string& value, const std::string& key, const char* folder) -> std::optional<std::string> {
        if (stays_inside(value)) return std::nullopt;
        return fmt::format("`{}` must be a path inside the {} folder: {}", key, folder, value);
    };
    if (auto bad = check(kit.codegen.generator, "codegen.generator", "kit")) return bad;
    if (auto bad = check(kit.codegen.manifests, "codegen.manifests", "kit")) return bad;
    // The index goes into the key, so a bad second host object is reported as
    // `link.host_objects[1]`.
    for (std::size_t i = 0; i < kit.link.host_objects.size(); ++i)
        if (auto bad = check(kit.link.host_objects[i], fmt::format("link.host_objects[{}]", i), "kit")) return bad;
    for (std::size_t i = 0; i < kit.stage.size(); ++i) {
        if (auto bad = check(kit.stage[i].from, fmt::format("stage[{}].from", i), "kit")) return bad;
        // `to` is a destination, so its message names the runtime folder while `from` is held to
        // the kit.
        if (auto bad = check(kit.stage[i].to, fmt::format("stage[{}].to", i), "runtime")) return bad;
    }
    return std::nullopt;
}

} // namespace

bool stays_inside(const fs::path& relative) {
    if (relative.has_root_path()) return false;
    // Whole components are compared: "a..b" passes, while "a/../b" fails although it would end up
    // inside. An empty path has no components and passes.
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    // The folder must be used up before the first difference. "/a/b" against "/a/bc" stops at "b",
    // so a shared text prefix is not enough; "/a/b/" against "/a/b/c" stops at the folder's empty
    // last component, which still counts as inside.
    auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A trailing separator of the folder shows up as one empty last component.
    return in_folder == folder.end() || (std::next(in_folder) == folder.end() && in_folder->empty());
}

std::optional<fs::path> accept_kit_folder(const fs::path& folder) {
    std::error_code ec;
    // The error_code form makes a missing or unreadable folder a plain "no" instead of an
    // exception.
    if (fs::is_regular_file(folder / "kit.json", ec) && !ec) return folder;
    return std::nullopt;
}

std::optional<fs::path> search_kit_upwards(const fs::path& start) {
    const fs::path below = fs::path("runtime/out/kit") / platform::KIT_PLATFORM / "kit";
    for (auto folder = start;; folder = folder.parent_path()) {
        // A kit's generator is run: one planted in a folder other users can write to is never taken.
        if (auto kit = accept_kit_folder(folder / below); kit && runtime::in_private_folders(*kit / "kit.json"))
            return kit;
        // The root is its own parent and a relative path shrinks to an empty one; without this
        // test the loop would not end. It comes after the look-up, so the last folder is tried
        // too.
        if (folder.empty() || folder == folder.parent_path()) return std::nullopt;
    }
}

std::optional<fs::path> find_kit(const std::optional<fs::path>& resource_folder) {
    // Each way out of this block returns, so a wrong ORVAN_KIT gives no kit instead of falling
    // back to another one.
    if (auto named = platform::get_env("ORVAN_KIT")) {
        std::error_code ec;
        fs::path folder = named->empty() ? fs::current_path(ec) : fs::absolute(*named, ec);
        if (ec) return std::nullopt;
        return accept_kit_folder(folder);
    }
    if (resource_folder) {
        if (auto kit = accept_kit_folder(*resource_folder / "kit")) return kit;
    }
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return search_kit_upwards(exe->parent_path());
}

std::expected<Kit, std::string> read_kit(std::string_view text) {
    auto doc = util::parse_strict_json(text);
    if (!doc) return std::unexpected(doc.error());

    std::string failure;
    // The readers share one failure string and no read is checked by itself, so the fields mean
    // something only after the test of `failure` below. The order of the reads matters for which
    // problem is reported.
    util::ObjectReader root(*doc, "", &failure);
    Kit kit;
    kit.format = root.u32("format");
    kit.platform = root.text("platform");
    kit.revision = root.text("revision");
    auto keys = root.object("keys");
    kit.keys.build = keys.text("build");
    kit.keys.link = keys.text("link");
    auto codegen = root.object("codegen");
    kit.codegen.generator = codegen.text("generator");
    kit.codegen.manifests = codegen.text("manifests");
    auto compile = root.object("compile");
    kit.compile.precompile = compile.texts("precompile");
    kit.compile.command = compile.texts("command");
    auto link = root.object("link");
    kit.link.command = link.texts("command");
    kit.link.host_objects = link.texts("host_objects");
    for (const auto& pointer : root.array_elements("stage")) {
        util::ObjectReader item(*doc, pointer, &failure);
        KitStage stage;
        stage.kind = item.text("kind");
        stage.from = item.text("from");
        stage.to = item.text("to");
        kit.stage.push_back(std::move(stage));
    }
    if (!failure.empty()) return std::unexpected(failure);

    // Format comes before platform: a kit of format 2 for another platform is refused for its
    // format.
    if (kit.format != KIT_FORMAT) return std::unexpected(fmt::format("kit format {} (this launcher reads {})", kit.format, KIT_FORMAT));
    if (kit.platform != platform::KIT_PLATFORM)
        return std::unexpected(fmt::format("a kit for {} on {}", kit.platform, platform::KIT_PLATFORM));
    if (auto bad = escaping_path(kit)) return std::unexpected(*bad);
    return kit;
}

std::expected<Kit, BuildError> load_kit(const fs::path& kit_folder) {
    auto text = platform::read_small_file(kit_folder / "kit.json");
    // Text that the lossy conversion changes was not valid UTF-8, so it counts as no kit and never
    // reaches the parser.
    if (!text || platform::lossy_utf8(*text) != *text) return std::unexpected(BuildError::of(BuildError::Kind::NoKit));
    auto kit = read_kit(*text);
    if (!kit) return std::unexpected(wrong_kit(kit.error()));
    return std::move(*kit);
}

} // namespace builder
