/*
 * Runs a server program as a child process and talks to it over loopback HTTP or HTTPS. The
 * constructor spawns it and reads the port from its first line of output, which the URL and later
 * requests depend on. The TLS choice made there also fixes the scheme and client type of those
 * requests. Each request opens a new client and parses the answer as JSON; the destructor kills
 * the child before waiting for it.
 */
#include "standin.hpp"

#include <httplib.h>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace {
std::unique_ptr<httplib::Client> control_client(int port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10, 0);
    return client;
}

std::unique_ptr<httplib::SSLClient> control_tls_client(int port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->enable_server_certificate_verification(false); // the test's own throwaway certificate
    client->set_read_timeout(10, 0);
    return client;
}
} // namespace

Standin::Standin(std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls) : tls_(tls.has_value()) {
    platform::Command command;
    command.program = std::filesystem::path(ORVAN_TEST_PROGRAMS_DIR) / "test-tavrine-standin";
    if (tls) command.args = {"--tls", tls->first.string(), tls->second.string()};
    command.out = platform::Stdio::Pipe;
    command.err = platform::Stdio::Inherit;
    auto started = platform::spawn(command);
    if (!started) throw std::runtime_error("stand-in did not start: " + started.error());
    process_ = std::move(*started);
    std::string line;
    // Reading byte by byte blocks until the child prints its newline. If the child exits first,
    // read returns 0 and the prefix check throws with whatever arrived.
    char c;
    while (::read(process_.out.get(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("port ")) throw std::runtime_error("stand-in said: " + line);
    // The prefix is five characters long, so "port 4711" leaves "4711".
    port_ = std::stoi(line.substr(5));
}

Standin::~Standin() {
    process_.kill_group();
    process_.wait();
}

std::string Standin::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

nlohmann::json Standin::control(const std::string& path, const nlohmann::json& body) {
    httplib::Result result = tls_ ? control_tls_client(port_)->Post(path, body.dump(), "application/json")
                                  : control_client(port_)->Post(path, body.dump(), "application/json");
    // The result is empty when no response arrived; an HTTP error status still passes, and its
    // body is parsed.
    if (!result) throw std::runtime_error("control failed: " + path);
    return nlohmann::json::parse(result->body);
}

nlohmann::json Standin::get(const std::string& path) {
    httplib::Result result = tls_ ? control_tls_client(port_)->Get(path) : control_client(port_)->Get(path);
    if (!result) throw std::runtime_error("control failed: " + path);
    return nlohmann::json::parse(result->body);
}

std::vector<std::string> Standin::logged_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : log()) paths.push_back(entry["path"].get<std::string>());
    return paths;
}

} // namespace testing_support
