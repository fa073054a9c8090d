// The records shared by the studio, the views, the shell and the command-line modes.
#pragma once

#include "velmora/core/choices.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

// One library entry.
struct Photo {
    QUuid id;
    QString title;
    std::filesystem::path original;  // the flattened original, a PNG in the photo folder
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::filesystem::path> enhanced;  // the 4x result
    std::optional<double> milliseconds;             // engine time of the last success
    std::optional<QString> failure;                 // message of the last failure

    bool operator==(const Photo&) const = default;
};

// Thrown by photoFromJson for a document that does not describe a photo.
class PhotoDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

nlohmann::json photoToJson(const Photo& photo);
Photo photoFromJson(const nlohmann::json& json);  // throws PhotoDecodeError

// The canonical upper-case 8-4-4-4-12 text of a UUID, and its strict inverse (either letter case).
QString uuidText(const QUuid& id);
std::optional<QUuid> uuidFromText(std::string_view text);

// file:///a%20b for /a b, and back; a string that is no URL gives no value. A URL of another
// scheme, of another host, or of a relative path names no local file and gives the empty path,
// which is written as "file:".
std::string fileUrlText(const std::filesystem::path& path);
std::optional<std::filesystem::path> pathFromUrlText(std::string_view text);

// The raw values, which are also the labels shown to the user.
QString rawValue(UpscaleEngine engine);
QString rawValue(OutputFormat format);
QString label(Zoom zoom);  // before the text lookup
std::optional<UpscaleEngine> upscaleEngineFromRaw(const QString& raw);
std::optional<OutputFormat> outputFormatFromRaw(const QString& raw);
double zoomScale(Zoom zoom);  // display points per output pixel; 0 for fit

// An upscale failure with a user-facing message.
class UpscaleFailure : public std::exception {
public:
    explicit UpscaleFailure(QString message)
        : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::Photo> {
    std::size_t operator()(const velmora::Photo& photo) const noexcept;
};
