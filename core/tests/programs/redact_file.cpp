// Redacts a file as the diagnostic archive does, or writes the redaction's patterns for the perl peer.
//   redact_file redact IN OUT [--home P] [--user U] [--host H] [--gamertag G] [--game P] [--saves P]
//   redact_file patterns OUT [same options]
//   redact_file corpus OUT BYTES SEED     (a generated game log full of private data of every kind)
// The patterns file has one "PASS<TAB>PLACEHOLDER<TAB>CASE<TAB>PATTERN" line per pattern in applying order
// (PASS first, words or last; CASE i or s), written in perl's spelling (\A and \z for the text's ends).
#include "platform/files.hpp"
#include "diagnostics/redaction.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <random>
#include <string>
#include <string_view>

namespace {

// Swaps only these two exact groups and leaves the rest of the pattern alone. The end needs \z
// because perl's $ also matches before a final newline. Each search resumes after the replacement,
// so the loop moves forward through the pattern.
std::string perl_spelling(std::string pattern) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"(?:^|\\b)", "(?:\\A|\\b)"},
                            {"(?:\\b|$)", "(?:\\b|\\z)"}}) {
        for (auto at = pattern.find(from); at != std::string::npos; at = pattern.find(from, at + to.size()))
            pattern.replace(at, from.size(), to);
    }
    return pattern;
}

// A generated game log: timed lines with folders, names, addresses, tokens and plain noise, some letters
// beyond ASCII (only ones whose case folding is the same everywhere).
std::string corpus(std::size_t bytes, unsigned seed) {
    // Every choice below draws from this one engine, so repeated runs of one build with the same
    // size and seed give the same text. Adding or removing a draw changes everything after it.
    std::mt19937_64 random(seed);
    // Uses one draw per call. The list must not be empty, since its size is the divisor.
    auto pick = [&](std::initializer_list<std::string_view> options) {
        return std::string(*(options.begin() + random() % options.size()));
    };
    auto number = [&](unsigned limit) { return std::to_string(random() % limit); };
    auto hex = [&](std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i)
            out += "0123456789abcdef"[random() % 16];
        return out;
    };
    auto base64 = [&](std::size_t length) {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < length; ++i)
            out += alphabet[random() % 64];
        return out;
    };
    // Mixes names in several spellings and scripts with technical words. Entries such as "a::b"
    // and "::" resemble shortened IPv6 addresses, so they exercise the patterns on text that only
    // looks private.
    auto word = [&] {
        return pick({"bob",    "Bob",     "BOB",         "bobby", "alice",
                     "Ölaf",   "ölaf",    "ÖLAF",        "pc1",   "PC1.example.lan",
                     "жук",    "中文",    "émile",       "user",  "home",
                     "frame",  "texture", "std::string", "a::b",  "::",
                     "x86_64", "vk"});
    };
    std::string out;
    // The loop stops after the line that reaches the wanted size, so the text usually runs a
    // little over. The spare room lets that last line fit without a new allocation.
    out.reserve(bytes + 256);
    std::uint64_t line = 0;
    while (out.size() < bytes) {
        ++line;
        out += fmt::format("[{:02}:{:02}:{:02}.{:03}] [t{}] ", line / 3600000 % 24, line / 60000 % 60,
                           line / 1000 % 60, line % 1000, random() % 40);
        // Values 19 to 23 fall to the default case, so about five lines in 24 are plain frame
        // timings and the other kinds get about one in 24 each.
        switch (random() % 24) {
        case 0:
            out += "Loading /home/bob/Games/SR3/" + pick({"default.xex", "data/maps.bin", "Music/ä.xma"});
            break;
        case 1:
            out += "Saved to /home/Bob/Documents/Saves/slot" + number(9) + " ok";
            break;
        case 2:
            // The first number runs to 299 and the last to 259, so some lines hold dotted numbers
            // that are not valid IPv4 addresses.
            out += fmt::format("Connected to {}.{}.{}.{}:{}", random() % 300, random() % 256, random() % 256,
                               random() % 260, random() % 65536);
            break;
        case 3:
            out += fmt::format("peer fe80::{}:{}%eth{} up", hex(3), hex(4), random() % 3);
            break;
        case 4:
            out += fmt::format("mac {}:{}:{}:{}:{}:{} and {}-{}-{}-{}-{}-{}", hex(2), hex(2), hex(2), hex(2),
                               hex(2), hex(2), hex(2), hex(2), hex(2), hex(2), hex(2), hex(2));
            break;
        case 5:
            out += "account " + pick({"bob", "Ölaf.x", "alice+log"}) + "@" +
                   pick({"example.com", "mail.example.org"});
            break;
        case 6:
            out += "[audio] " + pick({"output device", "input device", "audio endpoint"}) + " '" +
                   pick({"Speakers (Realtek)", "Bob's Headset", "жук"}) + "' opened";
            break;
        case 7:
            out += "Player " + word() + "#" + number(10000) + " joined";
            break;
        case 8:
            // The base64 alphabet includes '+' and '/', so the first code may contain signs that
            // the fixed codes after it lack.
            out += "room " + base64(4) + "-" + base64(4) + " and " +
                   pick({"ABCD-1234", "abcd-1234", "Z9Z9-A1A1"});
            break;
        case 9:
            out += "args --tavrine_join_code=" +
                   pick({"ab12-cd34-ef", "friendsroom", "ABCD-EFGH", "way-too-long-code-1"});
            break;
        case 10:
            // The lengths fit whole byte strings: 40 hex digits are 20 bytes, 43 base64 characters
            // with one '=' are 32 bytes, and 86 with two are 64 bytes.
            out += "digest " + hex(40) + " key " + base64(43) + "= sig " + base64(86) + "==";
            break;
        case 11:
            // Sets a random token of 40 characters beside a run of 35 equal letters, which is long
            // but has neither digits nor variety.
            out += "token " + base64(20) + hex(20) + " letters " + std::string(35, 'q');
            break;
        case 12:
            out += "host " + pick({"pc1.example.lan", "PC1", "pc1x", "localhost"}) + " reachable";
            break;
        case 13:
            out += "C:\\Users\\Bob\\AppData " + pick({"c:/users/bob/x", "/Users/carol/y", "/var/home/dan/z"});
            break;
        case 14:
            out += "[error] " + word() + " failed at 0x" + hex(8);
            break;
        case 15:
            out += "gamertag " + word() + " " + word() + " " + word();
            break;
        case 16:
            out += "v1.2.3 build7 took 16ms, " + number(100000) + " objects; " + word() + ".";
            break;
        case 17:
            // Puts the same name next to a space, '!', brackets, an underscore, an accented letter
            // and a tab, to test where a word is taken to end.
            out += "user bob! and [bob] and bob_2 and bobé and bob\tok";
            break;
        case 18:
            out += "2001:0db8:85a3:0000:0000:8a2e:0370:" + hex(4) + " and ::1 and 1:2:3:4:5:6:7:8";
            break;
        default:
            out +=
                "[gpu] frame " + number(1000000) + " took " + number(40) + "." + number(10) + "ms " + word();
            break;
        }
        // About one line in 50 ends in CRLF, so the patterns meet both line endings in one text.
        out += random() % 50 == 0 ? "\r\n" : "\n";
    }
    return out;
}

int usage() {
    std::fputs("usage: redact_file redact IN OUT [options] | redact_file patterns OUT [options]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    // redact takes two paths and patterns takes one, so their options start at 4 and 3. The argc
    // check further down uses this to refuse "redact IN" without an OUT.
    int first_option = mode == "redact" ? 4 : 3;
    // Handled before the option parsing because its arguments are positional: exactly a path, a
    // size and a seed.
    if (mode == "corpus") {
        if (argc != 5) return usage();
        return platform::write_file_atomic(
                   argv[2], corpus(std::stoull(argv[3]), static_cast<unsigned>(std::stoul(argv[4]))))
                   ? 0
                   : 1;
    }
    if ((mode != "redact" && mode != "patterns") || argc < first_option) return usage();
    diagnostics::PrivateInputs inputs;
    // --user, --host and --gamertag may be repeated and add up. For --home, --game and --saves the
    // last value counts.
    for (int i = first_option; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        std::string value = argv[i + 1];
        if (option == "--home")
            inputs.home = value;
        else if (option == "--user")
            inputs.user_names.push_back(value);
        else if (option == "--host")
            inputs.host_names.push_back(value);
        else if (option == "--gamertag")
            inputs.gamertags.push_back(value);
        else if (option == "--game")
            inputs.game_folder = value;
        else if (option == "--saves")
            inputs.saves_folder = value;
        else
            return usage();
    }
    if (mode == "patterns") {
        std::string lines;
        // Builds one line of the patterns file. Each pattern goes through perl_spelling here, so
        // callers pass it in the spelling the redaction itself uses.
        auto add = [&](std::string_view pass, std::string_view placeholder, bool case_sensitive,
                       std::string pattern) {
            lines += std::string(pass) + '\t' + std::string(placeholder) + '\t' +
                     (case_sensitive ? "s" : "i") + '\t' + perl_spelling(std::move(pattern)) + '\n';
        };
        // The rules are walked twice, here for the first pass and below for the last, with the
        // private words in between. This gives the file its applying order however rule_specs()
        // mixes the passes, and keeps the rules' own order within each pass.
        for (const auto& rule : diagnostics::rule_specs())
            if (rule.pass == diagnostics::RulePass::First)
                add("first", rule.placeholder, rule.case_sensitive, std::string(rule.pattern));
        // Words are written with the flag i, so a user named bob also matches BOB.
        for (const auto& word : diagnostics::private_words(inputs))
            add("words", word.placeholder, false, diagnostics::word_pattern_text(word.word, word.bounded));
        for (const auto& rule : diagnostics::rule_specs())
            if (rule.pass == diagnostics::RulePass::Last)
                add("last", rule.placeholder, rule.case_sensitive, std::string(rule.pattern));
        if (!platform::write_file_atomic(argv[2], lines)) return 1;
        return 0;
    }
    // From here on the mode is redact. The patterns are built before the output is begun, so a
    // failure here leaves OUT untouched.
    auto set = diagnostics::build_redaction_set(inputs);
    if (!set) {
        std::fprintf(stderr, "%s\n", set.error().c_str());
        return 1;
    }
    // This is only a warning: the run goes on and its exit status does not change.
    if (!set->all_jit()) std::fputs("warning: some patterns run without JIT\n", stderr);
    // As the diagnostic archive redacts a game log: read in pieces, redacted a block at a time.
    auto out = platform::AtomicWrite::begin(argv[3]);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    bool written = true;
    diagnostics::RedactionStream stream(*set, [&](std::string_view block) {
        // Once a write has failed, later blocks are dropped. Without the test, a later success
        // would overwrite the failure and the file would be committed with a gap.
        if (written) written = out->write(block).has_value();
    });
    if (!platform::read_file_chunks(argv[2], [&](std::string_view chunk) { stream.add(chunk); })) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // Must come before the check of written, because finishing can still hand a last block to the
    // callback above.
    stream.finish();
    // The order matters: after a failed write the condition short-circuits and commit is not
    // called.
    if (!written || !out->commit()) return 1;
    return 0;
}
