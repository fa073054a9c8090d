/*
 * Fixes how a photo record is stored as JSON and what input its reader refuses. The JSON tests
 * write one sample photo, then read it back as it is or after an edit to a fresh copy. The URL
 * tests cover the text form of paths, including bytes that are not UTF-8. The rest holds the
 * enumerations' raw names and labels and the message a failure carries.
 */
#include <gtest/gtest.h>

#include "velmora/core/records.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <unordered_set>

using namespace velmora;
using nlohmann::json;

namespace {

// The optional fields stay unset, which the key list and the reader tests count on. The non-ASCII
// title and the space in the path exercise both encodings.
Photo samplePhoto() {
    Photo p;
    p.id = *uuidFromText("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    p.title = QStringLiteral("Brücke am Fluss");
    p.original = "/home/me/My Photos/1B4E28BA-2FA1-11D2-883F-0016D3CCA427.png";
    p.width = 640;
    p.height = 480;
    return p;
}

std::vector<std::string> keysOf(const json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

TEST(PhotoJson, WritesOnlyPresentFieldsInTheirForms) {
    Photo p = samplePhoto();
    json j = photoToJson(p);
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"height", "id", "original", "title", "width"}));
    EXPECT_EQ(j["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(j["original"],
              "file:///home/me/My%20Photos/1B4E28BA-2FA1-11D2-883F-0016D3CCA427.png");
    EXPECT_TRUE(j["width"].is_number_integer());

    // Setting one optional adds its key alone; the other two stay absent.
    p.milliseconds = 812.5;
    j = photoToJson(p);
    EXPECT_TRUE(j.contains("milliseconds"));
    EXPECT_FALSE(j.contains("enhanced"));
    EXPECT_FALSE(j.contains("failure"));
    // Searching the whole text catches a null under any key, since no value in the sample contains
    // that word.
    EXPECT_EQ(j.dump().find("null"), std::string::npos);
}

// Goes through the dumped text, so the escaping of ü and × and the decimal form of 1234.56 are
// tested too. The hashes must agree because unordered containers need equal photos to hash alike.
TEST(PhotoJson, RoundTripsEveryField) {
    Photo p = samplePhoto();
    p.enhanced = "/home/me/My Photos/x y.4x.png";
    p.milliseconds = 1234.56;
    p.failure = QStringLiteral("Could not save 4× output");
    const Photo back = photoFromJson(json::parse(photoToJson(p).dump()));
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.title, QStringLiteral("Brücke am Fluss"));
    EXPECT_EQ(std::hash<Photo>{}(back), std::hash<Photo>{}(p));
}

TEST(PhotoJson, ReaderAcceptsWhatTheFormAllows) {
    const json base = photoToJson(samplePhoto());
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
    } cases[] = {
        {"null optionals",
         [](json& j) {
             // An explicit null in an optional field reads like a missing key, whereas the
             // required title may not be null.
             j["failure"] = nullptr;
             j["enhanced"] = nullptr;
         }},
        {"unknown key", [](json& j) { j["rating"] = 5; }},
        {"lower-case id", [](json& j) { j["id"] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"; }},
        {"whole float width", [](json& j) { j["width"] = 640.0; }},
        {"integer milliseconds", [](json& j) { j["milliseconds"] = 7; }},
    };
    for (const Case& c : cases) {
        json j = base;
        c.edit(j);
        // A refusal would throw here and fail the test. Ids are compared as values, so the
        // lower-case spelling must equal the upper-case one.
        const Photo p = photoFromJson(j);
        EXPECT_EQ(p.id, samplePhoto().id) << c.name;
        EXPECT_EQ(p.width, 640) << c.name;
        EXPECT_FALSE(p.failure.has_value()) << c.name;
        EXPECT_FALSE(p.enhanced.has_value()) << c.name;
    }
}

// One bad field refuses the record, even an optional one, so no half-read photo comes back. The
// reader must check types itself: nlohmann's plain conversion to int would cut 640.5 to 640 and
// take true as 1.
TEST(PhotoJson, ReaderRejectsTheWholeDocument) {
    const json base = photoToJson(samplePhoto());
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
    } cases[] = {
        {"missing width", [](json& j) { j.erase("width"); }},
        {"null title", [](json& j) { j["title"] = nullptr; }},
        {"fractional width", [](json& j) { j["width"] = 640.5; }},
        {"bool height", [](json& j) { j["height"] = true; }},
        {"string width", [](json& j) { j["width"] = "640"; }},
        {"braced id", [](json& j) { j["id"] = "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"; }},
        {"short id", [](json& j) { j["id"] = "1B4E28BA-2FA1-11D2-883F"; }},
        {"numeric title", [](json& j) { j["title"] = 3; }},
        {"bool milliseconds", [](json& j) { j["milliseconds"] = false; }},
        {"failure not a string", [](json& j) { j["failure"] = 1; }},
        {"unparsable URL", [](json& j) { j["original"] = "file://[bad"; }},
        {"relative URL", [](json& j) { j["enhanced"] = "photo.png"; }},
    };
    for (const Case& c : cases) {
        json j = base;
        c.edit(j);
        EXPECT_THROW(photoFromJson(j), PhotoDecodeError) << c.name;
    }
    // A root that is not an object must give the same exception type, not one of the JSON
    // library's own.
    EXPECT_THROW(photoFromJson(json::array()), PhotoDecodeError);
}

// Three outcomes are told apart: no value for text that does not parse, an empty path for a URL
// that names no local file, and otherwise the path.
TEST(FileUrl, ReadsLocalFilesOnlyAndWritesWhatItReadsBack) {
    const struct {
        const char* url;
        std::optional<const char*> path;
    } cases[] = {
        {"file:///home/me/a%20b.png", "/home/me/a b.png"},
        {"file:////a.png", "/a.png"},
        {"file://localhost/a.png", "/a.png"},
        {"file://NAS/a.png", ""},
        {"https://example.com/a.png", ""},
        {"file:a.png", ""},
        {"file:", ""},
        {"file://[bad", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto path = pathFromUrlText(c.url);
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (!path) continue;
        EXPECT_EQ(path->string(), *c.path);
        // Compares paths, not URL texts: three slashes or a localhost host can both lead to the
        // same path, so the original spelling need not come back. The empty path must survive the
        // trip as well.
        EXPECT_EQ(pathFromUrlText(fileUrlText(*path)), path);
    }
}

TEST(FileUrl, CarriesThePathsBytesBothWays) {
    // UTF-8 paths are written as earlier versions wrote them; other bytes are escaped one by one.
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/home/me/My Photos/a.png", "file:///home/me/My%20Photos/a.png"},
        {"/d/caf\xC3\xA9 #1?/a[b]%~!.png", "file:///d/caf%C3%A9%20%231%3F/a[b]%25~!.png"},
        {"/home/j\xF6rg/.local/share", "file:///home/j%F6rg/.local/share"},  // Latin-1
        {"/\xFF\xFE/\x01\x7F\xC3.png", "file:///%FF%FE/%01%7F%C3.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Unescaped, # and ? would start a fragment or query, and % would be read as an escape, so
        // it becomes %25. The Latin-1 ö is the single byte F6 and gives %F6, while the UTF-8 é
        // gives %C3%A9.
        EXPECT_EQ(fileUrlText(c.path), c.url);
        const auto path = pathFromUrlText(c.url);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->native(), c.path);
    }
    // Other spellings of the same bytes read the same.
    EXPECT_EQ(pathFromUrlText("file://localhost/home/j%f6rg/.local/share")->native(),
              "/home/j\xF6rg/.local/share");
    EXPECT_EQ(pathFromUrlText("file:///d/caf\xC3\xA9.png")->native(), "/d/caf\xC3\xA9.png");
}

TEST(Enumerations, RawValuesAndLabels) {
    EXPECT_EQ(rawValue(UpscaleEngine::instant), "Instant");
    EXPECT_EQ(rawValue(UpscaleEngine::studio), "Studio");
    EXPECT_EQ(upscaleEngineFromRaw("Studio"), UpscaleEngine::studio);
    // Raw values match by exact case, so a differently cased name gives no value.
    EXPECT_EQ(upscaleEngineFromRaw("studio"), std::nullopt);
    EXPECT_EQ(outputFormatFromRaw("HEIC"), OutputFormat::heic);
    EXPECT_EQ(outputFormatFromRaw("jpeg"), std::nullopt);
    QStringList zooms;
    for (Zoom z : allZooms) zooms << label(z);
    EXPECT_EQ(zooms, (QStringList{"Fit", "100%", "200%", "400%"}));
    EXPECT_EQ(zoomScale(Zoom::quadruple), 4.0);
}

TEST(UpscaleFailureTest, CarriesItsMessage) {
    const UpscaleFailure failure(QStringLiteral("Could not read original photo"));
    EXPECT_EQ(failure.message(), "Could not read original photo");
    EXPECT_STREQ(failure.what(), "Could not read original photo");
}
