// The account commands' work on the service: e-mail codes and verification, the service status, the
// friends paths, and the export text.
#pragma once

#include "online/tavrine.hpp"

#include <optional>
#include <string>

namespace tavrine {

/// The platform the verification names.
inline constexpr const char* PLATFORM = "Linux";

/// Asks for an e-mail code: /v1/account/code with purpose, email, language, the device id and the trimmed
/// gamertag when one is given; no token.
std::expected<CodeAnswer, TavrineError> request_code(const Tavrine& client, const Identity& identity,
                                                     const std::string& purpose, const std::string& email,
                                                     const std::optional<std::string>& gamertag,
                                                     const std::string& language);

/// Verifies: a signed challenge, then /v1/account/verify with the code and gamertag trimmed when given, the
/// language ("en" when none), title id, platform and device id; keeps the session of the answer.
std::expected<AccountView, TavrineError> verify(Tavrine& client, const Identity& identity, const std::string& purpose,
                                                const std::string& email, const std::optional<std::string>& code,
                                                const std::optional<std::string>& gamertag,
                                                const std::optional<std::string>& language);

/// The service's status: /v1/status with {title_id} when one is given, else {}; no token, no identity.
std::expected<ServiceStatus, TavrineError> service_status(const Tavrine& client, const std::optional<std::string>& title_id);

/// Whether a path is one of the 15 friends, invitations and reports paths (byte for byte).
bool is_friends_path(std::string_view path);

/// The export file's text: two-space indentation, object keys in ascending byte order, no final line end.
std::string export_text(const Value& answer);

/// A text with Unicode white space removed at both ends.
std::string trimmed(const std::string& text);

} // namespace tavrine
