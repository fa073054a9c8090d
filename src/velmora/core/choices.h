// The user's choices of engine, export format and zoom: plain enumerations, free of Qt, so that the
// engines and the image helpers can name them. Their labels live in records.h.
#pragma once

namespace velmora {

enum class UpscaleEngine { instant, studio };
enum class OutputFormat { png, jpeg, heic };
enum class Zoom { fit, actual, doubled, quadruple };

inline constexpr UpscaleEngine allUpscaleEngines[] = {UpscaleEngine::instant,
                                                      UpscaleEngine::studio};
inline constexpr OutputFormat allOutputFormats[] = {OutputFormat::png, OutputFormat::jpeg,
                                                    OutputFormat::heic};
inline constexpr Zoom allZooms[] = {Zoom::fit, Zoom::actual, Zoom::doubled, Zoom::quadruple};

}  // namespace velmora
