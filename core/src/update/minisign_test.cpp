/*
 * Runs package verification and key parsing against keys and signatures made on the spot. The
 * first test goes through updater::verify_package, so it covers the signature check together with
 * the version and platform named in the signed comment. The second feeds the key parser its
 * accepted forms and several broken ones.
 */
#include "update/minisign.hpp"

#include "temp_env.hpp"
#include "update_fixtures.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

// Matches the platform in the good comment below, so a case fails on the platform only when it
// signs another one.
constexpr const char* PLATFORM = "linux-x86_64";

// Every case is a package and a .minisig made by the minisign CLI, checked as an install checks it.
TEST(PackageSignature, OnlyAnUntouchedPackageSignedByTheKeyForThisVersionAndPlatformPasses) {
    TempDir tmp;
    auto key = testing_support::make_signing_key(tmp.path(), "release");
    auto other = testing_support::make_signing_key(tmp.path(), "other");
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF would be read as part of it.
    const std::string package = "\x7f" "ELF new launcher bytes";
    testing_support::write_file(tmp.path() / "package", package);
    const std::string good = "version:0.6.15 platform:linux-x86_64";

    auto sign = [&](const testing_support::SigningKey& with, const std::string& comment, bool legacy) {
        return testing_support::sign_file(with, tmp.path() / "package", comment, legacy);
    };
    // Swaps text of equal length inside the finished signature file, so the file still parses and
    // only the global signature can reveal the change.
    auto tamper_comment = [](std::string minisig) {
        auto at = minisig.find("0.6.15");
        return minisig.replace(at, 6, "0.6.16");
    };

    struct Case {
        const char* name;
        std::string signature;
        std::string bytes;
        std::string manifest_version;
        std::string expected_error; // empty: accepted
    };
    // Most refused cases break one thing and leave the rest valid, so the expected message shows
    // which check refused it. The tampered comment is paired with manifest version 0.6.16 so that
    // the versions agree. The relabelled package has a fully valid signature, and only the
    // manifest's version contradicts it.
    const Case cases[] = {
        {"good prehashed", sign(key, good, false), package, "0.6.15", ""},
        {"good legacy", sign(key, good, true), package, "0.6.15", ""},
        {"another key", sign(other, good, false), package, "0.6.15", "signed with another key"},
        {"a tampered package", sign(key, good, false), package + "!", "0.6.15", "does not match its content"},
        {"a tampered legacy package", sign(key, good, true), "x" + package, "0.6.15", "does not match its content"},
        {"a tampered trusted comment", tamper_comment(sign(key, good, false)), package, "0.6.16",
         "trusted comment has been changed"},
        {"an old package relabelled as newer", sign(key, good, false), package, "0.6.16",
         "signed as version 0.6.15, not 0.6.16"},
        {"another platform", sign(key, "version:0.6.15 platform:windows-x86_64", false), package, "0.6.15",
         "signed for windows-x86_64"},
        {"no version in the comment", sign(key, "platform:linux-x86_64", false), package, "0.6.15", "names no version"},
        {"the version twice", sign(key, "version:0.6.15 version:0.6.15 platform:linux-x86_64", false), package,
         "0.6.15", "names version twice"},
        {"not a signature", "untrusted comment: x\nnot base64\n", package, "0.6.15", "not a minisign signature"},
    };
    for (const auto& c : cases) {
        updater::Manifest manifest{c.manifest_version, std::nullopt, "https://127.0.0.1/p", c.signature};
        auto verified = updater::verify_package(key.public_base64, manifest, c.bytes, PLATFORM);
        if (c.expected_error.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
        } else {
            // Stops the test here if the package was accepted, because a result that holds a value
            // has no error to read below.
            ASSERT_FALSE(verified) << c.name;
            EXPECT_NE(verified.error().find(c.expected_error), std::string::npos) << c.name << ": " << verified.error();
        }
    }
}

TEST(PublicKey, ReadsTheKeyFileItsKeyLineOrItsBase64AndRefusesAnythingElse) {
    TempDir tmp;
    auto key = testing_support::make_signing_key(tmp.path(), "k");
    const std::string file = testing_support::read_file(key.public_file);
    // Everything after the first line end: the key line without the comment line.
    const std::string line = file.substr(file.find('\n') + 1);
    auto from_file = minisign::parse_public_key(file);
    auto from_line = minisign::parse_public_key(line);
    auto from_base64 = minisign::parse_public_key_base64(key.public_base64);
    ASSERT_TRUE(from_file && from_line && from_base64);
    EXPECT_EQ(from_file->key, from_line->key);
    EXPECT_EQ(from_file->key_id, from_base64->key_id);
    // In turn: no line at all, a comment without a key, a key line cut to 20 characters, which is
    // too few for 42 bytes, and three lines where at most two are allowed.
    for (std::string bad : {std::string(""), std::string("untrusted comment: x\n"), line.substr(0, 20),
                            std::string("a\nb\nc\n")})
        EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
    EXPECT_FALSE(minisign::parse_public_key_base64("not base64!"));
    // Empty text decodes without error to empty text; it is the key parser that then refuses it
    // for having no key line.
    EXPECT_FALSE(minisign::parse_public_key_base64(""));
}

} // namespace
