/*
 * Tests the crash extract on two levels: collect_runtime_events directly on prepared journal
 * lines, and query_event_log as a real process. For the second, FakeJournal puts a shell script
 * named journalctl at the front of PATH, which notes its arguments and process id and then runs
 * the body a test gives it. The last test uses whatever journal the machine has.
 */
#include "diagnostics/crash_events.hpp"
#include "temp_env.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace diagnostics;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// The words "hunter2" and "secret" stand only in fields outside the allowed list, so finding
// either in an extract means that a field leaked.
const std::string crash_a =
    R"j({"__REALTIME_TIMESTAMP":"1765951200000000","COREDUMP_EXE":"/home/bob/Games/orvan.exe","COREDUMP_COMM":"orvan.exe",)j"
    R"j("COREDUMP_SIGNAL_NAME":"SIGSEGV","MESSAGE":"Process 42 (orvan.exe) of user 1000 dumped core.\n\nStack trace of thread 42:\n#0  0x0000 n/a (orvan.exe + 0x1234)",)j"
    R"j("COREDUMP_ENVIRON":"TOKEN=hunter2","COREDUMP_CMDLINE":"orvan.exe --password=hunter2","COREDUMP_OPEN_FDS":"0:/home/bob/secret"})j";
const std::string crash_other =
    R"j({"COREDUMP_EXE":"/usr/bin/firefox","MESSAGE":"Process 7 (firefox) dumped core."})j";
const std::string crash_upper = R"j({"COREDUMP_EXE":"C:/GAMES/ORVAN.EXE","COREDUMP_PID":"43"})j";
// The command name is given as a byte array; the first test expects it back as "orvan.exe".
const std::string crash_bytes =
    R"j({"COREDUMP_COMM":[111,114,118,97,110,46,101,120,101],"COREDUMP_PID":"44"})j";
// Names the runtime in MESSAGE alone, which shows that a match there is enough.
const std::string crash_late = R"j({"COREDUMP_PID":"45","MESSAGE":"fault in module orvan.exe"})j";

// A stand-in journalctl on PATH that runs `body` (a shell script) and records its arguments.
class FakeJournal {
  public:
    // The arguments and process id are written before `body` runs, so they can be read even when
    // the body fails or is killed. The old PATH stays behind the new folder because the bodies
    // need cat and sleep.
    explicit FakeJournal(const std::string& body) {
        auto script = dir_.path() / "journalctl";
        write_file(script, "#!/bin/sh\necho \"$@\" > '" + (dir_.path() / "args").string() + "'\necho $$ > '" +
                               (dir_.path() / "pid").string() + "'\n" + body);
        ::chmod(script.c_str(), 0755);
        env_.set("PATH", dir_.path().string() + ":" + std::getenv("PATH"));
    }
    const fs::path& folder() const { return dir_.path(); }

  private:
    // Declared before env_ and therefore destroyed after it, so the folder outlasts the changed
    // environment.
    TempDir dir_;
    ScopedEnv env_;
};

std::string records(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

} // namespace

TEST(CrashEvents, KeepsThreeRecordsOfTheRuntimeWithAllowedFieldsOnly) {
    // Four of the six lines name the runtime. The fourth of them, crash_late, falls to the limit
    // of three, and the skipped lines take no event number: crash_upper is the fourth line but
    // Event[1].
    auto output = records({crash_a, crash_other, "not json", crash_upper, crash_bytes, crash_late});
    auto extract = collect_runtime_events(output);
    EXPECT_EQ(extract, "Event[0]:\n"
                       "  Time: 2025-12-17 06:00 UTC\n"
                       "  COREDUMP_EXE: /home/bob/Games/orvan.exe\n"
                       "  COREDUMP_COMM: orvan.exe\n"
                       "  COREDUMP_SIGNAL_NAME: SIGSEGV\n"
                       "  MESSAGE:\n"
                       "    Process 42 (orvan.exe) of user 1000 dumped core.\n"
                       "    \n"
                       "    Stack trace of thread 42:\n"
                       "    #0  0x0000 n/a (orvan.exe + 0x1234)\n"
                       "Event[1]:\n"
                       "  COREDUMP_EXE: C:/GAMES/ORVAN.EXE\n"
                       "  COREDUMP_PID: 43\n"
                       "Event[2]:\n"
                       "  COREDUMP_COMM: orvan.exe\n"
                       "  COREDUMP_PID: 44\n");
    EXPECT_EQ(extract.find("hunter2"), std::string::npos);
    EXPECT_EQ(extract.find("secret"), std::string::npos);
    EXPECT_EQ(collect_runtime_events(records({crash_other})), "");
    EXPECT_EQ(collect_runtime_events(records({crash_late})).substr(0, 9), "Event[0]:");
}

TEST(CrashEvents, QueryTheJournalAsAProcess) {
    // Prints 3200 lines of 1024 digits and a line feed, 3,280,000 bytes in all, which is more than
    // the 2,097,152 that are kept.
    const std::string three_mib_filler =
        "i=0; while [ $i -lt 3200 ]; do printf '%01024d\\n' 0; i=$((i+1)); done\n";
    struct Case {
        const char* name;
        std::string body;
        bool found;
    };
    // The quoted 'EOF' stops the shell from expanding anything in the records, so the backslashes
    // of the JSON arrive unchanged.
    const std::vector<Case> cases = {
        {"matching records", "cat <<'EOF'\n" + records({crash_other, crash_a}) + "EOF\n", true},
        {"only other programs", "cat <<'EOF'\n" + records({crash_other}) + "EOF\n", false},
        {"no records at all", "exit 0\n", false},
        {"a failing journal, whatever it printed", "cat <<'EOF'\n" + records({crash_a}) + "EOF\nexit 1\n",
         false},
        {"a record within the first 2 MiB of a larger output",
         "cat <<'EOF'\n" + records({crash_a}) + "EOF\n" + three_mib_filler, true},
        {"a record after the first 2 MiB", three_mib_filler + "cat <<'EOF'\n" + records({crash_a}) + "EOF\n",
         false},
    };
    for (const auto& c : cases) {
        FakeJournal journal(c.body);
        auto extract = query_event_log(event_log_query_argv());
        EXPECT_EQ(extract.has_value(), c.found) << c.name;
        if (extract) {
            EXPECT_TRUE(extract->starts_with("Event[0]:\n")) << c.name;
        }
    }
}

TEST(CrashEvents, AsksForCoreDumpsWithAllowedFieldsOnly) {
    FakeJournal journal("exit 0\n");
    query_event_log(event_log_query_argv());
    auto args = testing_support::read_file(journal.folder() / "args");
    EXPECT_NE(args.find("--output=json"), std::string::npos);
    EXPECT_NE(args.find("MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"), std::string::npos);
    // The name directly after the equals sign shows that the timestamp was skipped without leaving
    // a comma behind.
    EXPECT_NE(args.find("--output-fields=COREDUMP_EXE,"), std::string::npos);
    EXPECT_EQ(args.find("ENVIRON"), std::string::npos);
    EXPECT_EQ(event_log_query_argv().size(), 7u);
}

TEST(CrashEvents, ASleepingJournalIsKilledAtTheLimit) {
    // `exec` makes sleep take over the shell's process id, so the id in the file is that of the
    // process to be killed. The record printed first shows that a timeout discards matches too.
    // The test waits out the real limit of five seconds.
    FakeJournal journal("cat <<'EOF'\n" + records({crash_a}) + "EOF\nexec sleep 60\n");
    EXPECT_FALSE(query_event_log(event_log_query_argv()).has_value());
    auto pid = std::stoi(testing_support::read_file(journal.folder() / "pid"));
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that was not
    // waited for would still count, so this also checks that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the journal process is still there";
}

TEST(CrashEvents, NoJournalMeansNothingFound) {
    // An empty argv is turned away before anything is started; the second call gets as far as
    // looking for the program.
    EXPECT_FALSE(query_event_log({}).has_value());
    EXPECT_FALSE(query_event_log({"orvan-no-such-journal-program"}).has_value());
}

// The real journal of this machine, when it has one: the query must end, and anything found is an extract.
TEST(CrashEvents, ThisMachinesJournal) {
    auto extract = query_event_log(event_log_query_argv());
    // Finding nothing passes as well, since a machine may have no journal or no such crash.
    if (extract) {
        EXPECT_TRUE(extract->starts_with("Event[0]:\n"));
    }
}
