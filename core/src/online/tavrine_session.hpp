// The online service client's link to the application: the identity from the effective saves folder, the
// player's name from the settings, and the signed-in request built on them.
#pragma once

#include "online/tavrine.hpp"

namespace lib {
struct App;

/// The identity of the effective saves folder, created when missing; a failure on the way is the
/// TavrineError "identity" with its text.
std::expected<tavrine::Identity, tavrine::TavrineError> load_identity_from_saves(App& app);

/// Loads the identity and then the player's name ("settings" on failure), before every signed-in request.
tavrine::CredentialsLoader credentials_loader(App& app);

/// tavrine::post_signed_in with this application's credentials.
std::expected<tavrine::Value, tavrine::TavrineError> post_signed_in(App& app, std::string_view path,
                                                                    const tavrine::Value& body);

} // namespace lib
