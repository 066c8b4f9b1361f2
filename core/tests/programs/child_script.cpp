// Test program whose behaviour comes from its arguments, for the process wrapper's tests:
//   out TEXT | err TEXT   write a line to standard output or error
//   sleep MS              sleep
//   exit N                exit with code N
//   kill-self             die by SIGKILL
//   spawn-sleeper MS      start a grandchild that keeps the outputs open for MS milliseconds
//   pgid                  print "pgid N sid M"
//   cat                   copy standard input to standard output until its end
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (op == "out") std::printf("%s\n", value.c_str()), std::fflush(stdout), ++i;
        else if (op == "err") std::fprintf(stderr, "%s\n", value.c_str()), ++i;
        else if (op == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value))), ++i;
        else if (op == "exit") return std::atoi(value.c_str());
        else if (op == "kill-self") ::raise(SIGKILL);
        else if (op == "pgid") std::printf("pgid %d sid %d pid %d\n", ::getpgrp(), ::getsid(0), ::getpid()), std::fflush(stdout);
        else if (op == "cat") {
            int c;
            while ((c = std::getchar()) != EOF) std::putchar(c);
            std::fflush(stdout);
        } else if (op == "spawn-sleeper") {
            if (::fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
                _exit(0);
            }
            ++i;
        }
    }
    return 0;
}
