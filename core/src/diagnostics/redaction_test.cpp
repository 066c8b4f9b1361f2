
/*
 * Tests the replacement of private data in text by placeholders such as <home>, <user> and <ip>. A
 * test fills a PrivateInputs, build_redaction_set turns it into private words and general rules,
 * and redact applies the First rules, then the words, then the Last rules, each to the output of
 * the one before. The tables of Case rows go through redacted(), so a new expectation is usually a
 * new row. Other tests check the word list, the names taken from the environment and the host name
 * file, streaming in pieces, very long lines, and agreement with a perl script.
 */
#include "util/text.hpp"
#include "platform/process.hpp"
#include "diagnostics/redaction.hpp"
#include "temp_env.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace diagnostics;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Builds a fresh set for each call, so no row depends on an earlier one. If the set cannot be
// built, the error is recorded as a non-fatal failure and the empty result lets the remaining rows
// still run.
std::string redacted(const PrivateInputs& inputs, std::string_view text) {
    auto set = build_redaction_set(inputs);
    EXPECT_TRUE(set.has_value()) << (set ? "" : set.error());
    return set ? redact(text, *set) : std::string();
}

// One table row. Empty inputs ({}) give no private words, so whatever changes in such a row is the
// work of the general rules alone.
struct Case {
    const char* name;
    PrivateInputs inputs;
    std::string text;
    std::string expected;
};

// The rows using this value also write the folder with forward slashes and in lower case, so one
// stored spelling has to match them all.
PrivateInputs home_bob_windows() {
    PrivateInputs inputs;
    inputs.home = "C:\\Users\\Bob";
    inputs.user_names = {"Bob"};
    return inputs;
}

// The values overlap on purpose for the tables: the game and saves folders lie inside home, and
// home contains the user name. A shorter word replaced first would break up the longer one, giving
// "<home>/Games/SR3" where "<game>" is expected. Both host forms are listed because the short form
// is not derived from the long one when the set is built.
PrivateInputs linux_player() {
    PrivateInputs inputs;
    inputs.home = "/home/bob";
    inputs.user_names = {"bob"};
    inputs.game_folder = "/home/bob/Games/SR3";
    inputs.saves_folder = "/home/bob/Documents/Saves";
    inputs.gamertags = {"Bob!"};
    inputs.host_names = {"pc1.example.lan", "pc1"};
    return inputs;
}

// With a single private word, a <user> in the result can only come from that name. The two helpers
// below do the same for gamertags and hosts.
PrivateInputs only_user(std::string name) {
    PrivateInputs inputs;
    inputs.user_names = {std::move(name)};
    return inputs;
}

PrivateInputs only_gamertag(std::string name) {
    PrivateInputs inputs;
    inputs.gamertags = {std::move(name)};
    return inputs;
}

PrivateInputs only_host(std::string name) {
    PrivateInputs inputs;
    inputs.host_names = {std::move(name)};
    return inputs;
}

} // namespace

TEST(Redaction, ReplacesPrivateDataAsTheTablesSay) {
    // Mixes letters and digits, as the secret rule requires: the rows with 40 times 'q' and 40
    // times '7' have the same length and must stay.
    const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
    // Names are replaced only at word boundaries, which explains the "Bob!" rows. Between '!' and
    // 'x' there is a boundary, so "Bob!x" becomes "<gamertag>x"; between '!' and a space there is
    // none, so "Bob! x" stays. The very end of the text also counts, but a position before a final
    // line feed does not.
    const std::vector<Case> cases = {
        // Private words: the longer word first, either slash, any letter case.
        {"home with backslashes", home_bob_windows(), "C:\\Users\\Bob\\Games\\x.log", "<home>\\Games\\x.log"},
        {"home with slashes, lower case", home_bob_windows(), "c:/users/bob/games/x.log",
         "<home>/games/x.log"},
        {"game folder inside home", linux_player(), "/home/bob/Games/SR3/default.xex", "<game>/default.xex"},
        {"saves folder inside home", linux_player(), "open /home/bob/Documents/Saves/slot1",
         "open <saves>/slot1"},
        {"user name inside a longer word stays", only_user("bob"), "bobby was here", "bobby was here"},
        {"user name before a full stop", only_user("bob"), "by bob.", "by <user>."},
        {"user name in square brackets", only_user("bob"), "[bob]", "[<user>]"},
        {"gamertag ending in a symbol before a word character", only_gamertag("Bob!"), "Bob!x",
         "<gamertag>x"},
        {"gamertag ending in a symbol before a space stays", only_gamertag("Bob!"), "Bob! x", "Bob! x"},
        {"gamertag ending in a symbol at the very end", only_gamertag("Bob!"), "hi Bob!", "hi <gamertag>"},
        {"the end of the text is not before a final line feed", only_gamertag("Bob!"), "hi Bob!\n",
         "hi Bob!\n"},
        {"a short gamertag is no word", only_gamertag("Al"), "Al says Al", "Al says Al"},
        {"a host name and its short form", only_host("pc1.example.lan"), "pc1.example.lan and pc1",
         "<host> and pc1"},
        {"host names with their short forms", linux_player(), "pc1.example.lan and pc1", "<host> and <host>"},
        {"gamertag and its tag become one placeholder", only_gamertag("Bobster"), "Bobster#1234 joined",
         "<gamertag> joined"},
        {"any name with a tag", {}, "friend Zed_99#12 joined", "friend <gamertag> joined"},
        {"e-mail before the user name", only_user("bob"), "mail bob@example.com now", "mail <email> now"},
        // Rules.
        {"room code", {}, "room ABCD-12EF open", "room <room> open"},
        {"room code in lower case stays", {}, "room abcd-12ef open", "room abcd-12ef open"},
        {"MAC with colons", {}, "mac 00:1a:2b:3c:4d:5e.", "mac <mac>."},
        {"MAC with hyphens", {}, "mac 00-1A-2B-3C-4D-5E", "mac <mac>"},
        {"IPv6 with zone", {}, "peer fe80::1ff:fe23:4567:890a%eth0 up", "peer <ip> up"},
        {"full IPv6", {}, "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "<ip>"},
        {"IPv4", {}, "from 192.168.1.20:3074", "from <ip>:3074"},
        {"a part above 255 is no address", {}, "v 192.168.1.256", "v 192.168.1.256"},
        {"a lone :: stays", {}, "x :: y", "x :: y"},
        {"a::b stays", {}, "a::b and std::string", "a::b and std::string"},
        {"hex digest", {}, "sha " + hex40, "sha <secret>"},
        {"40 letters stay", {}, std::string(40, 'q'), std::string(40, 'q')},
        {"40 digits stay", {}, std::string(40, '7'), std::string(40, '7')},
        {"output device name",
         {},
         "output device 'Speakers (Realtek)' opened",
         "output device <device> opened"},
        {"audio endpoint name", {}, "audio endpoint 'Headset' lost", "audio endpoint <device> lost"},
        {"any user folder",
         {},
         "/home/alice/x and /Users/carol/y and D:\\Users\\dan\\z",
         "<home>/x and <home>/y and <home>\\z"},
        {"empty text", linux_player(), "", ""},
        {"nothing private", linux_player(), "[12:00:01] [gpu] frame 33 took 16ms\n",
         "[12:00:01] [gpu] frame 33 took 16ms\n"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(redacted(c.inputs, c.text), c.expected) << c.name;
}

TEST(Redaction, SoundBehaviourWhereTheRulesFellShort) {
    // Matching ignores letter case, so either spelling could hit the word inside a "<user>" or
    // leave "<<user>>" behind if placeholders were not skipped. The row expects exactly one
    // "<user>" for the free name and an intact "<home>".
    PrivateInputs user_named_user;
    user_named_user.user_names = {"user", "USER"};
    user_named_user.home = "/home/user";
    // "/home/al" is longer than "home" and is replaced first, so "<home>" is already in the text
    // when the host name "home" is searched for. It must survive that search.
    PrivateInputs host_named_home;
    host_named_home.host_names = {"home", "Mac"};
    host_named_home.home = "/home/al";
    // A 32-byte key and a 64-byte signature in standard Base64, both with "/" in them.
    const std::string key = "q3/Zk9Xw2+Lm8Pn4Rt5Yv7Bc1Dd0Ee6Ff/Gg2Hh3Ii4=";
    const std::string signature = "Ab1/" + std::string(82, 'x') + "==";
    // Base64 writes four characters for every three bytes begun: 32 bytes give 11 groups or 44
    // characters, 64 bytes give 22 groups or 88. ASSERT ends the test here if an edited sample no
    // longer has the length its row is about.
    ASSERT_EQ(key.size(), 44u);
    ASSERT_EQ(signature.size(), 88u);

    // In the join option rows only the value is replaced; the option name and its "=" or space
    // remain. Values of 11 and 12 characters are taken as codes, while the one of 17 characters is
    // too long and stays.
    const std::vector<Case> cases = {
        {"a user named like a placeholder leaves placeholders alone", user_named_user, "/home/user/x by user",
         "<home>/x by <user>"},
        {"a host named like a placeholder leaves placeholders alone", host_named_home, "/home/al/x at Mac",
         "<home>/x at <host>"},
        {"Base64 key with a slash", {}, "device " + key + " added", "device <secret> added"},
        {"Base64 signature with a slash", {}, "sig=" + signature, "sig=<secret>"},
        {"a path is no Base64 secret",
         {},
         "/usr/lib/x86_64-linux-gnu/libvulkan.so.1",
         "/usr/lib/x86_64-linux-gnu/libvulkan.so.1"},
        {"join option with a room code of another shape",
         {},
         "args: --tavrine_join_code=ab12-cd34-ef x",
         "args: --tavrine_join_code=<room> x"},
        {"join option as a separate argument",
         {},
         "--tavrine_join_code friendsroom",
         "--tavrine_join_code <room>"},
        {"join option with a code too long stays",
         {},
         "--tavrine_join_code=abcdefghijklmnopq",
         "--tavrine_join_code=abcdefghijklmnopq"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redacted(c.inputs, c.text), c.expected) << c.name;
}

// Names that read like a placeholder's word are private words as well; what they leave alone are the
// placeholders already written, by an earlier pass or by a longer word.
TEST(Redaction, NamesLikePlaceholderWordsAreReplaced) {
    // For rows that need names of more than one kind at once. The order is users, hosts,
    // gamertags, and an empty list leaves that kind out.
    auto inputs = [](std::vector<std::string> users, std::vector<std::string> hosts,
                     std::vector<std::string> gamertags) {
        PrivateInputs made;
        made.user_names = std::move(users);
        made.host_names = std::move(hosts);
        made.gamertags = std::move(gamertags);
        return made;
    };
    const std::vector<Case> cases = {
        {"user mac", only_user("mac"), "session of mac started", "session of <user> started"},
        {"user max, for comparison", only_user("max"), "session of max started", "session of <user> started"},
        {"host host", only_host("host"), "connected to host", "connected to <host>"},
        {"user Room in another letter case", only_user("Room"), "the room is open", "the <user> is open"},
        {"gamertag Device", only_gamertag("Device"), "Device joined", "<gamertag> joined"},
        {"an e-mail placeholder stays", only_user("email"), "email a@b.example to email",
         "<user> <email> to <user>"},
        {"a device placeholder stays", only_gamertag("Device"), "output device 'Speakers' by Device",
         "output <gamertag> <device> by <gamertag>"},
        {"a longer word's placeholder stays", inputs({"host"}, {"pc1.example.lan"}, {}),
         "pc1.example.lan by host", "<host> by <user>"},
        {"user user next to the gamertag's placeholder", inputs({"user"}, {}, {"Gamer"}), "Gamer and user",
         "<gamertag> and <user>"},
        {"placeholders in the text stay", only_user("secret"), "<secret> secret <SECRET>",
         "<secret> <user> <SECRET>"},
        {"a name that only starts like a placeholder word", only_user("mac"), "<mac address> of mac",
         "<<user> address> of <user>"},
        {"the default gamertag is still no word", only_gamertag("User"), "user and User", "user and User"},
        {"user home leaves other users' folders to their rule", only_user("home"), "/home/dan/z and /Users/eve",
         "<home>/z and <home>"},
        {"user Users likewise", only_user("Users"), "C:\\Users\\dan\\z", "<home>\\z"},
    };
    // Same loop as for the other tables: each row gets its own set.
    for (const auto& c : cases)
        EXPECT_EQ(redacted(c.inputs, c.text), c.expected) << c.name;
}

// Neither folder lies under /home or /Users, and no user name is given, so the general rule for
// user folders cannot produce the expected "<home>". A row passes only if the folder word itself
// matched.
PrivateInputs folders_outside_home() {
    PrivateInputs inputs;
    inputs.home = "/srv/u/kestrelwynn";
    inputs.game_folder = "/srv/games/SR3";
    return inputs;
}

// A folder path needs no word boundary after it, unlike a name, where "bobby" keeps its "bob".
// Whatever follows the path is kept as it stands, so "/srv/games/SR3b/x" becomes "<game>b/x".
TEST(Redaction, FolderWordsAreReplacedWhateverFollowsThem) {
    // "/home/al" is also the start of "/home/alice". The expected "<home>ice/x" shows that the
    // private words run before the general user folder rule, which would have taken the whole of
    // "/home/alice" and left "<home>/x".
    PrivateInputs short_home;
    short_home.home = "/home/al";
    const std::vector<Case> cases = {
        {"home followed by _", folders_outside_home(), "/srv/u/kestrelwynn_old/cache", "<home>_old/cache"},
        {"home followed by a digit", folders_outside_home(), "/srv/u/kestrelwynn2/x", "<home>2/x"},
        {"home followed by a full stop", folders_outside_home(), "/srv/u/kestrelwynn.bak", "<home>.bak"},
        {"game folder followed by _", folders_outside_home(), "/srv/games/SR3_copy/default.xex",
         "<game>_copy/default.xex"},
        {"game folder followed by a letter", folders_outside_home(), "/srv/games/SR3b/x and /srv/games/SR3/y",
         "<game>b/x and <game>/y"},
        {"game folder followed by a full stop", folders_outside_home(), "cp /srv/games/SR3.iso .",
         "cp <game>.iso ."},
        {"a shorter home inside a longer one", short_home, "/home/alice/x and /home/al/y",
         "<home>ice/x and <home>/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redacted(c.inputs, c.text), c.expected) << c.name;
}

TEST(Redaction, MatchesUnicodeWordsAndCases) {
    // The Greek name needs real case folding: capital sigma, small sigma and the final form all
    // have to compare equal. The white space rows differ in where the space stands: the one in the
    // text is kept byte for byte, those around the name are trimmed before it becomes a word. The
    // bytes 0xff and 0xfe never occur in valid UTF-8 and must come out unchanged.
    const std::vector<Case> cases = {
        {"caseless beyond ASCII", only_gamertag("Ölaf"), "ÖLAF and ölaf", "<gamertag> and <gamertag>"},
        {"Greek final sigma folds like sigma", only_gamertag("ΣΑΣ"), "σας", "<gamertag>"},
        {"a letter beyond ASCII continues a word", only_user("bob"), "bobé and bob", "bobé and <user>"},
        {"Unicode white space ends a name", only_user("bob"), "bob\u00a0was", "<user>\u00a0was"},
        {"trimmed of Unicode white space", only_user("\u3000bob\u2003"), "to bob", "to <user>"},
        {"invalid UTF-8 does not stop the search", only_user("bob"), "\xff bob \xfe", "\xff <user> \xfe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redacted(c.inputs, c.text), c.expected) << c.name;
}

// Comparing the rule count with rule_specs() makes sure that no rule was dropped while building,
// which all_jit() alone would not reveal.
TEST(Redaction, EveryPatternRunsAsMachineCode) {
    auto set = build_redaction_set(linux_player());
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->all_jit());
    EXPECT_EQ(set->rules.size(), rule_specs().size());
}

TEST(Redaction, PrivateWordsLongestFirstInSourceOrder) {
    // Each list mixes words that are kept with words that must be dropped. Trailing slashes and
    // surrounding spaces go first, so "/g/abc/" counts as six characters and "  Player  " as
    // "Player".
    PrivateInputs inputs;
    inputs.game_folder = "/g/abc/";
    inputs.saves_folder = "/s/abc";
    inputs.home = "C:\\";
    inputs.gamertags = {"  Player  ", "user", "ab"};
    inputs.host_names = {"hostx", "h"};
    inputs.user_names = {"zz", "", "saves"};
    auto words = private_words(inputs);
    std::vector<std::pair<std::string, std::string_view>> got;
    for (const auto& w : words)
        got.emplace_back(w.word, w.placeholder);
    // The three words of six characters tie and stay in source order: game, saves, gamertag. The
    // same holds for "hostx" before "saves" at five. Dropped are the bare drive "C:\", the
    // gamertags "user" and "ab", the host "h" and the empty user name. "zz" stays although "ab"
    // does not, so a user name may be shorter than a gamertag.
    const std::vector<std::pair<std::string, std::string_view>> expected = {{"/g/abc", "<game>"},
                                                                            {"/s/abc", "<saves>"},
                                                                            {"Player", "<gamertag>"},
                                                                            {"hostx", "<host>"},
                                                                            {"saves", "<user>"},
                                                                            {"zz", "<user>"}};
    EXPECT_EQ(got, expected);
}

TEST(Redaction, UserAndHostNamesFromTheSystem) {
    TempDir dir;
    ScopedEnv env;
    // The trailing slash has to survive in found.home; it is private_words that trims folders
    // later.
    env.set("HOME", "/home/ann/");
    env.set("USER", "ann");
    env.set("LOGNAME", "root");
    // A lone 0xff is not valid UTF-8, so this name must be missing from user_names, while those
    // from USER and LOGNAME are both taken.
    env.set("USERNAME", "\xff");
    auto found = user_words();
    ASSERT_TRUE(found.home.has_value());
    EXPECT_EQ(found.home->native(), "/home/ann/");
    EXPECT_EQ(found.user_names, (std::vector<std::string>{"ann", "root"}));

    // A dotted name gives two entries, the part before the first dot and the full name, whether it
    // comes from the variable or from the file.
    env.set("COMPUTERNAME", "WORKPC.corp.example");
    testing_support::write_file(dir.path() / "hostname", "  pc1.example.lan\n");
    EXPECT_EQ(host_names(dir.path() / "hostname"),
              (std::vector<std::string>{"WORKPC", "WORKPC.corp.example", "pc1", "pc1.example.lan"}));
    // "localhost" says nothing about the machine and is dropped. From "x.lan" only the full name
    // remains, since its short form "x" is a single character.
    env.set("COMPUTERNAME", "localhost");
    testing_support::write_file(dir.path() / "hostname", "x.lan\n");
    EXPECT_EQ(host_names(dir.path() / "hostname"), (std::vector<std::string>{"x.lan"}));
    // With no variable and no file the result is an empty list rather than an error.
    env.unset("COMPUTERNAME");
    EXPECT_EQ(host_names(dir.path() / "missing"), std::vector<std::string>{});
}

// This machine's own name file is read whole (the kernel reports its size as 0).
TEST(Redaction, ThisMachinesHostName) {
    ScopedEnv env;
    // Leaves the kernel's file as the source to compare with, so a name from the variable cannot
    // stand in for it.
    env.unset("COMPUTERNAME");
    auto text = testing_support::read_file("/proc/sys/kernel/hostname");
    if (text == "<unreadable>") GTEST_SKIP() << "no host name file";
    auto name = std::string(util::trim_unicode_space(text));
    auto names = host_names();
    // Such names are left out by host_names(), as the test above shows with "x" and "localhost",
    // so there would be nothing to find.
    if (name.size() < 2 || name == "localhost") GTEST_SKIP() << "the host name is no private word";
    EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
}

TEST(Redaction, ReplacementsAreNotSearchedAgain) {
    // "<gamertag>#12" is folded into one placeholder by the first rule, and the placeholder itself is never
    // matched by the any-name rule that follows.
    EXPECT_EQ(redacted(only_gamertag("Bobster"), "Bobster#12 Bobster#12"), "<gamertag> <gamertag>");
    // Without private inputs only the general rules run, and none of them may touch placeholders
    // that are already in the text.
    EXPECT_EQ(redacted({}, "<ip> <home> <secret>"), "<ip> <home> <secret>");
}

// A text given in pieces of any size comes out as redact gives it whole, also across blocks and with a line
// longer than four blocks (without private data: where such a line is cut is not a line's end).
TEST(Redaction, StreamedAsWhole) {
    auto set = build_redaction_set(linux_player());
    ASSERT_TRUE(set.has_value());
    std::string text;
    // Each line carries a user name, the game folder, an address, a host name and a tagged name,
    // so that block and piece borders have private data to fall into. The tagged name starts with
    // a two-byte character, which a border may also split.
    for (int i = 0; text.size() < 3 * RedactionStream::block_size; ++i)
        text += "[12:00:0" + std::to_string(i % 10) + "] bob at /home/bob/Games/SR3/x from 10.0.0." +
                std::to_string(i % 250) + " pc1 \xc3\x96laf#12 ok\r\n";
    std::string long_line;
    while (long_line.size() < 5 * RedactionStream::block_size)
        long_line += "frame took 16ms ";
    // The right side is complete before += appends it, so the second copy is the text as it was
    // before. The whole ends in "bob" without a line feed, which tests the tail that no line end
    // closes.
    text += long_line + "\n" + text + "bob";

    std::string expected;
    {
        // The whole text in one call of every pattern, as the passes were once run.
        expected = text;
        for (const auto& rule : set->rules)
            if (rule.pass == RulePass::First) expected = apply_rule(expected, rule);
        // Words run in the order of the set, longest first, between the two groups of rules.
        // Changing this order here would make the expected text differ from what redact gives.
        for (const auto& word : set->words)
            expected = word.pattern.replace_all(expected,
                                                [&](std::string_view) { return std::string(word.placeholder); });
        for (const auto& rule : set->rules)
            if (rule.pass == RulePass::Last) expected = apply_rule(expected, rule);
    }
    EXPECT_EQ(redact(text, *set), expected);
    // The pieces are 1024, 77777 and 1048576 bytes; the odd size in the middle keeps its borders
    // off round offsets.
    for (std::size_t piece : {std::size_t{1} << 10, std::size_t{77777}, std::size_t{1} << 20}) {
        std::string streamed;
        RedactionStream stream(*set, [&](std::string_view part) { streamed += part; });
        for (std::size_t at = 0; at < text.size(); at += piece)
            stream.add(std::string_view(text).substr(at, piece));
        // The stream may still hold an unfinished line, so the result is complete only after this
        // call.
        stream.finish();
        // Comparing inside EXPECT_TRUE keeps a failure report to the piece size; EXPECT_EQ would
        // print both long texts.
        EXPECT_TRUE(streamed == expected) << piece;
    }
}

// Each line is far larger than any real one and built to make a backtracking engine, or one that lost its JIT
// or UTF handling, take very long. They must all finish (the test has no time assertion; a hang shows as a
// ctest timeout).
TEST(RedactionAdversarial, LargeLinesFinish) {
    auto set = build_redaction_set(linux_player());
    ASSERT_TRUE(set.has_value());
    constexpr std::size_t size = 4u << 20;
    // Stops at the first length of at least 4 MiB, so the last unit may run past it; the reserve
    // allows for that.
    auto repeat = [&](std::string_view unit) {
        std::string text;
        text.reserve(size + unit.size());
        while (text.size() < size)
            text += unit;
        return text;
    };
    // The fixed seed gives the same digits in every run, so a slow case can be repeated.
    std::mt19937 random(7);
    std::string hex;
    for (std::size_t i = 0; i < size; ++i)
        hex += "0123456789abcdef"[random() % 16];
    // Most units come close to what a rule looks for, such as an address, a tag or a secret, so a
    // pattern gets many places to start from.
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"letters", repeat("abcdefghijklmnopqrstuvwxyz")},
        {"hex", hex},
        {"repeated a.", repeat("a.")},
        {"runs of colons", repeat(":")},
        {"colons and hex", repeat("a:")},
        {"dense addresses", repeat("10.0.0.1 fe80::1 00:11:22:33:44:55 ")},
        {"dots and digits", repeat("1.")},
        {"at signs", repeat("a@")},
        {"tags", repeat("x#1")},
        {"non-ASCII letters", repeat("ж")},
    };
    for (const auto& [name, line] : lines) {
        // The output itself is not compared; what counts is that redact returns with some text.
        auto out = redact(line, *set);
        EXPECT_FALSE(out.empty()) << name;
    }
}

// The same substitutions done by perl on a generated 8 MiB game log must give the same bytes. The corpus
// keeps to letters whose case folding perl and PCRE2 agree on.
TEST(RedactionDifferential, SameBytesAsPerl) {
    TempDir dir;
    const std::string program = std::string(ORVAN_TEST_PROGRAMS_DIR) + "/test-redact_file";
    // Passed unchanged to both the "patterns" and the "redact" call, so perl and the program work
    // from the same private words. Different lists would show up as a false difference.
    const std::vector<std::string> inputs = {"--home",     "/home/bob",
                                             "--user",     "bob",
                                             "--user",     "Bob",
                                             "--host",     "pc1.example.lan",
                                             "--host",     "pc1",
                                             "--user",     "user",
                                             "--gamertag", "Ölaf",
                                             "--game",     "/home/bob/Games/SR3",
                                             "--saves",    "/home/bob/Documents/Saves"};
    // The first argument is the program, the rest are its arguments. ASSERT_TRUE returns from this
    // lambda only, so the test itself goes on after a failed start. The piped error output is what
    // the failure message shows.
    auto run = [&](std::vector<std::string> args, const std::string& what) {
        platform::Command command;
        command.program = args.front();
        command.args.assign(args.begin() + 1, args.end());
        command.err = platform::Stdio::Pipe;
        auto done = platform::run_to_end(command);
        ASSERT_TRUE(done.has_value()) << what << ": " << done.error();
        EXPECT_TRUE(done->status.success()) << what << ": " << done->err;
    };
    const auto corpus = (dir.path() / "corpus.log").string();
    const auto patterns = (dir.path() / "patterns.txt").string();
    const auto ours = (dir.path() / "ours.log").string();
    const auto theirs = (dir.path() / "perl.log").string();
    // The corpus has to exist before the two redactions read it, and the patterns before perl
    // does. 8u << 20 is 8388608 bytes.
    run({program, "corpus", corpus, std::to_string(8u << 20), "20"}, "corpus");
    std::vector<std::string> args = {program, "patterns", patterns};
    args.insert(args.end(), inputs.begin(), inputs.end());
    run(args, "patterns");
    args = {program, "redact", corpus, ours};
    args.insert(args.end(), inputs.begin(), inputs.end());
    run(args, "redact");
    run({"perl", std::string(ORVAN_SOURCE_DIR) + "/core/tests/data/redact.pl", patterns, corpus, theirs},
        "perl");

    auto expected = testing_support::read_file(theirs);
    auto got = testing_support::read_file(ours);
    // Two equal but nearly empty outputs would pass the comparison below, so more than 1 MiB is
    // required first.
    ASSERT_GT(got.size(), 1u << 20);
    if (got != expected) {
        auto [a, b] = std::ranges::mismatch(got, expected);
        auto at = static_cast<std::size_t>(a - got.begin());
        auto from = got.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        FAIL() << "first difference at byte " << at
               << "\n ours: " << got.substr(from, got.find('\n', at) - from)
               << "\n perl: " << expected.substr(from, expected.find('\n', at) - from);
    }
    // The corpus had private data of every kind, and none of it is left.
    for (std::string_view gone : {"/home/bob", "Ölaf", "ölaf", "pc1.example.lan", "fe80::", "@example.com",
                                  "ABCD-1234", "'Speakers", "friendsroom", "/Users/carol"})
        EXPECT_EQ(got.find(gone), std::string::npos) << gone;
    // Text that was deleted instead of replaced would pass the search above, so each placeholder
    // must occur too. The last three entries are near misses that have to stay: a longer word, a
    // C++ name with "::" and a room code in lower case.
    for (std::string_view kept :
         {"<home>", "<user>", "<gamertag>", "<game>", "<saves>", "<host>", "<ip>", "<mac>", "<email>",
          "<room>", "<device>", "<secret>", "bobby", "std::string", "abcd-1234"})
        EXPECT_NE(got.find(kept), std::string::npos) << kept;
}
