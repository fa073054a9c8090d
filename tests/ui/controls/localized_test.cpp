/*
 * Checks the lookup that turns English interface text into German, and the wording that replaces
 * Mac terms on the desktop. localized takes the English text as its key: a German locale gives the
 * table's entry, others give the text itself after platform wording. Text without an entry comes
 * back as it was, so a mistyped key shows up as English on screen and not as an error.
 */
#include "velmora/ui/controls/localized.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const QLocale german(QLocale::German, QLocale::Germany);

// The whole table, as the desktop shows it: key in, German text out.
TEST(Localized, GermanTable) {
    // Texts with a platform form are listed both ways, with "Finder" and "Folder" or with ⌘V and
    // Ctrl+V. Both keys give the same German, so callers may pass either form. A key changed in
    // the interface must be changed here and in the table too, as the match is exact.
    const std::pair<const char*, const char*> rows[] = {
        {"Fit", "Anpassen"},
        {"Before", "Vorher"},
        {"After", "Nachher"},
        {"Add", "Hinzufügen"},
        {"Quality & privacy", "Qualität & Datenschutz"},
        {"Quality", "Qualität"},
        {"Preview", "Vorschau"},
        {"RGB levels", "RGB-Werte"},
        {"Compare split", "Vergleich"},
        {"Image info", "Bildinfo"},
        {"Input", "Original"},
        {"Output (4×)", "Ausgabe (4×)"},
        {"Color profile", "Farbprofil"},
        {"Quality mode", "Qualitätsmodus"},
        {"Instant", "Sofort"},
        {"Studio", "Studio"},
        {"Highest photographic detail", "Höchste Fotodetails"},
        {"Fast offline 4× for batches", "Schnelles Offline-4× für Stapel"},
        {"Export", "Export"},
        {"Export format", "Exportformat"},
        {"Lossless", "Verlustfrei"},
        {"95% quality", "95 % Qualität"},
        {"92% quality", "92 % Qualität"},
        {"Estimated size", "Geschätzte Größe"},
        {"Export…", "Exportieren…"},
        {"Export All…", "Alle exportieren…"},
        {"Upscale 4×", "4× vergrößern"},
        {"Upscaling 4×…", "4× läuft…"},
        {"Upscale All", "Alle 4×"},
        {"Defaults", "Voreinstellungen"},
        {"Choose quality and format before importing.",
         "Qualität und Format vor dem Import wählen."},
        {"Show in Finder", "Im Ordner zeigen"},
        {"Show in Folder", "Im Ordner zeigen"},
        {"Shortcuts", "Kurzbefehle"},
        {"Open photos", "Fotos öffnen"},
        {"Paste clipboard", "Einfügen"},
        {"Export 4×", "4× exportieren"},
        {"Zoom 100% / 200%", "Zoom 100 / 200 %"},
        {"Drop photos or folders to enlarge 4×", "Fotos oder Ordner für 4× ablegen"},
        {"PNG, JPEG, or HEIC — or paste directly from clipboard (⌘V)",
         "PNG, JPEG oder HEIC — oder direkt einfügen (Strg+V)"},
        {"PNG, JPEG, or HEIC — or paste directly from clipboard (Ctrl+V)",
         "PNG, JPEG oder HEIC — oder direkt einfügen (Strg+V)"},
        {"Open Photos…", "Fotos öffnen…"},
        {"Load Samples", "Beispiele laden"},
        {"Drop or paste", "Ablegen / Einfügen"},
        {"Drag 1× / 4× split", "1×/4× vergleichen"},
        {"Export locally", "Lokal speichern"},
        {"Retry", "Erneut"},
        {"Done", "Fertig"},
    };
    for (const auto& [english, expected] : rows)
        EXPECT_EQ(localized(QString::fromUtf8(english), german), QString::fromUtf8(expected))
            << english;

    // The characters are exact: plain spaces in "95 % Qualität", U+00D7, U+2026, U+2014.
    EXPECT_EQ(localized("95% quality", german).at(2), QChar(u' '));
    EXPECT_EQ(localized("Upscale 4×", german), QString::fromUtf16(u"4\u00D7 vergr\u00F6\u00DFern"));
    EXPECT_EQ(localized("Export…", german).back(), QChar(0x2026));
}

// The language decides and the region does not: de_CH is German, while en_DE stays English
// although its region is Germany.
TEST(Localized, AnyGermanRegionCountsOthersDoNot) {
    for (const char* name : {"de_DE", "de_AT", "de_CH", "de"})
        EXPECT_EQ(localized("Fit", QLocale(name)), "Anpassen") << name;
    // "C" is the locale without a language.
    for (const char* name : {"en_US", "fr_FR", "en_DE", "C"}) {
        EXPECT_EQ(localized("Fit", QLocale(name)), "Fit") << name;
        EXPECT_EQ(localized("Upscale 4×", QLocale(name)), "Upscale 4×") << name;
    }
}

// Near misses differ by letter case, a plain x for ×, a trailing space, three dots for the single
// character …, or shortened wording. None is trimmed or normalised to reach an entry, and each
// comes back unchanged.
TEST(Localized, OnlyExactKeysAreFound) {
    for (const char* text :
         {"fit", "Upscale 4x", "Quality ", "PNG, JPEG, or HEIC — or paste (Ctrl+V)",
          "Upscaling 4×...", "", "Quality & Privacy"})
        EXPECT_EQ(localized(QString::fromUtf8(text), german), QString::fromUtf8(text)) << text;
}

TEST(Localized, PlatformWordsInEnglish) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Without a translation, localized still replaces the platform words, so English users see
    // "Folder" too.
    EXPECT_EQ(localized("Show in Finder", english), "Show in Folder");
    EXPECT_EQ(localized("PNG, JPEG, or HEIC — or paste directly from clipboard (⌘V)", english),
              "PNG, JPEG, or HEIC — or paste directly from clipboard (Ctrl+V)");
    // platformText works on parts of a text and needs no table key: ⌘ becomes "Ctrl+" and the
    // character after it stays, so "⌘," turns into "Ctrl+,".
    EXPECT_EQ(platformText("Quality & Privacy (⌘,)"), "Quality & Privacy (Ctrl+,)");
    EXPECT_EQ(platformText("Private on your Mac"), "Private on your computer");
}

}  // namespace
}  // namespace velmora
