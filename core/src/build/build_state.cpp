/*
 * Decides whether an installed runtime is current, needs a relink or needs a full build.
 * kit_runtime_status loads the kit, the game's state.json and the compiler, then passes plain
 * values to decide_kit_status, which refines the answer of rebuild_decision. Those two touch no
 * files, so their rules can be tested with literal values. A state that cannot be read is treated
 * like one that was never written, which leads to a full build.
 */
#include "build/build_state.hpp"

#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/files.hpp"
#include "build/toolchain.hpp"

namespace builder {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool read_text(const Json& object, const char* key, std::string& out) {
    // A value of another type counts the same as a missing key, and out keeps its old content in
    // both cases.
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

} // namespace

std::optional<BuildState> read_build_state(std::string_view text) {
    auto doc = util::parse_strict_json(text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    const Json& root = doc->value;
    BuildState state;
    if (!read_text(root, "kitRevision", state.kit_revision) || !read_text(root, "xexSha256", state.xex_sha256) ||
        !read_text(root, "compiler", state.compiler))
        return std::nullopt;
    // Absent and null both leave state.keys empty, but an object with only one of the two keys
    // makes the whole record invalid.
    if (const Json* keys = member(root, "keys"); keys && !keys->is_null()) {
        KitKeys k;
        if (!keys->is_object() || !read_text(*keys, "build", k.build) || !read_text(*keys, "link", k.link))
            return std::nullopt;
        state.keys = std::move(k);
    }
    if (const Json* objects = member(root, "objects")) {
        // Unlike keys, an explicit null is rejected here; only leaving objects out means an empty
        // list.
        if (!objects->is_array()) return std::nullopt;
        for (const auto& o : *objects) {
            if (!o.is_string()) return std::nullopt;
            state.objects.push_back(o.get<std::string>());
        }
    }
    return state;
}

std::optional<BuildState> load_build_state(const fs::path& build) {
    auto text = platform::read_small_file(build / "state.json");
    if (!text) return std::nullopt;
    return read_build_state(*text);
}

std::string serialize_build_state(const BuildState& state) {
    Json json;
    json["kitRevision"] = state.kit_revision;
    // ordered_json keeps insertion order, so both branches must assign keys at this point to hold
    // its place in the file.
    if (state.keys) json["keys"] = {{"build", state.keys->build}, {"link", state.keys->link}};
    else json["keys"] = nullptr;
    json["xexSha256"] = state.xex_sha256;
    json["compiler"] = state.compiler;
    json["objects"] = state.objects;
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool kept_objects_exist(const fs::path& build, const BuildState& state) {
    // all_of is true for an empty range, so without this check a state listing no objects would
    // pass as complete.
    if (state.objects.empty()) return false;
    return std::all_of(state.objects.begin(), state.objects.end(), [&](const std::string& object) {
        std::error_code ec;
        return fs::is_regular_file(build / object, ec);
    });
}

RebuildDecision rebuild_decision(const std::optional<BuildState>& state, const KitKeys& kit_keys,
                                 std::string_view xex_sha256, std::string_view compiler, bool kept_exist) {
    if (!state || !state->keys) return RebuildDecision::Full;
    if (state->keys->build != kit_keys.build || state->xex_sha256 != xex_sha256 || state->compiler != compiler ||
        !kept_exist)
        return RebuildDecision::Full;
    // With the kit at build "b" and link "l", a state holding "b" and "l0" gives Relink, while
    // "b0" and "l" was already answered Full above.
    return state->keys->link == kit_keys.link ? RebuildDecision::Unchanged : RebuildDecision::Relink;
}

KitRuntimeStatus decide_kit_status(bool installed, bool kit_and_game_read, const std::optional<KitKeys>& kit_keys,
                                   const std::optional<BuildState>& state, std::string_view xex_sha256,
                                   std::string_view compiler_display, bool kept_exist) {
    KitRuntimeStatus status{installed, std::string("build")};
    if (!kit_and_game_read || !kit_keys) return status;
    // A runtime recorded for another game executable, or with no record at all, does not count as
    // installed even though its file is there.
    if (!state || state->xex_sha256 != xex_sha256) status.installed = false;
    switch (rebuild_decision(state, *kit_keys, xex_sha256, compiler_display, kept_exist)) {
    case RebuildDecision::Full: break;
    case RebuildDecision::Relink: status.update_kind = "link"; break;
    case RebuildDecision::Unchanged:
        // The kept objects are still good, so a runtime that is merely not installed needs linking
        // and no compiling.
        if (status.installed) status.update_kind.reset();
        else status.update_kind = "link";
        break;
    }
    return status;
}

std::expected<KitRuntimeStatus, std::string>
kit_runtime_status(const fs::path& kit_folder, const std::expected<versions::RecognisedBuild, BuildError>& game,
                   bool installed) {
    auto kit = load_kit(kit_folder);
    // This comes before the build folder is resolved, so an unreadable kit or game answers "build"
    // and not an error.
    if (!kit || !game) return decide_kit_status(installed, false, std::nullopt, std::nullopt, "", "", false);
    auto build = paths::build_dir(game->version.id);
    if (!build) return std::unexpected(build.error());
    auto state = load_build_state(*build);
    bool kept = state && kept_objects_exist(*build, *state);
    auto compiler = toolchain::find_compiler();
    return decide_kit_status(installed, true, kit->keys, state, game->version.xex_sha256,
                             compiler ? compiler->display : std::string(), kept);
}

} // namespace builder
