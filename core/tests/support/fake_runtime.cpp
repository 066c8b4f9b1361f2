/*
 * Sets up a private home and developer build around the fake runtime, then reads back what the
 * fake and the host recorded. The constructor prepares folders and environment; install() copies
 * the developer build's program into the runtime folder, where scenario() writes its input and
 * runs() and tool_runs() find its logs. The event helpers work on the FakeHost's list under its
 * mutex, since events may arrive from other threads.
 */
#include "fake_runtime.hpp"

#include <fstream>

namespace testing_support {

namespace fs = std::filesystem;

namespace {
std::vector<nlohmann::json> read_records(const fs::path& file) {
    std::vector<nlohmann::json> records;
    // A file that does not exist yet gives no lines, so the result is empty rather than an error.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        records.push_back(nlohmann::json::parse(line));
    return records;
}
} // namespace

FakeRuntimeWorld::FakeRuntimeWorld() {
    fs::create_directories(home());
    fs::create_directories(dev_build());
    fs::copy_file(fs::path(ORVAN_TEST_PROGRAMS_DIR) / "test-fake_runtime", dev_build() / "orvan.exe");
    env.set("HOME", home().string());
    // Has to match data(), which builds its path below the same home()/data.
    env.set("XDG_DATA_HOME", (home() / "data").string());
    env.set("ORVAN_RUNTIME_BUILD", dev_build().string());
    env.unset("ORVAN_KIT");
    env.unset("USERPROFILE");
    env.unset("APPDIR");
}

void FakeRuntimeWorld::install() const {
    fs::create_directories(runtime_folder());
    fs::copy_file(dev_build() / "orvan.exe", runtime_folder() / "orvan.exe",
                  fs::copy_options::overwrite_existing);
}

void FakeRuntimeWorld::scenario(const std::string& json_text) const {
    // Parsing first makes malformed scenario text throw in the test itself.
    write_file(runtime_folder() / "fake-scenario.json", nlohmann::json::parse(json_text).dump());
}

std::vector<nlohmann::json> FakeRuntimeWorld::runs() const {
    return read_records(runtime_folder() / "fake-runs.jsonl");
}

std::vector<nlohmann::json> FakeRuntimeWorld::tool_runs() const {
    return read_records(runtime_folder() / "fake-tool-runs.jsonl");
}

std::vector<std::string> events_named(FakeHost& host, const std::string& name) {
    std::lock_guard lock(host.mutex);
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : host.events)
        if (event == name) payloads.push_back(payload);
    return payloads;
}

bool wait_for_event(FakeHost& host, const std::string& name, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(host.mutex);
    // The predicate recounts the whole list at each wake-up, so events recorded before the call
    // count too. With `count` 2 and one already there, a single new one is enough.
    return host.changed.wait_for(lock, limit, [&] {
        size_t seen = 0;
        for (const auto& event : host.events)
            seen += event.first == name;
        return seen >= count;
    });
}

} // namespace testing_support
