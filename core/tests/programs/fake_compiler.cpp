// A stand-in compiler for the compiler search's tests. It answers from files beside the name it was
// started under (argv[0]), so one program plays many compilers through links:
//   NAME.out, NAME.err   what "--version" writes to standard output and standard error
//   NAME.code            the exit code of "--version" (0 when absent)
//   NAME.probe-err       what any other run writes to standard error, after reading standard input
//   NAME.probe-code      the exit code of any other run (0 when absent)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {
std::string read(const std::string& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
int code(const std::string& path) {
    bool found = false;
    std::string text = read(path, &found);
    return found ? std::atoi(text.c_str()) : 0;
}
} // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << read(self + ".out") << std::flush;
        std::cerr << read(self + ".err") << std::flush;
        return code(self + ".code");
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cerr << read(self + ".probe-err") << std::flush;
    return code(self + ".probe-code");
}
