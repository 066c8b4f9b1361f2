// Writes a zip archive of files with the launcher's archive writer, as the diagnostic archive does: each file
// read in pieces and deflated at level 6 as it is read, the archive written to a new file, flushed to the
// disk. Used by the archive benchmark.
//   test-zip_files OUT.zip FILE...     members named by the files' names, in argument order
#include "platform/files.hpp"
#include "diagnostics/zip_writer.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test-zip_files OUT.zip FILE...\n");
        return 2;
    }
    int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = true;
    {
        zip_writer::ZipStream zip(fd);
        for (int i = 2; ok && i < argc; ++i) {
            ok = zip.begin_entry(std::filesystem::path(argv[i]).filename().string()).has_value();
            auto read = platform::read_file_chunks(argv[i], [&](std::string_view chunk) {
                if (ok) ok = zip.write(chunk).has_value();
            });
            if (!read) {
                std::fprintf(stderr, "%s: %s\n", argv[i], read.error().message().c_str());
                ok = false;
            }
            ok = ok && zip.end_entry().has_value();
        }
        ok = ok && zip.finish().has_value() && ::fsync(fd) == 0;
    }
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
