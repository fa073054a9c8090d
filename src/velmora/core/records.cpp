#include "velmora/core/records.h"

#include "velmora/platform/file_url.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmora {

using nlohmann::json;

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(std::string_view text) {
    // Exactly 36 characters: hexadecimal groups of 8-4-4-4-12 joined by hyphens.
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const QUuid id = QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

std::string fileUrlText(const std::filesystem::path& path) {
    // The empty path (what a URL of another scheme decodes to) has a form of its own that the
    // reader takes back, so that every record it accepted can be written and read again.
    if (path.empty()) return "file:";
    // The path's bytes, each escaped on its own: a folder name that is no UTF-8 reads back as the
    // same bytes. A relative path is written as "file:a.png", which the reader takes for no file.
    return (path.is_absolute() ? "file://" : "file:") + percentEncodedPath(path);
}

std::optional<std::filesystem::path> pathFromUrlText(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    // A URL of another scheme parses but names no local file, and neither does one naming another
    // machine ("file://nas/a.png") or a relative path ("file:a.png", which would name a file
    // wherever the process happens to run): all keep the empty path, which start-up treats as a
    // missing file.
    const auto decoded = localPath(url);
    if (!decoded) return std::filesystem::path();
    std::string local = decoded->native();
    // A run of leading slashes names the root once ("file:////a.png" is /a.png), as Linux reads
    // such a path.
    if (local.size() > 1 && local[0] == '/' && local[1] == '/')
        local.erase(0, std::min(local.find_first_not_of('/'), local.size()) - 1);
    std::filesystem::path path(local);
    if (!path.is_absolute()) return std::filesystem::path();
    return path;
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw PhotoDecodeError("photo: " + what);
}

const json* member(const json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) fail(std::string("missing \"") + key + "\"");
        return nullptr;
    }
    return &*it;
}

std::string stringMember(const json& value, const char* key) {
    if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

std::int64_t wholeNumber(const json& value, const char* key) {
    // Integers, and floats with no fraction (640.0), are whole numbers; a bool is no number.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            fail(std::string("\"") + key + "\" is out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && std::floor(v) == v && v >= -9.2e18 && v <= 9.2e18)
            return static_cast<std::int64_t>(v);
    }
    fail(std::string("\"") + key + "\" is not a whole number");
}

std::filesystem::path urlMember(const json& value, const char* key) {
    auto path = pathFromUrlText(stringMember(value, key));
    if (!path) fail(std::string("\"") + key + "\" is not a URL");
    return *path;
}

}  // namespace

json photoToJson(const Photo& photo) {
    json out = json::object();
    out["id"] = uuidText(photo.id).toStdString();
    out["title"] = photo.title.toStdString();
    out["original"] = fileUrlText(photo.original);
    out["width"] = photo.width;
    out["height"] = photo.height;
    if (photo.enhanced) out["enhanced"] = fileUrlText(*photo.enhanced);
    if (photo.milliseconds) out["milliseconds"] = *photo.milliseconds;
    if (photo.failure) out["failure"] = photo.failure->toStdString();
    return out;
}

Photo photoFromJson(const json& in) {
    if (!in.is_object()) fail("not an object");
    Photo photo;
    const auto id = uuidFromText(stringMember(*member(in, "id", true), "id"));
    if (!id) fail("\"id\" is not a UUID");
    photo.id = *id;
    photo.title = QString::fromStdString(stringMember(*member(in, "title", true), "title"));
    photo.original = urlMember(*member(in, "original", true), "original");
    photo.width = wholeNumber(*member(in, "width", true), "width");
    photo.height = wholeNumber(*member(in, "height", true), "height");
    if (const json* v = member(in, "enhanced", false)) photo.enhanced = urlMember(*v, "enhanced");
    if (const json* v = member(in, "milliseconds", false)) {
        // A number beyond the double range reads as infinity, which JSON cannot write back.
        if (!v->is_number() || !std::isfinite(v->get<double>()))
            fail("\"milliseconds\" is not a finite number");
        photo.milliseconds = v->get<double>();
    }
    if (const json* v = member(in, "failure", false))
        photo.failure = QString::fromStdString(stringMember(*v, "failure"));
    return photo;
}

QString rawValue(UpscaleEngine engine) {
    return engine == UpscaleEngine::studio ? QStringLiteral("Studio") : QStringLiteral("Instant");
}

QString rawValue(OutputFormat format) {
    switch (format) {
        case OutputFormat::png:
            return QStringLiteral("PNG");
        case OutputFormat::jpeg:
            return QStringLiteral("JPEG");
        case OutputFormat::heic:
            return QStringLiteral("HEIC");
    }
    return {};
}

QString label(Zoom zoom) {
    switch (zoom) {
        case Zoom::fit:
            return QStringLiteral("Fit");
        case Zoom::actual:
            return QStringLiteral("100%");
        case Zoom::doubled:
            return QStringLiteral("200%");
        case Zoom::quadruple:
            return QStringLiteral("400%");
    }
    return {};
}

double zoomScale(Zoom zoom) {
    switch (zoom) {
        case Zoom::fit:
            return 0;
        case Zoom::actual:
            return 1;
        case Zoom::doubled:
            return 2;
        case Zoom::quadruple:
            return 4;
    }
    return 0;
}

std::optional<UpscaleEngine> upscaleEngineFromRaw(const QString& raw) {
    for (UpscaleEngine e : allUpscaleEngines)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormatFromRaw(const QString& raw) {
    for (OutputFormat f : allOutputFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

}  // namespace velmora

std::size_t std::hash<velmora::Photo>::operator()(const velmora::Photo& p) const noexcept {
    std::size_t seed = 0;
    auto combine = [&seed](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(qHash(p.id));
    combine(qHash(p.title));
    combine(std::hash<std::string>{}(p.original.string()));
    combine(std::hash<std::int64_t>{}(p.width));
    combine(std::hash<std::int64_t>{}(p.height));
    combine(p.enhanced ? 1 : 0);
    if (p.enhanced) combine(std::hash<std::string>{}(p.enhanced->string()));
    combine(p.milliseconds ? 1 : 0);
    if (p.milliseconds) combine(std::hash<double>{}(*p.milliseconds));
    combine(p.failure ? 1 : 0);
    if (p.failure) combine(qHash(*p.failure));
    return seed;
}
