/*
 * Translates fixed labels by exact comparison with a small table and adapts their wording to the
 * desktop. The rows are prepared on the first German lookup, with platformText() already applied
 * to both languages, so a hit is returned as it stands. A text that misses the table, or a locale
 * that is not German, goes through platformText() alone.
 */
#include "velmora/ui/controls/localized.h"

#include <array>
#include <utility>

namespace velmora {

namespace {

// The table's size is written out beside its rows: one row too many does not compile, while a
// count set too high would leave entries with null pointers. Keys are compared whole and with
// case, so "Export" and "Export…" need a row each.
struct Entry {
    const char16_t* english;
    const char16_t* german;
};

// The fixed table in its original wording, in Unicode NFC; the spaces are plain U+0020.
constexpr std::array<Entry, 46> table{{
    {u"Fit", u"Anpassen"},
    {u"Before", u"Vorher"},
    {u"After", u"Nachher"},
    {u"Add", u"Hinzufügen"},
    {u"Quality & privacy", u"Qualität & Datenschutz"},
    {u"Quality", u"Qualität"},
    {u"Preview", u"Vorschau"},
    {u"RGB levels", u"RGB-Werte"},
    {u"Compare split", u"Vergleich"},
    {u"Image info", u"Bildinfo"},
    {u"Input", u"Original"},
    {u"Output (4×)", u"Ausgabe (4×)"},
    {u"Color profile", u"Farbprofil"},
    {u"Quality mode", u"Qualitätsmodus"},
    {u"Instant", u"Sofort"},
    {u"Studio", u"Studio"},
    {u"Highest photographic detail", u"Höchste Fotodetails"},
    {u"Fast offline 4× for batches", u"Schnelles Offline-4× für Stapel"},
    {u"Export", u"Export"},
    {u"Export format", u"Exportformat"},
    {u"Lossless", u"Verlustfrei"},
    {u"95% quality", u"95 % Qualität"},
    {u"92% quality", u"92 % Qualität"},
    {u"Estimated size", u"Geschätzte Größe"},
    {u"Export…", u"Exportieren…"},
    {u"Export All…", u"Alle exportieren…"},
    {u"Upscale 4×", u"4× vergrößern"},
    {u"Upscaling 4×…", u"4× läuft…"},
    {u"Upscale All", u"Alle 4×"},
    {u"Defaults", u"Voreinstellungen"},
    {u"Choose quality and format before importing.", u"Qualität und Format vor dem Import wählen."},
    {u"Show in Finder", u"Im Finder zeigen"},
    {u"Shortcuts", u"Kurzbefehle"},
    {u"Open photos", u"Fotos öffnen"},
    {u"Paste clipboard", u"Einfügen"},
    {u"Export 4×", u"4× exportieren"},
    {u"Zoom 100% / 200%", u"Zoom 100 / 200 %"},
    {u"Drop photos or folders to enlarge 4×", u"Fotos oder Ordner für 4× ablegen"},
    {u"PNG, JPEG, or HEIC — or paste directly from clipboard (⌘V)",
     u"PNG, JPEG oder HEIC — oder direkt einfügen (⌘V)"},
    {u"Open Photos…", u"Fotos öffnen…"},
    {u"Load Samples", u"Beispiele laden"},
    {u"Drop or paste", u"Ablegen / Einfügen"},
    {u"Drag 1× / 4× split", u"1×/4× vergleichen"},
    {u"Export locally", u"Lokal speichern"},
    {u"Retry", u"Erneut"},
    {u"Done", u"Fertig"},
}};

struct Row {
    QString english;         // original wording
    QString desktopEnglish;  // the same key in this desktop's wording
    QString german;          // in this desktop's wording
};

// Built once; every later call only compares.
const std::array<Row, table.size()>& rows() {
    // A function-local static is initialised on first use, and only once even when several threads
    // call. The strings then live until the program ends, which lets lookUp() hand out pointers
    // into them.
    static const std::array<Row, table.size()> built = [] {
        std::array<Row, table.size()> result;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const QString english = QString::fromUtf16(table[i].english);
            // For the ⌘V hint, the English key is stored both as "(⌘V)" and as "(Ctrl+V)", and the
            // German text as "(Strg+V)".
            result[i] = {english, platformText(english, false),
                         platformText(QString::fromUtf16(table[i].german), true)};
        }
        return result;
    }();
    return built;
}

const QString* lookUp(const QString& text) {
    // A linear scan in which the first match wins. For most rows both English wordings are equal,
    // since platformText() finds nothing to replace in them.
    for (const Row& row : rows())
        if (text == row.english || text == row.desktopEnglish) return &row.german;
    return nullptr;
}

}  // namespace

QString platformText(const QString& text, bool german) {
    QString result = text;
    // The flag affects this replacement alone; the phrases below are matched in either language.
    // None of the results contains a phrase that is replaced here, so adapting a text twice
    // changes nothing more.
    result.replace(QChar(0x2318), german ? QStringLiteral("Strg+") : QStringLiteral("Ctrl+"));
    result.replace(QStringLiteral("Show in Finder"), QStringLiteral("Show in Folder"));
    result.replace(QStringLiteral("Im Finder zeigen"), QStringLiteral("Im Ordner zeigen"));
    result.replace(QStringLiteral("your Mac"), QStringLiteral("your computer"));
    return result;
}

QString localized(const QString& text, const QLocale& locale) {
    // QLocale::C and AnyLanguage stand for "no language"; only German looks anything up.
    if (locale.language() != QLocale::German) return platformText(text);
    // "Show in Folder" matches the desktop wording of its row and comes back as "Im Ordner
    // zeigen".
    if (const QString* german = lookUp(text)) return *german;
    // Equality is canonical equivalence: a decomposed "ä" finds its row too.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    // Text that was already composed has just been searched, so a second scan could not find more.
    if (composed != text)
        if (const QString* german = lookUp(composed)) return *german;
    return platformText(text);  // no entry: the text stays English
}

}  // namespace velmora
