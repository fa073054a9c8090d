#include "velmora/core/library_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The property the library file lives by: whatever the reader accepts, the writer writes in a
// form the reader accepts again, with the same records.
void expectRoundTrip(const std::string& text) {
    const auto first = decodeLibrary(text);
    if (!first) return;
    const auto written = encodeLibrary(*first);
    ASSERT_TRUE(written) << text;
    const auto second = decodeLibrary(*written);
    ASSERT_TRUE(second) << text << "\nwritten as\n" << *written;
    EXPECT_EQ(*second, *first) << text << "\nwritten as\n" << *written;
}

std::string record(const std::string& original, const std::string& extra = "") {
    return R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","title":"t","original":")" + original +
           R"(","width":1,"height":2)" + extra + "}";
}

// "[" + text + "]", spelt so that GCC 12 at -O3 does not warn (a -Wrestrict false positive on a
// literal + std::string).
std::string inArray(const std::string& text) {
    std::string out = "[";
    out += text;
    out += "]";
    return out;
}

TEST(LibraryFile, EveryAcceptedRecordSurvivesAWriteAndARead) {
    const std::vector<std::string> urls = {
        "file:///home/me/a%20b.png",
        "http://x/y.png",  // another scheme: names no local file
        "https://example.com/",
        "mailto:someone",
        "file:",
        "file://host/share/a.png",
        "file:///a.png?query#fragment",
        "file:///%FF%FE.png",  // bytes that are no UTF-8
        "file:///%00.png",
        "file:relative.png",
        "file:///caf%C3%A9/%E2%9C%93.png",
        "FILE:///upper.png",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::string original = inArray(record(url));
        ASSERT_TRUE(decodeLibrary(original).has_value());
        expectRoundTrip(original);
        const std::string enhanced =
            inArray(record("file:///o.png", R"(,"enhanced":")" + url + R"(")"));
        ASSERT_TRUE(decodeLibrary(enhanced).has_value());
        expectRoundTrip(enhanced);
    }
    const std::vector<std::string> others = {
        "[]",
        inArray(record("file:///a", R"(,"milliseconds":1.7976931348623157e308)")),
        inArray(record("file:///a", R"(,"milliseconds":-0.0,"failure":"\u0000 x")")),
        R"([{"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","title":"\ud83d\ude00","original":"file:///a","width":9223372036854775807,"height":-9223372036854775808}])",
    };
    for (const std::string& text : others) {
        ASSERT_TRUE(decodeLibrary(text).has_value()) << text;
        expectRoundTrip(text);
    }
}

TEST(LibraryFile, ALibraryUnderAnyFolderNameReadsBackToItsFiles) {
    // A home folder in a legacy encoding holds bytes that are no UTF-8.
    const char* const folders[] = {"j\xF6rg", "\xE9t\xE9 \xFF", "caf\xC3\xA9", "a b%20#?[x]"};
    testing::TempDir temp;
    for (const char* name : folders) {
        SCOPED_TRACE(name);
        const fs::path photos = temp / name / "Velmora" / "Photos";
        fs::create_directories(photos);
        Photo photo;
        photo.id = QUuid::createUuid();
        photo.title = QStringLiteral("t");
        photo.original = photos / (uuidText(photo.id).toStdString() + ".png");
        photo.enhanced = photos / (uuidText(photo.id).toStdString() + ".4x.png");
        std::ofstream(photo.original) << "png";
        std::ofstream(*photo.enhanced) << "png";

        const fs::path file = photos.parent_path() / "photos.json";
        ASSERT_TRUE(writeLibraryFile(file, {photo}));
        const auto read = readLibraryFile(file);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(read->front().original.native(), photo.original.native());
        EXPECT_EQ(validatedPhoto(read->front()), photo);  // both files are found
    }
}

TEST(LibraryFile, ANumberBeyondTheDoubleRangeIsRefused) {
    // It would read as infinity, which the writer can only write as null.
    EXPECT_FALSE(decodeLibrary(inArray(record("file:///a", R"(,"milliseconds":1e400)"))));
}

TEST(LibraryFile, RandomURLsRoundTrip) {
    // URL-like strings from the characters that matter to URL parsing.
    const std::string alphabet = "fileFILE:/%?#@[]. ab0F9\\~!$&'()*+,;=-_";
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string url = i % 2 ? "file:" : "";
        const int length = int(random() % 16);
        for (int k = 0; k < length; ++k) url += alphabet[random() % alphabet.size()];
        std::string escaped;
        for (char c : url) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        const std::string text = inArray(record(escaped));
        if (decodeLibrary(text)) ++accepted;
        expectRoundTrip(text);
    }
    EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace velmora
