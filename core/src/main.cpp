// Process entry of the launcher.
#include <cstdio>

int main() {
    // The windowed start-up arrives with the host layer; until then the launcher cannot open its window.
    std::fprintf(stderr, "error while running the Orvan launcher: this build has no window layer yet\n");
    return 101;
}
