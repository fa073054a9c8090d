// Measures what the folder sync after the rename adds to one save of the library file: the same
// write with and without it, interleaved in one run, in a folder on the user's data disk.
//
//   bench_durable_save [folder] [saves]
#include "vantremo/durable_file.h"
#include "velmora/core/library_file.h"
#include "velmora/platform/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The save as it was before: temporary, write, fsync, rename; the folder is not synced.
bool saveWithoutFolderSync(const fs::path& file, const std::string& text) {
    std::string temp = file.string() + ".partial-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const auto data = velmora::userDataFolder();
    fs::path folder = argc > 1 ? fs::path(argv[1]) : *data / "velmora-bench-save";
    const int saves = argc > 2 ? std::atoi(argv[2]) : 200;
    fs::create_directories(folder);

    // A library of 200 photos, about as large as a busy user's.
    std::vector<velmora::Photo> photos(200);
    for (auto& p : photos) {
        p.id = QUuid::createUuid();
        p.title = QStringLiteral("IMG_2041 at the bridge");
        p.original = folder / (velmora::uuidText(p.id).toStdString() + ".png");
        p.enhanced = folder / (velmora::uuidText(p.id).toStdString() + ".4x.png");
        p.width = 4032;
        p.height = 3024;
        p.milliseconds = 812.4;
    }
    const std::string text = *velmora::encodeLibrary(photos);
    const fs::path file = folder / "photos.json";

    std::vector<double> plain, durable;
    for (int i = 0; i < saves; ++i) {
        for (int variant = 0; variant < 2; ++variant) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = variant == 0
                                ? saveWithoutFolderSync(file, text)
                                : vantremo::writeFileDurably(file, text.data(), text.size());
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (!ok) {
                std::fprintf(stderr, "save failed in %s\n", folder.c_str());
                return 1;
            }
            (variant == 0 ? plain : durable).push_back(ms);
        }
    }
    fs::remove_all(folder);
    const double a = median(plain), b = median(durable);
    std::printf("library file %zu bytes, %d saves each, folder %s\n", text.size(), saves,
                folder.c_str());
    std::printf("median ms per save: without folder sync %.3f, with %.3f (ratio %.2f, +%.3f ms)\n",
                a, b, b / a, b - a);
    return 0;
}
