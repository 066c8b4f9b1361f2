/*
 * Supplies signed-in requests with credentials taken from the application's settings and saves
 * folder, turning each failure on the way into a TavrineError that names its source.
 */
#include "online/tavrine_session.hpp"

#include "settings/launcher_file.hpp"
#include "app/app.hpp"
#include "settings/settings.hpp"

namespace lib {

std::expected<tavrine::Identity, tavrine::TavrineError> load_identity_from_saves(App&) {
    auto identity_error = [](std::string text) { return std::unexpected(tavrine::TavrineError::make("identity", std::move(text))); };
    auto paths = settings::settings_paths();
    if (!paths) return identity_error(paths.error());
    auto saves = settings::effective_saves_folder(*paths);
    if (!saves) return identity_error(saves.error());
    auto identity = tavrine::load_or_create_identity(*saves);
    if (!identity) return identity_error(identity.error());
    return *identity;
}

tavrine::CredentialsLoader credentials_loader(App& app) {
    // Holds the application by reference, so the loader must not outlive it. The settings are read
    // anew at each call, so a changed saves folder or player name takes effect without building
    // another loader.
    return [&app]() -> std::expected<tavrine::Credentials, tavrine::TavrineError> {
        auto identity = load_identity_from_saves(app);
        if (!identity) return std::unexpected(identity.error());
        auto name = settings::player_name();
        if (!name) return std::unexpected(tavrine::TavrineError::make("settings", name.error()));
        return tavrine::Credentials{*identity, *name};
    };
}

std::expected<tavrine::Value, tavrine::TavrineError> post_signed_in(App& app, std::string_view path,
                                                                    const tavrine::Value& body) {
    return tavrine::post_signed_in(app.states.tavrine, credentials_loader(app), path, body);
}

} // namespace lib
