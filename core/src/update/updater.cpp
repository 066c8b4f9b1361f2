/*
 * Keeps the state of an update and moves the windows along with it. The status lives in memory in
 * UpdateState, behind a mutex, and in a small record file that carries an install across the
 * restart. A check goes from open_check to end_check, called by the window's close or by the
 * watchdog. An install claims the status with begin_install, moves on through set_phase and leaves
 * its record with write_record; the next start picks that up in resume_pending, and finish clears
 * it. The version comparison decides whether an offer is newer.
 */
#include "update/updater.hpp"

#include "app/app.hpp"
#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <charconv>
#include <chrono>
#include <thread>

namespace updater {

namespace {

constexpr std::string_view RECORD_NAME = "update-pending.json";

// Both lookups walk this table, so a new phase needs a row here. The names also go into the record
// file and the events, so renaming one changes what an existing record means.
constexpr std::pair<UpdatePhase, std::string_view> PHASE_NAMES[] = {
    {UpdatePhase::Check, "check"},     {UpdatePhase::Download, "download"}, {UpdatePhase::Verify, "verify"},
    {UpdatePhase::Install, "install"}, {UpdatePhase::Restart, "restart"},   {UpdatePhase::Game, "game"},
};

// ---- versions

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    // Views into the parsed text, which therefore has to outlive the Version. Empty for a release
    // without a pre-release part.
    std::vector<std::string_view> pre;
};

// An empty text is not a number, which the explicit test ensures: the search alone would accept
// it.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts "0" and "14" but not "01", an empty text or a sign. A value beyond 64 bits makes
// from_chars report an error and gives nothing instead of wrapping around.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part; the
// callers rely on this to refuse such input.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<Version> parse_version(std::string_view text) {
    // The build part is cut off first because it may contain a hyphen: in "1.2.3+a-b" the hyphen
    // would otherwise start a pre-release. "1.2.3-rc.1+x" leaves the core "1.2.3" and the parts
    // "rc" and "1".
    text = text.substr(0, text.find('+'));
    std::string_view core = text.substr(0, text.find('-'));
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    auto major = number(numbers[0]), minor = number(numbers[1]), patch = number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    Version version{*major, *minor, *patch, {}};
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = split(text.substr(dash + 1), '.');
        for (auto part : version.pre) {
            // A trailing hyphen as in "1.2.3-" arrives here as one empty part and makes the
            // version invalid.
            if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                    std::string_view::npos)
                return std::nullopt;
        }
    }
    return version;
}

int compare_pre(std::string_view a, std::string_view b) {
    bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        // Numbers are compared by length and then as text, which avoids any overflow: 9 comes
        // before 10 because it is shorter, and 10 before 12 by its second digit.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    // A numeric part sorts before one with letters, so 1.0.0-1 is older than 1.0.0-rc.
    if (a_number != b_number) return a_number ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// ---- the record

void delete_record() {
    // Without a data folder there is no record to delete, and a failed removal is ignored, since
    // the callers go on to restore the windows either way.
    if (auto path = pending_path()) (void)platform::remove_path(*path);
}

} // namespace

std::string_view phase_name(UpdatePhase phase) {
    for (auto [value, name] : PHASE_NAMES)
        if (value == phase) return name;
    return "check";
}

std::optional<UpdatePhase> phase_from_name(std::string_view name) {
    for (auto [value, known] : PHASE_NAMES)
        if (known == name) return value;
    return std::nullopt;
}

// The phases in which an install holds the status. Check and Game are left out, so begin_install
// may take over from either.
bool installing(UpdatePhase phase) {
    return phase == UpdatePhase::Download || phase == UpdatePhase::Verify || phase == UpdatePhase::Install ||
           phase == UpdatePhase::Restart;
}

// Writes the four keys that read_pending requires; a key added or renamed here has to follow
// there.
nlohmann::ordered_json to_json(const PendingUpdate& update) {
    return {{"from", update.from}, {"to", update.to}, {"notes", update.notes}, {"phase", phase_name(update.phase)}};
}

// All four keys must be present with the right types, or the record is refused as a whole; further
// keys are ignored. The result is built up locally, so a caller does not see a half-filled update.
std::expected<PendingUpdate, std::string> read_pending(std::string_view text) {
    auto doc = util::parse_strict_json(text);
    if (!doc) return std::unexpected(doc.error());
    const auto& value = doc->value;
    if (!value.is_object()) return std::unexpected(std::string("the update record is not an object"));
    PendingUpdate update;
    for (std::string_view key : {"from", "to", "notes", "phase"})
        if (!value.contains(key)) return std::unexpected("the update record has no " + std::string(key));
    if (!value["from"].is_string() || !value["to"].is_string())
        return std::unexpected(std::string("the update record's versions are not texts"));
    update.from = value["from"].get<std::string>();
    update.to = value["to"].get<std::string>();
    if (!value["notes"].is_array()) return std::unexpected(std::string("the update record's notes are not a list"));
    for (const auto& note : value["notes"]) {
        if (!note.is_string()) return std::unexpected(std::string("the update record's notes are not texts"));
        update.notes.push_back(note.get<std::string>());
    }
    const auto* phase = &value["phase"];
    // For example, {"game":null} reads as the Game phase; the value beside the key is not looked
    // at.
    if (phase->is_object() && phase->size() == 1) {
        // A phase may also come as an object whose only key is its name.
        auto name = phase->begin().key();
        if (auto known = phase_from_name(name)) {
            update.phase = *known;
            return update;
        }
        return std::unexpected("unknown update phase " + name);
    }
    if (!phase->is_string()) return std::unexpected(std::string("the update record's phase is not a name"));
    auto known = phase_from_name(phase->get<std::string>());
    if (!known) return std::unexpected("unknown update phase " + phase->get<std::string>());
    update.phase = *known;
    return update;
}

// Returns a snapshot, which may be out of date as soon as the lock is released. A decision that
// has to hold belongs in one of the methods that test and change under one lock.
std::optional<PendingUpdate> UpdateState::copy() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void UpdateState::replace(std::optional<PendingUpdate> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
}

std::optional<PendingUpdate> UpdateState::take() {
    std::lock_guard lock(mutex_);
    // A plain move would leave the optional engaged with a moved-from value; the exchange empties
    // it.
    return std::exchange(value_, std::nullopt);
}

// The test and the reset share one lock, so when the closing window and the watchdog arrive
// together only one of them gets true. A status in another phase is left alone.
bool UpdateState::take_check() {
    std::lock_guard lock(mutex_);
    if (!value_ || value_->phase != UpdatePhase::Check) return false;
    value_.reset();
    return true;
}

// Claims the status for an install: of two callers at the same moment one stores its status and
// the other gets false. The status of a check or a finished update is overwritten.
bool UpdateState::begin_install(PendingUpdate status) {
    std::lock_guard lock(mutex_);
    if (value_ && installing(value_->phase)) return false;
    value_ = std::move(status);
    return true;
}

// Gives -1, 0 or 1, or nothing when either text is not a version. The numbers are compared as
// numbers, so 0.6.9 is older than 0.6.14, and the first difference decides. A part after "+" has
// no influence.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a), y = parse_version(b);
    if (!x || !y) return std::nullopt;
    for (auto [p, q] : {std::pair{x->major, y->major}, {x->minor, y->minor}, {x->patch, y->patch}})
        if (p != q) return p < q ? -1 : 1;
    // A pre-release comes before its release.
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i)
        if (int c = compare_pre(x->pre[i], y->pre[i])) return c;
    // All shared parts are equal here, so the longer list is the newer one: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return x->pre.size() == y->pre.size() ? 0 : x->pre.size() < y->pre.size() ? -1 : 1;
}

// ---- state and windows

std::optional<PendingUpdate> current_update(lib::App& app) { return app.states.update_state.copy(); }

void store_update(lib::App& app, std::optional<PendingUpdate> status) {
    app.states.update_state.replace(std::move(status));
}

// Stores before it sends, so a listener that asks for the status on the event already finds the
// new phase. The caller's own copy changes as well and can be passed on to the next step.
void set_phase(lib::App& app, PendingUpdate& status, UpdatePhase phase) {
    status.phase = phase;
    store_update(app, status);
    lib::emit_json(app, "update-phase", phase_name(phase));
}

// Reuses an update window that already exists and opens one otherwise. Only failing to show or
// open it is an error; focusing it and hiding the main window are attempts whose results are
// dropped.
std::expected<void, std::string> open_update_window(lib::App& app) {
    if (app.host.window_state("update").exists) {
        if (auto shown = app.host.window("update", lib::WindowOp::Show); !shown) return shown;
        (void)app.host.window("update", lib::WindowOp::Focus);
    } else if (auto opened = app.host.window("update", lib::WindowOp::Open); !opened) {
        return opened;
    }
    // Hidden only after the update window is up: the returns above leave the main window as it
    // was, so a failure does not take away the user's last window.
    if (app.host.window_state("main").exists) (void)app.host.window("main", lib::WindowOp::Hide);
    return {};
}

void show_launcher(lib::App& app) {
    if (app.host.window_state("main").exists) {
        (void)app.host.window("main", lib::WindowOp::Show);
        (void)app.host.window("main", lib::WindowOp::Restore);
        (void)app.host.window("main", lib::WindowOp::Focus);
    }
    // Closed last, after the main window has been asked to show, so that the launcher is not left
    // without a window in between.
    if (app.host.window_state("update").exists) (void)app.host.window("update", lib::WindowOp::Close);
}

std::expected<std::filesystem::path, std::string> pending_path() {
    auto folder = paths::data_dir();
    if (!folder) return std::unexpected(folder.error());
    return *folder / RECORD_NAME;
}

std::expected<void, std::string> write_record(const PendingUpdate& status) {
    // Works on a copy: the record always says Game, the phase in which the next start continues,
    // while the caller's status keeps its own.
    PendingUpdate record = status;
    record.phase = UpdatePhase::Game;
    auto path = pending_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    if (path->has_parent_path()) {
        // An existing folder is not an error here; only a folder that cannot be made ends the
        // call.
        std::filesystem::create_directories(path->parent_path(), error);
        if (error) return std::unexpected(path->parent_path().string() + ": " + error.message());
    }
    // Written atomically with access for the owner only, so a crash midway does not leave half a
    // record for read_pending.
    if (auto written = platform::write_file_atomic(*path, to_json(record).dump(), 0600); !written)
        return std::unexpected(path->string() + ": " + written.error().message());
    return {};
}

// Ends an update in any phase and returns the status it held, or nothing if there was none. The
// record is deleted and the windows are restored in both cases.
std::optional<PendingUpdate> finish(lib::App& app) {
    auto removed = app.states.update_state.take();
    delete_record();
    show_launcher(app);
    return removed;
}

bool end_check(lib::App& app) {
    // Returning early protects an install: once it has taken over the status, a late close or
    // watchdog must not delete its record or close its window.
    if (!app.states.update_state.take_check()) return false;
    delete_record();
    show_launcher(app);
    // An install may have begun between the check's end and the windows above: its window stays in front.
    if (auto now = current_update(app); now && installing(now->phase)) (void)open_update_window(app);
    return true;
}

// Called with the running version to continue an update that replaced the executable before this
// start. With no record it does nothing.
void resume_pending(lib::App& app, std::string_view version) {
    auto path = pending_path();
    if (!path) return;
    auto text = platform::read_small_file(*path);
    // Missing, unreadable or not UTF-8: kept for the next start.
    if (!text || !platform::is_valid_utf8(*text)) return;
    auto record = read_pending(*text);
    // With a record for 0.6.15, a running 0.6.15 continues, while a running 0.6.14 means that the
    // replacement did not happen, so the record is dropped. One that cannot be parsed is dropped
    // too.
    if (!record || record->to != version) {
        (void)platform::remove_path(*path);
        return;
    }
    store_update(app, *record);
    // Without a window the user could not end the update, so it is finished at once, which also
    // deletes the record.
    if (auto opened = open_update_window(app); !opened) (void)finish(app);
}

void open_check(lib::App& app, std::string_view version, std::chrono::milliseconds watchdog) {
    // Any status, whether a check, an install or a resumed update, already owns the update window,
    // so no second check begins.
    if (current_update(app)) return;
    // The target version stays empty because nothing has been found yet.
    PendingUpdate status{std::string(version), "", {}, UpdatePhase::Check};
    set_phase(app, status, UpdatePhase::Check);
    if (auto opened = open_update_window(app); !opened) {
        (void)finish(app);
        return;
    }
    // The hook runs while the toolkit closes the window: the end of the check (which shows the main window and
    // would close this one again) waits for a worker, after the close is done.
    app.host.on_close_request("update", [&app] { lib::spawn(app, [&app] { (void)end_check(app); }); });
    // Ends the check if nothing else has by the deadline, so a window that does not respond cannot
    // keep the main one hidden. The worker refers to the app, which must outlive it.
    lib::spawn(app, [&app, watchdog] {
        // Waits in short steps and leaves early once the check is over: nothing could end it then.
        const auto deadline = std::chrono::steady_clock::now() + watchdog;
        while (std::chrono::steady_clock::now() < deadline) {
            auto now = current_update(app);
            if (!now || now->phase != UpdatePhase::Check) return;
            // Sleeps 100 ms or whatever is left, so a watchdog of 250 ms waits about 100, 100 and
            // 50. If the deadline passes just before this line the duration is negative, and
            // sleep_for returns at once.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(100), deadline - std::chrono::steady_clock::now()));
        }
        (void)watchdog_fired(app);
    });
}

// Answers whether it was the watchdog that ended the check; false means that the check was already
// over or an install had taken its place.
bool watchdog_fired(lib::App& app) { return end_check(app); }

} // namespace updater
