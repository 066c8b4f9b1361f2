/*
 * Checks the identity's key, signature, device id and Base64 results against RFC 8032 values and
 * OpenSSL, then runs the load-or-create path on real files. The small helpers build identity texts
 * in which one value at a time can be broken, and read back modes and folder contents. Each file
 * test works in its own temporary folder: it puts something at identity.toml, or nothing, loads,
 * and then looks at both the returned identity and what is left on disk. The outcomes told apart
 * are a file kept as it is, a file set aside as identity.toml.bad and replaced, and a failure that
 * leaves everything in place.
 */
#include "online/identity.hpp"

#include "platform/process.hpp"
#include "temp_env.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tavrine;
using testing_support::TempDir;

namespace {

// Joins `levels` parts with dots, so 3 gives "k.k.k"; 0 and 1 both give "k". In TOML each dot of a
// key opens another table, which makes deep nesting without a single bracket.
std::string deep_key(std::size_t levels) {
    std::string key = "k";
    for (std::size_t i = 1; i < levels; ++i) key += ".k";
    return key;
}

// Takes two digits per byte, so "9d61" becomes the bytes 0x9d and 0x61. std::stoi throws when a
// pair does not start with a hex digit.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The seed must be at most 64 hex digits, since the copy goes into a 32-byte array. The fixed
// machine address is what makes the device id tests expect "identity:021122334455".
Identity with_seed(std::string_view seed_hex) {
    Identity identity;
    auto seed = from_hex(seed_hex);
    std::copy(seed.begin(), seed.end(), identity.key_seed.begin());
    identity.xuid = 0xE000000000000001ull;
    identity.machine_id = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    return identity;
}

// A matching key pair in hex: 64 digits each, for the 32-byte seed and the 32-byte public key
// derived from it.
constexpr std::string_view RFC8032_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view RFC8032_PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The signature OpenSSL makes over the same message with the same seed (Ed25519 is deterministic).
std::string openssl_signature(std::string_view seed, std::string_view message) {
    // For Ed25519, OpenSSL's raw private key is the 32-byte seed itself, so no key derivation is
    // needed here.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL also wants the
    // whole message in one EVP_DigestSign call, without update steps.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return signature;
}

// Defaults form a valid identity, so a case that replaces one argument is accepted or rejected for
// that value alone. The text lacks the two comment lines of a created file, so a rewritten file
// can be told from one left alone.
std::string valid_text(std::string_view xuid = "E000123456789ABC", std::string_view machine = "02aabbccddee",
                       std::string_view seed = RFC8032_SEED) {
    return "xuid = \"" + std::string(xuid) + "\"\nmachine_id = \"" + std::string(machine) + "\"\nkey_seed = \"" +
           std::string(seed) + "\"\n";
}

// stat follows links, so for a link this is the mode of what it leads to. The mask drops the file
// type bits and keeps the nine permission bits.
unsigned file_mode(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Sorted because directory iteration has no fixed order. Comparing the full list also reveals
// leftover temporary files, whatever they are called.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

} // namespace

TEST(IdentityKeys, PublicKeyAndSignatureMatchRfc8032AndOpenSsl) {
    Identity identity = with_seed(RFC8032_SEED);
    auto public_key = identity.public_key();
    ASSERT_TRUE(public_key);
    EXPECT_EQ(*public_key, base64_encode(from_hex(RFC8032_PUBLIC)));
    EXPECT_EQ(public_key->size(), 44u);

    // RFC 8032 test 1 signs the empty message; our message is the label with an empty challenge in front.
    std::string challenge = from_hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // The challenge is 32 raw bytes starting with a zero byte, so code that treated it as a C
    // string would sign the label alone and fail the comparison below.
    auto signature = identity.sign_challenge(challenge);
    ASSERT_TRUE(signature);
    // 64 bytes are 21 groups of three and one byte over: 22 groups of four characters make 88, and
    // the single last byte gives the "==".
    EXPECT_EQ(signature->size(), 88u);
    EXPECT_TRUE(signature->ends_with("=="));
    // The label is spelled out instead of taken from SIGN_IN_LABEL, so changing the constant fails
    // here.
    EXPECT_EQ(*signature, base64_encode(openssl_signature(from_hex(RFC8032_SEED), "tavrine-signin1" + challenge)));
    // Checks the OpenSSL helper itself against the published signature, so that the comparison
    // above rests on a known value.
    EXPECT_EQ(base64_encode(openssl_signature(from_hex(RFC8032_SEED), "")),
              base64_encode(from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                                     "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
}

TEST(IdentityKeys, DeviceIdMatchesOpensslDgstOverLabelZeroAndText) {
    Identity identity = with_seed(RFC8032_SEED);
    struct Case {
        std::optional<std::string> machine;
        std::string hashed_text;
    };
    // The first two cases must hash the same text, which shows trimming and lower-casing. A
    // machine text of white space only counts as none and falls back to the identity's machine
    // address.
    std::vector<Case> cases = {
        {std::string("  0123ABCDef\n"), "0123abcdef"},
        {std::string("0123abcdef"), "0123abcdef"},
        {std::nullopt, "identity:021122334455"},
        {std::string(" \n"), "identity:021122334455"},
    };
    for (const auto& c : cases) {
        platform::Command dgst;
        dgst.program = "openssl";
        // With -binary the output is the 32 digest bytes themselves, which can be encoded and
        // compared directly; the default is hex text.
        dgst.args = {"dgst", "-sha256", "-binary"};
        dgst.in = platform::Stdio::Pipe;
        dgst.out = platform::Stdio::Pipe;
        // The zero byte is added as a counted string because a "\0" inside a plain literal would
        // end it early. For "0123abcdef" the input is 18 + 1 + 10 = 29 bytes.
        dgst.input = std::string("tavrine-device-id1") + std::string(1, '\0') + c.hashed_text;
        auto run = platform::run_to_end(dgst);
        ASSERT_TRUE(run) << run.error();
        std::string id = device_id_for(identity, c.machine);
        EXPECT_EQ(id, base64_encode(run->out)) << c.hashed_text;
        EXPECT_EQ(id.size(), 44u);
        EXPECT_TRUE(id.ends_with("="));
    }
    // Only the last machine address byte differs. It must change the device id when there is no
    // system machine id and have no effect when there is one.
    Identity other = identity;
    other.machine_id[5] = 0x56;
    EXPECT_NE(device_id_for(identity, std::nullopt), device_id_for(other, std::nullopt));
    EXPECT_EQ(device_id_for(identity, "abc"), device_id_for(other, "abc"));
}

TEST(IdentityKeys, Base64DecodeWantsCanonicalPadding) {
    // The length is given because the expected bytes start with a zero.
    EXPECT_EQ(base64_decode("AAECAw=="), std::string("\0\1\2\3", 4));
    // "AAECAx==" has the right length and padding, but "x" is 49 (110001): its low four bits
    // belong to no byte and must be zero, as in "w", 48 (110000). The others have missing, short
    // or misplaced padding, a space, or characters outside the alphabet.
    for (std::string_view bad : {"AAECAw", "AAECAw=", "AAECAx==", "AA=CAw==", "AAEC Aw==", "????"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(IdentityFile, CreatedFileHasTheFiveLinesMode0600AndNoTemporary) {
    TempDir dir;
    // Neither "deep" nor "saves" exists yet, so the load has to create the parent folders too.
    auto saves = dir.path() / "deep" / "saves";
    auto identity = load_or_create_identity(saves);
    ASSERT_TRUE(identity) << identity.error();
    auto path = saves / "identity.toml";
    std::string text = testing_support::read_file(path);
    EXPECT_EQ(text, identity_file_text(*identity));
    EXPECT_TRUE(text.starts_with("# This installation's identity for playing with other people. Keep it with the saves;\n"
                                 "# deleting it gives the next start a new one.\nxuid = \"E000"));
    // Two comment lines and three keys, each ended by a newline.
    EXPECT_EQ(std::ranges::count(text, '\n'), 5);
    EXPECT_TRUE(text.ends_with("\"\n"));
    EXPECT_EQ(identity->xuid >> 48, 0xE000u);
    // Masking with 3 keeps bits 1 and 0; the result 2 means bit 1 is set and bit 0 clear.
    EXPECT_EQ(identity->machine_id[0] & 3, 2);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(folder_names(saves), std::vector<std::string>{"identity.toml"});

    // An unchanged modification time shows that the second load only reads the file.
    auto before = std::filesystem::last_write_time(path);
    auto again = load_or_create_identity(saves);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *identity);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST(IdentityFile, AcceptedFormsAreKeptUnchanged) {
    // Covers the edges of the rules: low xuid bits of zero and of the maximum FFFFFFFFFFFC, and
    // first machine bytes 02, 06 and fe, which all have bit 1 set and bit 0 clear.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"lower-case xuid", valid_text("e000123456789abc")},
        {"extra key and other order",
         "key_seed = \"" + std::string(RFC8032_SEED) + "\"\nother = 5\nmachine_id = \"06aabbccddee\"\nxuid = \"E000000000000000\"\n"},
        {"machine 02", valid_text("E000FFFFFFFFFFFC", "02aabbccddee")},
        {"machine fe", valid_text("E000123456789ABC", "feaabbccddee")},
        {"upper-case seed", valid_text("E000123456789ABC", "02AABBCCDDEE", "9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60")},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        testing_support::write_file(dir.path() / "identity.toml", text);
        auto identity = load_or_create_identity(dir.path());
        ASSERT_TRUE(identity) << name;
        // Byte equality matters: a load that wrote the values back in its own letter case or key
        // order would fail here.
        EXPECT_EQ(testing_support::read_file(dir.path() / "identity.toml"), text) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "identity.toml.bad")) << name;
        EXPECT_EQ(identity->public_key().value(), base64_encode(from_hex(RFC8032_PUBLIC))) << name;
    }
}

TEST(IdentityFile, RejectedFormsMoveToBadAndGetANewIdentity) {
    // Each text breaks one rule. FFFFFFFFFFFD is one above the largest low part; machine bytes 00
    // and 01 have bit 1 clear, while 03 has bit 1 set but bit 0 as well; the seeds are one digit
    // short, one too long, or contain a "g".
    std::vector<std::pair<std::string, std::string>> cases = {
        {"not toml", "xuid = = \n"},
        {"missing key", "xuid = \"E000123456789ABC\"\nmachine_id = \"02aabbccddee\"\n"},
        {"number value", "xuid = 5\nmachine_id = \"02aabbccddee\"\nkey_seed = \"" + std::string(RFC8032_SEED) + "\"\n"},
        {"xuid low bits FFFFFFFFFFFD", valid_text("E000FFFFFFFFFFFD")},
        {"xuid 15 digits", valid_text("E00012345678ABC")},
        {"xuid 17 digits", valid_text("E000123456789ABCD")},
        {"xuid top bits", valid_text("E100123456789ABC")},
        {"machine 00", valid_text("E000123456789ABC", "00aabbccddee")},
        {"machine 01", valid_text("E000123456789ABC", "01aabbccddee")},
        {"machine 03", valid_text("E000123456789ABC", "03aabbccddee")},
        {"seed 63", valid_text("E000123456789ABC", "02aabbccddee", RFC8032_SEED.substr(1))},
        {"seed 65", valid_text("E000123456789ABC", "02aabbccddee", std::string(RFC8032_SEED) + "0")},
        {"seed not hex", valid_text("E000123456789ABC", "02aabbccddee", "g" + std::string(RFC8032_SEED.substr(1)))},
        {"a key nested too deep", valid_text() + deep_key(50'000) + " = 1\n"},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        // An earlier bad file is in the way, so setting the new one aside must replace it.
        testing_support::write_file(dir.path() / "identity.toml.bad", "older bad file");
        testing_support::write_file(dir.path() / "identity.toml", text);
        auto identity = load_or_create_identity(dir.path());
        ASSERT_TRUE(identity) << name;
        EXPECT_EQ(testing_support::read_file(dir.path() / "identity.toml.bad"), text) << name;
        // A rejected file can still hold an intact key seed, as in the xuid cases, so the
        // set-aside copy must be private as well.
        EXPECT_EQ(file_mode(dir.path() / "identity.toml.bad"), 0600u) << name;
        EXPECT_EQ(testing_support::read_file(dir.path() / "identity.toml"), identity_file_text(*identity)) << name;
        EXPECT_EQ(file_mode(dir.path() / "identity.toml"), 0600u) << name;
    }
}

TEST(IdentityFile, AKeyNestedTooDeepIsRefusedBeforeTheTomlLibraryRecursesIntoIt) {
    // The three needed keys are valid and extra keys are otherwise ignored, so depth is the only
    // ground for refusal; 100 levels stay under the limit of 128 and pass.
    auto parsed = parse_identity_file(valid_text() + deep_key(50'000) + " = 1\n");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "nesting deeper than 128 levels");
    EXPECT_TRUE(parse_identity_file(valid_text() + deep_key(100) + " = 1\n"));
}

// identity.toml a link: a link to an identity is read through; any other link is set aside as it is, and
// nothing it leads to (its mode, its content) is changed.
TEST(IdentityFile, ALinkIsReadThroughButNothingIsChangedThroughIt) {
    // The target lives outside the saves folder, and is removed and made anew for each case.
    TempDir elsewhere;
    const auto target = elsewhere.path() / "target";
    struct Case {
        const char* name;
        std::function<void()> make; // makes what the link leads to
        bool identity;              // it leads to a valid identity
    };
    const Case cases[] = {
        {"an identity", [&] { testing_support::write_file(target, valid_text()); }, true},
        {"a file that is no identity", [&] { testing_support::write_file(target, "[server]\nport = 80\n"); }, false},
        {"nothing", [] {}, false},
        {"a folder", [&] { std::filesystem::create_directories(target); }, false},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); }, false},
        {"a key nested too deep", [&] { testing_support::write_file(target, deep_key(50'000) + " = 1\n"); }, false},
    };
    for (const auto& c : cases) {
        TempDir saves;
        (void)platform::remove_path(target);
        c.make();
        std::error_code ec;
        // Sets a known mode whatever the umask was, so a later change to 0600 through the link
        // would show. The check skips the case where the link leads to nothing.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) ::chmod(target.c_str(), 0644);
        // Only a regular file is read for comparison; opening the pipe for reading would block, as
        // nothing writes to it.
        const bool regular = std::filesystem::is_regular_file(target, ec);
        const std::string before = regular ? testing_support::read_file(target) : "";
        const auto path = saves.path() / "identity.toml", bad = saves.path() / "identity.toml.bad";
        std::filesystem::create_symlink(target, path);

        auto identity = load_or_create_identity(saves.path());
        ASSERT_TRUE(identity) << c.name << ": " << identity.error();
        if (c.identity) {
            EXPECT_EQ(identity->public_key().value(), base64_encode(from_hex(RFC8032_PUBLIC))) << c.name;
            EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.name;
            // symlink_status looks at the link itself; a plain exists() would call a dangling link
            // absent.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bad))) << c.name;
        } else {
            EXPECT_TRUE(std::filesystem::is_symlink(bad)) << c.name << ": the link itself set aside";
            EXPECT_EQ(std::filesystem::read_symlink(bad), target) << c.name;
            EXPECT_FALSE(std::filesystem::is_symlink(path)) << c.name;
            EXPECT_EQ(testing_support::read_file(path), identity_file_text(*identity)) << c.name;
            EXPECT_EQ(file_mode(path), 0600u) << c.name;
        }
        // chmod follows links, so making the set-aside link private by its path would change the
        // target's 0644.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
            EXPECT_EQ(file_mode(target), 0644u) << c.name << ": the mode of what it leads to";
        if (regular) EXPECT_EQ(testing_support::read_file(target), before) << c.name;
    }
}

TEST(IdentityFile, ReadErrorsOtherThanMissingKeepTheFile) {
    // The bytes 0xff and 0xfe never occur in UTF-8. They stand in a TOML comment after three valid
    // values, so the failure comes from reading the text and not from the identity rules.
    std::string not_utf8 = valid_text() + "# \xff\xfe\n";
    TempDir dir;
    testing_support::write_file(dir.path() / "identity.toml", not_utf8);
    // The second attempt shows that the first neither moved nor replaced the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto identity = load_or_create_identity(dir.path());
        ASSERT_FALSE(identity);
        EXPECT_TRUE(identity.error().starts_with("Cannot read " + (dir.path() / "identity.toml").string() + ": "));
    }
    EXPECT_EQ(testing_support::read_file(dir.path() / "identity.toml"), not_utf8);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "identity.toml.bad"));

    TempDir folder_case;
    // A folder directly at identity.toml is a read failure and stays, unlike a link to a folder,
    // which is set aside.
    std::filesystem::create_directories(folder_case.path() / "identity.toml");
    auto identity = load_or_create_identity(folder_case.path());
    ASSERT_FALSE(identity);
    EXPECT_TRUE(identity.error().starts_with("Cannot read ")) << identity.error();
    EXPECT_TRUE(std::filesystem::is_directory(folder_case.path() / "identity.toml"));
}

TEST(IdentityFile, UnwritableFolderFailsWithCannotWrite) {
    TempDir dir;
    // A saves folder that reads as missing but cannot be created: a link to a place that does not exist.
    std::filesystem::create_symlink(dir.path() / "nowhere" / "saves", dir.path() / "saves");
    // Below the dangling link identity.toml reads as missing, so the load goes on to create it and
    // fails there; the error names the path as given, not the link's target.
    auto identity = load_or_create_identity(dir.path() / "saves");
    ASSERT_FALSE(identity);
    EXPECT_TRUE(identity.error().starts_with("Cannot write " + (dir.path() / "saves" / "identity.toml").string() + ": "))
        << identity.error();
}

TEST(IdentityFile, SixteenConcurrentFirstLoadsGetOneIdentity) {
    TempDir dir;
    // Sized before the threads start, so each writes only its own element and needs no lock. A
    // failed load leaves its element empty for the assertion below.
    std::vector<std::optional<Identity>> results(16);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop variable changes while the threads run.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            auto identity = load_or_create_identity(dir.path());
            if (identity) results[i] = *identity;
        });
    // All threads must be joined before the results are read.
    for (auto& t : threads) t.join();
    for (auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, *results[0]);
    }
    EXPECT_EQ(testing_support::read_file(dir.path() / "identity.toml"), identity_file_text(*results[0]));
    // No temporary file and no identity.toml.bad may remain: a half-written file seen by another
    // thread would have been set aside.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"identity.toml"});
}
