// A stand-in for the game runtime orvan.exe. Tests copy it into a developer build folder as orvan.exe; it
// does what the file fake-scenario.json beside it says and records how it was started.
//
// Every start appends one JSON line to fake-runs.jsonl (game runs) or fake-tool-runs.jsonl (runs with
// --list_gpus=true) beside it: {"args":[...],"cwd":...,"env":{...},"sigpipeIgnored":B,"ownSession":B,
// "stdinNull":B}.
//
// The scenario: {"runs":[[STEP...],...], "list_gpus":[STEP...]}. Game run number N (counted from 0 by the
// lines already in fake-runs.jsonl) follows runs[N], or the last entry when there are fewer. Without a
// scenario a run exits 0 at once. Steps, each an object with one key:
//   {"out":TEXT} {"err":TEXT}        write TEXT and a line feed to standard output or error
//   {"out_hex":HEX} {"err_hex":HEX}  write raw bytes
//   {"flood":{"lines":N,"bytes":B,"stream":"out"|"err","each":false}}  N lines of B bytes plus a line
//                                    feed, as fast as possible: in large blocks, or with "each" one write a
//                                    line, as a log that flushes every line does
//   {"shaders":N}                    the shader progress lines "ORVAN_SHADERS I N", then "ORVAN_SHADERS_DONE
//   N"
//   {"sleep_ms":N}                   sleep
//   {"grandchild_ms":N}              start a child that keeps both outputs open for N ms
//   {"grandchild_until":NAME}        start a child that keeps every descriptor open until the file NAME
//                                    exists beside it (at most 60 s): what a tool leaves running
//   {"write_until_closed":NAME}      write lines to standard output until a write fails (at most 20 s), then
//                                    write the failure's errno name (e.g. "EPIPE") to the file NAME beside it
//   {"touch":NAME}                   create the file NAME beside it
//   {"remove":NAME}                  remove the file NAME beside it (its own orvan.exe, to fail a restart)
//   {"exit":N}                       exit with code N
//   {"signal":N}                     die by signal N
//   {"until_file":NAME}              wait until the file NAME exists beside it (at most 60 s), so a test decides
//                                    when a running game ends
//
// Achievements export runs (--export_achievements=FOLDER, optionally --export_achievements_from=FILE) are
// recorded in fake-export-runs.jsonl and follow "export":[[STEP...],...] by their own count; without it an
// export run exits 0 having written nothing. Besides the steps above they know:
//   {"export_json":TEXT}             write TEXT as FOLDER/achievements.json (folders created)
//   {"export_icon":{"id":N,"hex":HEX}}   write the bytes as FOLDER/icons/N.png; {"id":N,"bytes":B} B bytes
//   {"export_from_source":true}      copy FILE as FOLDER/achievements.json
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path own_folder(const char* argv0) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) exe = fs::absolute(argv0);
    return exe.parent_path();
}

// Writes everything, retrying short writes; answers the errno of a failure, or 0.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void write_line(int fd, const std::string& text) {
    std::string line = text + "\n";
    write_all(fd, line.data(), line.size());
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

size_t count_lines(const fs::path& file) {
    std::ifstream in(file);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

bool sigpipe_ignored() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

bool stdin_is_null() {
    struct stat in {
    }, null{};
    return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
           in.st_rdev == null.st_rdev;
}

void record(const fs::path& log, int argc, char** argv) {
    Json entry;
    entry["args"] = Json::array();
    for (int i = 1; i < argc; ++i)
        entry["args"].push_back(argv[i]);
    std::error_code ec;
    entry["cwd"] = fs::current_path(ec).string();
    Json env = Json::object();
    for (char** e = environ; *e; ++e) {
        std::string pair = *e;
        auto eq = pair.find('=');
        if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    entry["env"] = env;
    entry["sigpipeIgnored"] = sigpipe_ignored();
    entry["ownSession"] = ::getsid(0) == ::getpid();
    entry["stdinNull"] = stdin_is_null();
    std::ofstream(log, std::ios::app) << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

void flood(const Json& spec) {
    const long lines = spec.value("lines", 0L);
    const size_t bytes = spec.value("bytes", static_cast<size_t>(80));
    const int fd = spec.value("stream", std::string("out")) == "err" ? 2 : 1;
    std::string line(bytes, 'x');
    line += '\n';
    std::string block;
    const size_t per_block = spec.value("each", false) ? 1 : std::max<size_t>(1, (64 * 1024) / line.size());
    for (size_t i = 0; i < per_block; ++i)
        block += line;
    long left = lines;
    while (left > 0) {
        long n = std::min<long>(left, static_cast<long>(per_block));
        if (write_all(fd, block.data(), static_cast<size_t>(n) * line.size())) return;
        left -= n;
    }
}

void write_until_closed(const fs::path& marker) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int failure = 0;
    while (std::chrono::steady_clock::now() < until) {
        static const std::string line = "still running\n";
        if ((failure = write_all(1, line.data(), line.size()))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ofstream(marker) << (failure == EPIPE ? "EPIPE"
                              : failure        ? std::strerror(failure)
                                               : "never closed")
                          << "\n";
}

void run_step(const Json& step, const fs::path& folder) {
    if (step.contains("out"))
        write_line(1, step["out"].get<std::string>());
    else if (step.contains("err"))
        write_line(2, step["err"].get<std::string>());
    else if (step.contains("out_hex")) {
        auto bytes = from_hex(step["out_hex"].get<std::string>());
        write_all(1, bytes.data(), bytes.size());
    } else if (step.contains("err_hex")) {
        auto bytes = from_hex(step["err_hex"].get<std::string>());
        write_all(2, bytes.data(), bytes.size());
    } else if (step.contains("flood"))
        flood(step["flood"]);
    else if (step.contains("shaders")) {
        int total = step["shaders"].get<int>();
        for (int i = 1; i <= total; ++i)
            write_line(1, "ORVAN_SHADERS " + std::to_string(i) + " " + std::to_string(total));
        write_line(1, "ORVAN_SHADERS_DONE " + std::to_string(total));
    } else if (step.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<long>()));
    } else if (step.contains("grandchild_ms")) {
        long ms = step["grandchild_ms"].get<long>();
        if (::fork() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            _exit(0);
        }
    } else if (step.contains("grandchild_until")) {
        const fs::path wanted = folder / step["grandchild_until"].get<std::string>();
        if (::fork() == 0) {
            for (int waited = 0; waited < 60000 && !fs::exists(wanted); waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            _exit(0);
        }
    } else if (step.contains("write_until_closed")) {
        write_until_closed(folder / step["write_until_closed"].get<std::string>());
    } else if (step.contains("touch")) {
        std::ofstream(folder / step["touch"].get<std::string>()) << "";
    } else if (step.contains("remove")) {
        std::error_code ec;
        fs::remove(folder / step["remove"].get<std::string>(), ec);
    } else if (step.contains("exit")) {
        _exit(step["exit"].get<int>());
    } else if (step.contains("until_file")) {
        const fs::path wanted = folder / step["until_file"].get<std::string>();
        for (int waited = 0; waited < 60000 && !fs::exists(wanted); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (step.contains("signal")) {
        int sig = step["signal"].get<int>();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

// ---- Achievements export runs ----

struct ExportRun {
    fs::path folder;
    fs::path source;
};

std::optional<ExportRun> export_run(int argc, char** argv) {
    std::optional<ExportRun> run;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--export_achievements=")) {
            if (!run) run.emplace();
            run->folder = arg.substr(std::strlen("--export_achievements="));
        } else if (arg.starts_with("--export_achievements_from=")) {
            if (!run) run.emplace();
            run->source = arg.substr(std::strlen("--export_achievements_from="));
        }
    }
    if (run && run->folder.empty()) run.reset();
    return run;
}

void write_export_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

bool run_export_step(const Json& step, const ExportRun& run) {
    if (step.contains("export_json")) {
        write_export_file(run.folder / "achievements.json", step["export_json"].get<std::string>());
    } else if (step.contains("export_icon")) {
        const auto& icon = step["export_icon"];
        std::string bytes = icon.contains("hex") ? from_hex(icon["hex"].get<std::string>())
                                                 : std::string(icon.value("bytes", static_cast<size_t>(0)), '\x89');
        write_export_file(run.folder / "icons" / (std::to_string(icon["id"].get<unsigned long>()) + ".png"), bytes);
    } else if (step.contains("export_from_source")) {
        std::ifstream in(run.source, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        write_export_file(run.folder / "achievements.json", bytes.str());
    } else {
        return false;
    }
    return true;
}

} // namespace

// ---- Content tool runs: --install_content=PACKAGE and --make_dlc_patch=FOLDER (with --user_data_root=).
// They are logged to fake-tool-runs.jsonl and follow the scenario's "content" object:
//   {"content": {"install": RUN, "patch": RUN}}, RUN = {"steps":[STEP...], "folder":NAME, "campaign":B,
//   "answer":JSON or TEXT, "no_patch_file":B}, every member optional:
//   steps        the steps above, run first (sleep_ms, flood, out, out_hex, exit, ...)
//   folder       install: the content folder to make in USER/0000000000000000/3E7B19C4/00000002 (default:
//                the package's file name); "campaign" (default: the package's bytes after its 868-byte
//                header hold "campaign") puts StoneGame/CookedXbox360/SP_Bank_P.xxx in it; with both
//                "answer" and "campaign" given, the package is not read at all
//   answer       the answer line: a JSON value printed as one line, or a text printed as it is (default
//                {"ok":true,"display_name":D} for an install, D the first line of the package's bytes after
//                its header, or "Content"; {"ok":true,"kind":"dusk_warden"} for a patch)
//   no_patch_file  patch: do not write StoneGame/Patches/ScriptPatch_StoneGame.bin into the patch folder
//   exclusive    a file NAME beside it held for the whole run: when it is already there (another run is
//                going on), the run answers {"ok":false,"error":"overlapping runs"} at once
namespace content_tool {

std::string option_value(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(name)) return std::string(argv[i] + name.size());
    return {};
}

bool is_content_run(int argc, char** argv) {
    return !option_value(argc, argv, "--install_content=").empty() ||
           !option_value(argc, argv, "--make_dlc_patch=").empty();
}

std::string package_body(const fs::path& package) {
    std::ifstream in(package, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string all = bytes.str();
    return all.size() > 868 ? all.substr(868) : std::string();
}

void print_answer(const Json& answer, const Json& fallback) {
    const Json& chosen = answer.is_null() ? fallback : answer;
    write_line(1, chosen.is_string() ? chosen.get<std::string>() : chosen.dump());
}

int run(int argc, char** argv, const Json& scenario, const fs::path& folder) {
    const std::string package = option_value(argc, argv, "--install_content=");
    const bool install = !package.empty();
    const Json content = scenario.value("content", Json::object());
    const Json spec = content.value(install ? "install" : "patch", Json::object());
    std::optional<fs::path> held;
    if (spec.contains("exclusive")) {
        held = folder / spec["exclusive"].get<std::string>();
        int fd = ::open(held->c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) {
            write_line(1, R"({"ok":false,"error":"overlapping runs"})");
            return 0;
        }
        ::close(fd);
    }
    for (const auto& step : spec.value("steps", Json::array()))
        run_step(step, folder);
    const fs::path user = option_value(argc, argv, "--user_data_root=");
    if (install) {
        // The package is read only when its bytes decide something (a benchmark's large package is not).
        const bool read_body = !spec.contains("answer") || !spec.contains("campaign");
        const std::string body = read_body ? package_body(package) : std::string();
        const fs::path made = user / "0000000000000000/3E7B19C4/00000002" /
                              spec.value("folder", fs::path(package).filename().string());
        fs::create_directories(made);
        if (read_body) std::ofstream(made / "content.bin") << body.substr(0, 4096);
        if (spec.value("campaign", body.find("campaign") != std::string::npos)) {
            fs::create_directories(made / "StoneGame/CookedXbox360");
            std::ofstream(made / "StoneGame/CookedXbox360/SP_Bank_P.xxx") << "bank";
        }
        std::string name = body.substr(0, body.find('\n'));
        print_answer(spec.value("answer", Json()),
                     Json{{"ok", true}, {"display_name", name.empty() ? "Content" : name}});
    } else {
        const fs::path patch = option_value(argc, argv, "--make_dlc_patch=");
        if (!spec.value("no_patch_file", false)) {
            fs::create_directories(patch / "StoneGame/Patches");
            std::ofstream(patch / "StoneGame/Patches/ScriptPatch_StoneGame.bin") << "patch";
        }
        print_answer(spec.value("answer", Json()), Json{{"ok", true}, {"kind", "dusk_warden"}});
    }
    if (held) fs::remove(*held);
    return 0;
}

} // namespace content_tool
// ---- End of the content tool runs.

int main(int argc, char** argv) {
    const fs::path folder = own_folder(argv[0]);
    bool listing = content_tool::is_content_run(argc, argv);
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "--list_gpus=true";
    const auto exporting = export_run(argc, argv);

    const fs::path log = folder / (exporting ? "fake-export-runs.jsonl"
                                   : listing ? "fake-tool-runs.jsonl"
                                             : "fake-runs.jsonl");
    const size_t run_number = count_lines(log);
    record(log, argc, argv);

    Json scenario = Json::object();
    if (std::ifstream in(folder / "fake-scenario.json"); in) {
        std::stringstream text;
        text << in.rdbuf();
        scenario = Json::parse(text.str(), nullptr, false);
        if (scenario.is_discarded()) {
            write_line(2, "fake runtime: fake-scenario.json is not JSON");
            return 90;
        }
    }

    if (content_tool::is_content_run(argc, argv)) return content_tool::run(argc, argv, scenario, folder);
    Json steps = Json::array();
    if (exporting) {
        if (auto runs = scenario.value("export", Json::array()); !runs.empty())
            steps = runs[std::min(run_number, runs.size() - 1)];
        for (const auto& step : steps)
            if (!run_export_step(step, *exporting)) run_step(step, folder);
        return 0;
    }
    if (listing) {
        steps = scenario.value("list_gpus", Json::array());
    } else if (auto runs = scenario.value("runs", Json::array()); !runs.empty()) {
        steps = runs[std::min(run_number, runs.size() - 1)];
    }
    for (const auto& step : steps)
        run_step(step, folder);
    return 0;
}
