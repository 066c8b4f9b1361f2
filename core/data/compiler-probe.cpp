/*
 * Builds and runs to check atomics, string views and hash maps.
 */
#include <atomic>
#include <string_view>
#include <unordered_map>
int main() { std::atomic<int> a{0}; std::unordered_map<std::string_view, int> m; m["x"] = a.load(); return m.size() == 1 ? 0 : 1; }
