// The stand-in online service as a real child process on 127.0.0.1, with its controls and request log.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testing_support {

class Standin {
public:
    /// Starts the stand-in; with a certificate and key it serves HTTPS.
    explicit Standin(std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = std::nullopt);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT" (https with TLS).
    std::string url() const;
    /// POST to a control path (e.g. "/control/fault"); the answer's JSON.
    nlohmann::json control(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
    /// GET of a control path.
    nlohmann::json get(const std::string& path);
    /// The request log: [{method, path, body, token, port}], port being the client side of the connection.
    nlohmann::json log() { return get("/control/log"); }
    /// The paths of the request log, in order.
    std::vector<std::string> logged_paths();
    void clear_log() { control("/control/log/clear"); }

private:
    platform::Process process_;
    int port_ = 0;
    bool tls_ = false;
};

} // namespace testing_support
