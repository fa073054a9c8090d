// The German texts of the window's labels, and the few words adapted to this desktop.
#pragma once

#include <QLocale>
#include <QString>

namespace velmora {

// The German text of a window label when the locale's language is German (any region), else the
// text itself. Texts without an entry come back as they are. Both the original and the desktop's
// wording of a key are found ("Show in Finder" and "Show in Folder"), and every result is in the
// desktop's wording.
QString localized(const QString& text, const QLocale& locale);

// The one place that puts this desktop's words into the fixed texts: "⌘" in a shortcut hint
// becomes "Ctrl+" ("Strg+" in German), "Show in Finder" / "Im Finder zeigen" name the folder,
// and "your Mac" becomes "your computer". Used for every fixed text the views show.
QString platformText(const QString& text, bool german = false);

}  // namespace velmora
