// Writes a zip archive of files with the launcher's archive writer, as the diagnostic archive does: each file
// deflated at level 6, the archive written to a new file, flushed to the disk. Used by the archive benchmark.
//   test-zip_files OUT.zip FILE...     members named by the files' names, in argument order
#include "platform/files.hpp"
#include "diagnostics/zip_writer.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test-zip_files OUT.zip FILE...\n");
        return 2;
    }
    std::vector<zip_writer::DeflatedEntry> entries;
    for (int i = 2; i < argc; ++i) {
        auto bytes = platform::read_file_bytes(argv[i]);
        if (!bytes) {
            std::fprintf(stderr, "%s: %s\n", argv[i], bytes.error().message().c_str());
            return 1;
        }
        auto entry = zip_writer::deflate_entry(std::filesystem::path(argv[i]).filename().string(), *bytes);
        if (!entry) {
            std::fprintf(stderr, "%s: %s\n", argv[i], entry.error().message.c_str());
            return 1;
        }
        entries.push_back(std::move(*entry));
    }
    std::vector<const zip_writer::DeflatedEntry*> pointers;
    for (const auto& entry : entries)
        pointers.push_back(&entry);
    int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    auto written = zip_writer::write_zip(fd, pointers);
    bool ok = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
