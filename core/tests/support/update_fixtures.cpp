/*
 * Makes keys, signatures and an HTTPS file host for update tests by running the minisign and
 * openssl command-line tools. A key pair is generated first, and its secret file then signs files,
 * each signature landing beside its file and being returned as text. The host creates its own
 * certificate, starts a server program with it and learns the port from the program's first output
 * line. Any tool that fails raises an exception carrying its output.
 */
#include "update_fixtures.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace {

void run_tool(const std::string& program, std::vector<std::string> args) {
    platform::Command command;
    command.program = program;
    command.args = std::move(args);
    command.out = platform::Stdio::Pipe;
    command.err = platform::Stdio::Pipe;
    auto result = platform::run_to_end(command, std::chrono::seconds(30));
    // Two failures meet here: no result at all, which has only an error text, and a tool that ran
    // but did not succeed, whose error output is put first.
    if (!result || !result->status.success())
        throw std::runtime_error(program + " failed: " + (result ? result->err + result->out : result.error()));
}

void run_minisign(std::vector<std::string> args) { run_tool("minisign", std::move(args)); }

std::string read_whole(const std::filesystem::path& path) {
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    return *bytes;
}

} // namespace

std::string base64(const std::string& bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    // Adding to `i` rather than subtracting from the size avoids unsigned wraparound for inputs
    // under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts stop bytes of 0x80 and above from being sign-extended over their neighbours.
        // "Man" gives 0x4D616E, split into 19, 22, 5 and 46, which is "TWFu".
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) text += ALPHABET[(v >> shift) & 63];
    }
    // One or two bytes remain, and missing ones count as zero bits: "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    if (std::size_t rest = bytes.size() - i) {
        unsigned v = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        text += ALPHABET[(v >> 18) & 63];
        text += ALPHABET[(v >> 12) & 63];
        text += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name) {
    SigningKey key{folder / (name + ".pub"), folder / (name + ".key"), ""};
    // -W makes a key without a password, so signing needs no prompt, and -f replaces existing key
    // files.
    run_minisign({"-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    // The encoding covers the whole public key file, its comment line included, not just the key
    // line.
    key.public_base64 = base64(read_whole(key.public_file));
    return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy) {
    std::vector<std::string> args = {"-S", "-s", key.secret_file.string(), "-t", trusted_comment,
                                     "-m", file.string(), "-x", file.string() + ".minisig"};
    // The flag goes in right after -S and selects minisign's legacy signature, made over the file
    // itself instead of its hash.
    if (legacy) args.insert(args.begin() + 1, "-l");
    run_minisign(std::move(args));
    return read_whole(file.string() + ".minisig");
}

UpdateHost::UpdateHost(const std::filesystem::path& folder, const std::filesystem::path& root)
    : certificate_(folder / "host.crt") {
    // The certificate and key must exist before the server starts, as it gets their paths as
    // arguments. -nodes leaves the key unencrypted, and the subjectAltName entry lets clients that
    // check the host match the loopback address.
    run_tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", (folder / "host.key").string(), "-out", certificate_.string()});
    platform::Command command;
    command.program = std::filesystem::path(ORVAN_TEST_PROGRAMS_DIR) / "test-update_host";
    command.args = {certificate_.string(), (folder / "host.key").string(), root.string()};
    command.out = platform::Stdio::Pipe;
    auto started = platform::spawn(command);
    if (!started) throw std::runtime_error("the update host did not start: " + started.error());
    process_ = std::move(*started);
    std::string line;
    char c = 0;
    while (::read(process_.out.get(), &c, 1) == 1 && c != '\n') line += c;
    // atoi gives 0 for an empty or non-numeric line, so the check below also catches a child that
    // exits without printing.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the update host gave no port");
}

UpdateHost::~UpdateHost() {
    // Killing comes first, since waiting on a server that is still running could block.
    process_.kill_group();
    (void)process_.wait();
}

} // namespace testing_support
