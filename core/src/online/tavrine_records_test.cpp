/*
 * Checks the readers and serializers of the online records together: each case parses an answer,
 * reads it into a record and compares the record's JSON text. The comparison is on exact text, so
 * key order and the choice between null and a left-out key are tested too. Malformed answers go
 * through the same path as a JSON null.
 */
#include "online/tavrine_records.hpp"

#include <gtest/gtest.h>

using namespace tavrine;
using nlohmann::json;

namespace {
json parse_or_null(const std::string& text) {
    // The false turns parse exceptions off, and a failed parse gives a discarded value. That is
    // replaced by null, so "not json" and the empty text both reach the readers as a value without
    // keys.
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json() : value;
}
} // namespace

TEST(TavrineRecords, CodeAnswersTakeOnlyValuesOfTheirKind) {
    // Each wrong kind falls back by itself: 1.5 has a fraction, -1 is negative and "false" is a
    // text. A dev_code is dropped when it holds a letter, has seven digits or is a number;
    // "012345" passes with its leading zero.
    std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"expires_in":300,"resend_in":30,"code_needed":false})", R"({"expiresIn":300,"resendIn":30,"codeNeeded":false})"},
        {R"({"expires_in":1.5,"resend_in":-1,"code_needed":"false","dev_code":"12345a"})",
         R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
        {R"({"expires_in":"300","dev_code":"1234567"})", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
        {R"({"dev_code":123456})", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
        {R"({"dev_code":"012345"})", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true,"devCode":"012345"})"},
        {"", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
        {"not json", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
        {"[1]", R"({"expiresIn":600,"resendIn":60,"codeNeeded":true})"},
    };
    // The answer is printed on a failure to tell the cases apart.
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(read_code_answer(parse_or_null(answer)).serialize().dump(), expected) << answer;
}

TEST(TavrineRecords, AccountViewsDefaultEachKey) {
    // An unknown key such as token is ignored. In the third case every value has the wrong kind or
    // sign, so the result equals that of an empty answer.
    std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"token":"t"})", R"({"gamertag":"","tag":0,"emailVerified":true,"verifyBy":null})"},
        {R"({"gamertag":"Ann","tag":42,"email_verified":false,"verify_by":"2030-01-01"})",
         R"({"gamertag":"Ann","tag":42,"emailVerified":false,"verifyBy":"2030-01-01"})"},
        {R"({"gamertag":5,"tag":-3,"email_verified":"no","verify_by":7})", R"({"gamertag":"","tag":0,"emailVerified":true,"verifyBy":null})"},
        {"null", R"({"gamertag":"","tag":0,"emailVerified":true,"verifyBy":null})"},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(read_account_view(parse_or_null(answer)).serialize().dump(), expected) << answer;
}

TEST(TavrineRecords, ServiceStatusIsFullyDefaulted) {
    // The common end of the expected texts for answers that yield neither a game nor a warning.
    const std::string plain = R"("game":null,"warnings":[]})";
    // An empty game object gives a full game record of defaults, but "x" and [] give null. Of the
    // six warnings in the list two survive: the others have an empty action, no time, a numeric
    // scope, or are not an object at all. The extra key x does no harm, and a single warning
    // outside an array is not read.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,)" + plain},
        {"not json", R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,)" + plain},
        {R"({"motd":"","maintenance_until":"","email_codes":"false","maintenance":true})",
         R"({"emailCodes":true,"maintenance":true,"maintenanceUntil":null,"motd":null,)" + plain},
        {R"({"motd":"<b>Hi</b>","maintenance_until":"2030-01-01T10:00Z"})",
         R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":"2030-01-01T10:00Z","motd":"<b>Hi</b>",)" + plain},
        {R"({"game":{}})",
         R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"game":{"online":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"minLauncher":null},"warnings":[]})"},
        {R"({"game":{"online":false,"maintenance":true,"min_launcher":"0.7.0","motd":""}})",
         R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"game":{"online":false,"maintenance":true,"maintenanceUntil":null,"motd":null,"minLauncher":"0.7.0"},"warnings":[]})"},
        {R"({"game":"x"})", R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,)" + plain},
        {R"({"game":[]})", R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,)" + plain},
        {R"({"warnings":[{"action":"restart","scope":"all","at":"t1"},{"action":"","scope":"all","at":"t"},{"action":"a","scope":"all"},{"action":"a","scope":1,"at":"t"},5,{"action":"game_off","scope":"game","at":"t2","x":1}]})",
         R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,"game":null,"warnings":[{"action":"restart","scope":"all","at":"t1"},{"action":"game_off","scope":"game","at":"t2"}]})"},
        {R"({"warnings":{"action":"restart","scope":"all","at":"t1"}})",
         R"({"emailCodes":true,"maintenance":false,"maintenanceUntil":null,"motd":null,)" + plain},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(read_service_status(parse_or_null(answer)).serialize().dump(), expected) << answer;
}
