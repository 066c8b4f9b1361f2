// A loopback HTTPS update host for the update tests and benchmark (cpp-httplib with OpenSSL):
//   test-update_host CERT KEY ROOT     prints its port on the first line, then serves until killed:
//   /launcher-updates/latest.json      ROOT/latest.json, read anew for each request
//   /files/NAME                        ROOT/NAME with its length
//   /chunked/NAME                      ROOT/NAME without a length, in chunks
//   /truncated/NAME                    announces ROOT/NAME's length, sends half and closes
//   /stall/NAME                        announces ROOT/NAME's length, sends 1 KiB and then nothing for 20 s
//   /drip/NAME                         announces ROOT/NAME's length, sends one byte every 100 ms
//   /trickle                           blanks without a length, 2 KiB every 100 ms, 2 MiB in all
//   /redirect/N/NAME                   N redirects in a row, then /files/NAME
//   /to-http/NAME                      a redirect to the plain-http address of /files/NAME
//   /endless                           zeros without a length, 300 MiB
//   /announced-huge                    announces 300 MiB, sends zeros
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Null means the file could not be opened, while an empty file gives a pointer to an empty text.
// The pointer is shared because the content providers below run after their handler has returned
// and must keep the bytes alive.
std::shared_ptr<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    return std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::size_t HUGE_BYTES = 300u << 20;
// At 2048 bytes per 100 ms this takes 1024 chunks, about 102 seconds in all.
constexpr std::size_t TRICKLE_BYTES = 2u << 20;

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: test-update_host CERT KEY ROOT\n");
        return 2;
    }
    const std::string root = argv[3];
    httplib::SSLServer server(argv[1], argv[2]);
    if (!server.is_valid()) {
        std::fprintf(stderr, "test-update_host: the certificate or key cannot be read\n");
        return 1;
    }
    // Declared before the handlers because /to-http captures it by reference. It gets its value
    // after binding and before the server listens, so no request sees the 0.
    int port = 0;
    // Any name containing ".." is answered with 404 without touching the disk. On null the status
    // is already set, so a handler only has to return.
    auto file_or_404 = [&](const std::string& name, httplib::Response& res) -> std::shared_ptr<std::string> {
        auto body = name.find("..") == std::string::npos ? read_whole(root + "/" + name) : nullptr;
        if (!body) res.status = 404;
        return body;
    };

    server.Get("/launcher-updates/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        if (auto body = file_or_404("latest.json", res)) res.set_content(*body, "application/json");
    });
    // The group also matches slashes, so NAME may lie in a subfolder of ROOT.
    server.Get(R"(/files/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (auto body = file_or_404(req.matches[1], res)) res.set_content(*body, "application/octet-stream");
    });
    server.Get(R"(/chunked/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = file_or_404(req.matches[1], res);
        if (!body) return;
        // The library calls the provider again with the number of bytes sent so far until done()
        // is called. A file of 40000 bytes goes out as 16384, 16384 and 7232 bytes, and the fourth
        // call ends the response.
        res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            return sink.write(body->data() + offset, std::min<std::size_t>(16384, body->size() - offset));
        });
    });
    server.Get(R"(/truncated/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = file_or_404(req.matches[1], res);
        if (!body) return;
        // For 1000 bytes the header announces 1000 and the first call sends 500. The library then
        // asks again at offset 500, and the false return makes it drop the connection with the
        // rest unsent.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false; // the connection closes early
                                     sink.write(body->data(), body->size() / 2);
                                     return true;
                                 });
    });
    server.Get(R"(/stall/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = file_or_404(req.matches[1], res);
        if (!body) return;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Only the first call sends anything. A file of at most 1024
                                     // bytes is complete after it, so such a file does not stall.
                                     if (offset == 0) return sink.write(body->data(), std::min<std::size_t>(1024, body->size()));
                                     // 100 sleeps of 200 ms make the 20 seconds. Sleeping in short
                                     // steps lets the thread leave soon after the client has gone
                                     // instead of being held for the full time.
                                     for (int i = 0; i < 100 && sink.is_writable(); ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                     return false;
                                 });
    });
    server.Get(R"(/drip/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = file_or_404(req.matches[1], res);
        if (!body) return;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Each call sends one byte, and the library comes back with
                                     // the next offset, so a file of 600 bytes takes about a
                                     // minute. Data keeps arriving, so a client that limits only
                                     // the silence between bytes would wait for all of it.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return sink.is_writable() && sink.write(body->data() + offset, 1);
                                 });
    });
    server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
            static const std::string blanks(2048, ' ');
            // The size is a multiple of the 2048 blanks, so the total comes out exact.
            if (offset >= TRICKLE_BYTES) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.is_writable() && sink.write(blanks.data(), blanks.size());
        });
    });
    server.Get(R"(/redirect/(\d+)/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        // The count falls by one per hop: /redirect/3/a leads to /redirect/2/a, /redirect/1/a and
        // then /files/a, which is three redirects. A count of 0 behaves like 1.
        int left = std::stoi(req.matches[1]);
        std::string name = req.matches[2];
        res.set_redirect(left > 1 ? "/redirect/" + std::to_string(left - 1) + "/" + name : "/files/" + name);
    });
    server.Get(R"(/to-http/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        // The port is read when the request arrives, by which time it is bound. It is the HTTPS
        // port, and nothing here answers plain http on it: the route is for checking whether a
        // client follows such a redirect at all.
        res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/files/" + std::string(req.matches[1]));
    });
    server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // Static, so the 64 KiB block is built once and reused for the 4800 writes that make
            // up 300 MiB.
            static const std::string zeros(1 << 16, '\0');
            if (offset >= HUGE_BYTES) {
                sink.done();
                return true;
            }
            return sink.write(zeros.data(), zeros.size());
        });
    });
    server.Get("/announced-huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(HUGE_BYTES, "application/octet-stream",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string zeros(1 << 16, '\0');
                                     // length is what remains of the announced size, so the
                                     // smaller of the two keeps the last write from going past it.
                                     return sink.write(zeros.data(), std::min(length, zeros.size()));
                                 });
    });

    // Binding is separate from listening so that the port the system chose can be printed before
    // the call that blocks.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("%d\n", port);
    // Stdout is usually fully buffered when it is a pipe, and the next call does not return while
    // the server runs, so without the flush a parent process would wait for the port in vain.
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
