// The test kit's code generator. Run as "codegen codegen orvan_manifest.toml" in a build folder, it reads
// the toy manifest and game/default.xex and writes into generated/default: sources.cmake, orvan_pch.h,
// gen/common.h (included by the precompiled header), gen/h<K>.h, src/part_<I>.cpp (each including one
// gen/h<I % headers>.h), xex_info.h and entry.cpp (the only includer of xex_info.h).
//
// Manifest lines are "key = value": sources, headers (numbers); common_salt, header_salt_<K> (texts that
// change the headers' content); fault: "compile-error" (in source fault_source), "no-sources", "no-list", "not-utf8" (a list that is not UTF-8),
// "exit" (ends with code 3), "escape" (lists a source outside the folder).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Splits each line at its first '=', so a value may itself contain '='. A repeated key keeps its
// last value, and a file that cannot be opened gives an empty map, which leaves main with its
// defaults.
std::map<std::string, std::string> read_manifest(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with("#")) continue;
        auto trim = [](std::string s) {
            // Quotes are trimmed like blanks, so sources = "12" is stored as 12. The end also
            // drops '\r', which getline leaves on lines that end in CRLF.
            auto b = s.find_first_not_of(" \t\"");
            auto e = s.find_last_not_of(" \t\"\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return values;
}

// Folds in one byte at a time, xor first and then multiply, wrapping modulo 2^64. The loop
// variable is unsigned char so that bytes above 0x7f are not sign-extended into the upper bits of
// h.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Creates the missing parent folders first, since ofstream does not. Binary mode keeps "\n" as one
// byte on every platform, so the same manifest gives the same bytes.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string part_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/part_%04d.cpp", i);
    return name;
}

// Parts share headers in turn: with 4 headers, part 5 includes gen/h1.h and calls
// header_1_value(). The text includes no standard header itself, so it compiles only with
// orvan_pch.h in front of it, which brings vector, map, string and algorithm.
std::string part_source(int i, int headers, bool broken) {
    std::ostringstream s;
    s << "#include \"gen/h" << (i % headers) << ".h\"\n\n";
    s << "namespace {\n"
      << "template <typename T> T fold_" << i << "(const std::vector<T>& values) {\n"
      << "    std::map<std::string, T> named;\n"
      << "    for (std::size_t k = 0; k < values.size(); ++k) named[std::to_string(k)] = values[k];\n"
      << "    T total{};\n"
      << "    for (const auto& [name, value] : named) total += value * static_cast<T>(name.size());\n"
      << "    return total;\n"
      << "}\n"
      << "} // namespace\n\n";
    // The three keys are one character long, so the fold is a plain sum: part 5 adds 5, 6 and 7 to
    // get 18 before the header and support values are added.
    s << "int part_" << i << "() {\n"
      << "    std::vector<int> values{" << i << ", " << i + 1 << ", " << i + 2 << "};\n"
      << "    std::sort(values.begin(), values.end(), [](int a, int b) { return a > b; });\n"
      << "    return fold_" << i << "(values) + header_" << (i % headers) << "_value() + kit_support_value();\n";
    // Neither name is declared in the generated text, so this line makes the compiler reject just
    // this source.
    if (broken) s << "    return missing_value_one + missing_value_two;\n";
    s << "}\n";
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "codegen") {
        std::cerr << "usage: codegen codegen MANIFEST\n";
        return 2;
    }
    auto manifest = read_manifest(argv[2]);
    // The game file is checked before any output is written, so status 4 leaves the generated
    // folder as it was. The same holds for the "exit" fault below.
    std::ifstream xex_in("game/default.xex", std::ios::binary);
    if (!xex_in) {
        std::cerr << "codegen: error: game/default.xex is missing\n";
        return 4;
    }
    std::string xex((std::istreambuf_iterator<char>(xex_in)), std::istreambuf_iterator<char>());
    // operator[] yields an empty text when the key is absent, which matches none of the fault
    // names below.
    const std::string fault = manifest["fault"];
    if (fault == "exit") {
        std::cout << "codegen: reading the manifest\n";
        std::cerr << "codegen: error: failing on request\n";
        return 3;
    }
    // count is asked first because operator[] on a missing key would hand std::stoi an empty text,
    // which throws.
    const int sources = std::stoi(manifest.count("sources") ? manifest["sources"] : "8");
    // At least one header is needed, because part_source takes the part number modulo this count.
    const int headers = std::max(1, std::stoi(manifest.count("headers") ? manifest["headers"] : "4"));
    const int fault_source = std::stoi(manifest.count("fault_source") ? manifest["fault_source"] : "0");
    const fs::path out = "generated/default";

    // The precompiled header includes this file, so a new common_salt reaches every source built
    // with that header, while a header_salt reaches only the parts that include that one header.
    write(out / "gen/common.h", "#pragma once\ninline constexpr const char* COMMON_SALT = \"" + manifest["common_salt"] +
                                    "\";\n");
    write(out / "orvan_pch.h", "#pragma once\n#include <algorithm>\n#include <cstdint>\n#include <map>\n"
                               "#include <string>\n#include <vector>\n#include \"gen/common.h\"\n"
                               "#include \"kit_support.h\"\n");
    for (int k = 0; k < headers; ++k) {
        // The salt's length goes into the returned value and its text into the trailing comment:
        // "abc" for header 2 gives "return 2 + 3; } // abc". A new salt of the same length
        // therefore changes the file but not the program's sum.
        std::string salt = manifest["header_salt_" + std::to_string(k)];
        write(out / ("gen/h" + std::to_string(k) + ".h"),
              "#pragma once\ninline int header_" + std::to_string(k) + "_value() { return " + std::to_string(k) + " + " +
                  std::to_string(salt.size()) + "; } // " + salt + "\n");
    }
    std::ostringstream entry, list;
    entry << "#include \"xex_info.h\"\n#include <cstdio>\n\n";
    // The parts have no header of their own, so entry.cpp declares each of them before calling it.
    // These declarations must match the signature that part_source writes.
    for (int i = 0; i < sources; ++i) entry << "int part_" << i << "();\n";
    entry << "\nint orvan_runtime_main() {\n    long long sum = 0;\n";
    for (int i = 0; i < sources; ++i) entry << "    sum += part_" << i << "();\n";
    entry << "    std::printf(\"parts %d sum %lld xex %llx\\n\", " << sources << ", sum, XEX_CHECKSUM);\n"
          << "    return 0;\n}\n";
    // The hash of default.xex goes nowhere else, so a changed game file alters this header and
    // leaves the other generated files the same.
    write(out / "xex_info.h", "#pragma once\ninline constexpr unsigned long long XEX_CHECKSUM = " +
                                  std::to_string(fnv1a(xex)) + "ull;\n");
    write(out / "entry.cpp", entry.str());

    list << "# Generated by the test kit.\nset(ORVAN_GENERATED_SOURCES\n";
    // The lone byte 0xe9 followed by a space is not valid UTF-8. The space also ends the hex
    // escape, which would otherwise swallow any hex digits after it. The byte sits in a CMake
    // comment, so the list's entries are unaffected.
    if (fault == "not-utf8") list << "# caf\xe9 (Latin-1, not UTF-8)\n";
    // With "no-sources" the set() stays empty and no part is written. entry.cpp is already on disk
    // by then but goes unlisted.
    if (fault != "no-sources") {
        for (int i = 0; i < sources; ++i) {
            write(out / part_name(i), part_source(i, headers, fault == "compile-error" && i == fault_source));
            // The variable is written out literally, and CMake expands it to the folder of
            // sources.cmake, so the list does not depend on where the build folder lies.
            list << "    ${CMAKE_CURRENT_LIST_DIR}/" << part_name(i) << "\n";
        }
        list << "    ${CMAKE_CURRENT_LIST_DIR}/entry.cpp\n";
        if (fault == "escape") list << "    ${CMAKE_CURRENT_LIST_DIR}/../outside.cpp\n";
    }
    list << ")\n";
    // With "no-list" the other files are still written and the status is still 0, so the caller
    // sees a run that succeeded without producing a list.
    if (fault != "no-list") write(out / "sources.cmake", list.str());
    std::cout << "codegen: wrote " << sources << " sources\n";
    return 0;
}
