// Test program: prints its environment, one NAME=VALUE a line, then its arguments prefixed with "arg ".
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
    for (int i = 1; i < argc; ++i) std::printf("arg %s\n", argv[i]);
    return 0;
}
