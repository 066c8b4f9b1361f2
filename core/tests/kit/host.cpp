// The test kit's host object: the runtime's entry, linked with the generated code.
#include <cstdio>

int orvan_runtime_main();

int main() {
    std::printf("orvan test runtime\n");
    return orvan_runtime_main();
}
