/*
 * Checks the embedded files and the answers built from them against the front end's source
 * directory and a table of request paths. The first tests take lookup, decompression and content
 * types one at a time; the later ones run the whole path through serve_asset, which relies on all
 * three. The source directory is read at run time, so the tests need the source tree in place and
 * unchanged since the build.
 */
#include "host/assets.hpp"

#include "temp_env.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

using testing_support::read_file;

namespace fs = std::filesystem;

// Compares in both directions: the loop proves that each file on disk is embedded with equal
// bytes, and the set comparison catches embedded keys with no file on disk.
TEST(EmbeddedFiles, HoldEveryFileOfTheFrontEndWithItsExactBytes) {
    fs::path root = fs::path(ORVAN_SOURCE_DIR) / "src";
    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        // generic_string gives forward slashes on Windows too, which the keys use.
        std::string key = "/" + fs::relative(item.path(), root).generic_string();
        on_disk.insert(key);
        const host::EmbeddedFile* file = host::find_file(key);
        ASSERT_NE(file, nullptr) << key;
        auto bytes = host::decompress(*file);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, read_file(item.path())) << key;
    }
    std::set<std::string> embedded;
    for (const auto& file : host::embedded_files()) embedded.insert(std::string(file.path));
    EXPECT_EQ(embedded, on_disk);
    // find_file searches by halves, so an unsorted table could make it miss files that are
    // present.
    EXPECT_TRUE(std::is_sorted(host::embedded_files().begin(), host::embedded_files().end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    EXPECT_TRUE(on_disk.contains("/index.html"));
}

TEST(EmbeddedFiles, DamagedDataIsAnErrorNotAPage) {
    const char garbage[] = "not brotli at all";
    // The length leaves out the literal's closing NUL, giving 17 bytes of input. The entry only
    // points at the array, which must outlive the decompress call.
    host::EmbeddedFile file{"/x.js", garbage, sizeof garbage - 1, 100};
    auto bytes = host::decompress(file);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the embedded file /x.js is damaged");
    EXPECT_EQ(host::find_file("/no-such-file"), nullptr);
    EXPECT_EQ(host::find_file("index.html"), nullptr); // keys start with a slash
}

// The cases cover an upper-case extension, an unknown one, a name without a dot, and a dot that
// belongs to a directory only.
TEST(MimeTypes, FollowTheExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},        {"/main.js", "text/javascript"},   {"/styles.css", "text/css"},
        {"/locales/en.json", "application/json"}, {"/fonts/a.woff2", "font/woff2"}, {"/world/x.webp", "image/webp"},
        {"/icons/a.PNG", "image/png"},       {"/a.svg", "image/svg+xml"},       {"/fonts/licenses/OFL.txt", "text/plain"},
        {"/LICENSE", "application/octet-stream"}, {"/a.unknown", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(host::mime_type(path), type) << path;
}

TEST(ServeAsset, AnswersPagesFilesAndRefusals) {
    const std::string csp = "default-src 'self'";
    struct Case {
        const char* path;
        int status;
    };
    // The 404 rows pass the path check and miss in the lookup: "/..." is not "..", and
    // "/index.html/" has no double slash but is no key. Escapes are judged after decoding, so
    // "/%69ndex.html" finds the page, while "/%2Findex.html" becomes "//index.html" and gets 400.
    const Case cases[] = {
        {"/", 200},
        {"/index.html", 200},
        {"/%69ndex.html", 200},
        {"/no-such-file.js", 404},
        {"/...", 404},
        {"/index.html/", 404},
        {"/../etc/passwd", 400},
        {"/a/../index.html", 400},
        {"/..", 400},
        {"/a/%2e%2e/index.html", 400},
        {"/%2E%2E/x", 400},
        {"/a\\b", 400},
        {"/a%5cb", 400},
        {"/a%00b", 400},
        {"/a%zz", 400},
        {"/a%4", 400},
        {"relative.html", 400},
        {"", 400},
        {"//index.html", 400},
        {"/%2Findex.html", 400},
        {"/locales//en.json", 400},
    };
    // Comparing the whole header list also catches a policy that is sent twice, once by refusal
    // and once by serve_asset.
    const std::vector<std::pair<std::string, std::string>> policy{{"Content-Security-Policy", csp}};
    for (const auto& c : cases) {
        auto answer = host::serve_asset(c.path, csp);
        EXPECT_EQ(answer.status, c.status) << c.path;
        // Whatever is opened as a document, a refusal included, runs no inline script.
        EXPECT_EQ(answer.headers, policy) << c.path;
        if (c.status != 200) {
            EXPECT_EQ(answer.content_type, "text/plain") << c.path;
        }
    }
    auto page = host::serve_asset("/", csp);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(page.body, *host::decompress(*host::find_file("/index.html")));
    // Called directly, refusal adds the policy itself, unlike the refusals inside serve_asset.
    EXPECT_EQ(host::refusal(403, "Forbidden", csp).headers, policy);
}

// Keys are sent as request paths without escaping, so a front-end file with "%" in its name would
// fail here.
TEST(ServeAsset, SendsThePolicyWithEveryFile) {
    const std::vector<std::pair<std::string, std::string>> policy{{"Content-Security-Policy", "policy"}};
    for (const auto& file : host::embedded_files()) {
        auto answer = host::serve_asset(file.path, "policy");
        ASSERT_EQ(answer.status, 200) << file.path;
        EXPECT_EQ(answer.content_type, host::mime_type(file.path));
        EXPECT_EQ(answer.headers, policy) << file.path;
    }
}

} // namespace
