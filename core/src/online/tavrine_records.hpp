// The online service's answers as the interface receives them: each read leniently (a key counts only
// when its JSON kind is the expected one; everything else takes a fixed default).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrine {

/// The account's public view from a sign-in or verification answer.
struct AccountView {
    std::string gamertag;
    std::uint64_t tag = 0;
    bool email_verified = true;
    std::optional<std::string> verify_by;

    /// {gamertag, tag, emailVerified, verifyBy}, verifyBy null when absent.
    nlohmann::ordered_json serialize() const;
};

/// The answer of a request for an e-mail code.
struct CodeAnswer {
    std::uint64_t expires_in = 600;
    std::uint64_t resend_in = 60;
    bool code_needed = true;
    /// Kept only when it is exactly six ASCII digits.
    std::optional<std::string> dev_code;

    /// {expiresIn, resendIn, codeNeeded, devCode}; devCode left out when absent.
    nlohmann::ordered_json serialize() const;
};

struct GameStatus {
    std::optional<std::string> maintenance_until;
    std::optional<std::string> motd;
    std::optional<std::string> min_launcher;
    bool online = true;
    bool maintenance = false;

    /// {online, maintenance, maintenanceUntil, motd, minLauncher}.
    nlohmann::ordered_json serialize() const;
};

/// One scheduled action; all three texts non-empty.
struct Warning {
    std::string action;
    std::string scope;
    std::string at;

    nlohmann::ordered_json serialize() const;
};

struct ServiceStatus {
    bool email_codes = true;
    bool maintenance = false;
    std::optional<std::string> maintenance_until;
    std::optional<std::string> motd;
    std::optional<GameStatus> game;
    std::vector<Warning> warnings;

    /// {emailCodes, maintenance, maintenanceUntil, motd, game, warnings}.
    nlohmann::ordered_json serialize() const;
};

AccountView read_account_view(const nlohmann::json& answer);
CodeAnswer read_code_answer(const nlohmann::json& answer);
std::optional<Warning> read_warning(const nlohmann::json& value);
ServiceStatus read_service_status(const nlohmann::json& answer);

/// A JSON integer that is not negative, else nothing (a negative number, any number written with a
/// fraction or exponent, a text: nothing).
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

} // namespace tavrine
