#include "settings.hpp"

#include "paths.hpp"

namespace settings {

std::expected<SettingsPaths, std::string> settings_paths() {
    auto base = paths::data_dir();
    if (!base) return std::unexpected(base.error());
    return SettingsPaths{*base / "runtime/orvan.toml", *base / "launcher.toml"};
}

std::expected<Settings, std::string> load_settings(const SettingsPaths&) {
    // Reading the settings files arrives with the settings feature; until then the defaults stand.
    return Settings{};
}

std::expected<void, std::string> check_settings_value(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct Settings"));
    return {};
}

} // namespace settings
