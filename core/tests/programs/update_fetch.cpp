// Reads an update manifest, downloads its package and verifies it as an install does, without installing:
//   test-update_fetch MANIFEST-URL PUBKEY-BASE64 CA-FILE     prints "verified BYTES" or the failure (status 1)
// The update benchmark times it against curl and minisign.
#include "update/minisign.hpp"
#include "platform/constants.hpp"
#include "update/update_download.hpp"
#include "update/updater.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: test-update_fetch MANIFEST-URL PUBKEY-BASE64 CA-FILE\n");
        return 2;
    }
    auto fetch = [&](const std::string& url, std::uint64_t limit) {
        update_download::Request request;
        request.url = url;
        request.max_bytes = limit;
        request.ca_file = argv[3];
        return update_download::download(request);
    };
    auto text = fetch(argv[1], 1u << 20);
    if (!text) return std::fprintf(stderr, "%s\n", text.error().c_str()), 1;
    auto manifest = updater::parse_manifest(*text, platform::UPDATE_PLATFORM);
    if (!manifest) return std::fprintf(stderr, "%s\n", manifest.error().c_str()), 1;
    auto package = fetch(manifest->url, 256u << 20);
    if (!package) return std::fprintf(stderr, "%s\n", package.error().c_str()), 1;
    auto verified = updater::verify_package(argv[2], *manifest, *package, platform::UPDATE_PLATFORM);
    if (!verified) return std::fprintf(stderr, "%s\n", verified.error().c_str()), 1;
    std::printf("verified %zu\n", package->size());
    return 0;
}
