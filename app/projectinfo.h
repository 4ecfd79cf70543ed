// The project's own addresses and lines, in one place.
#pragma once

#include <QtGlobal>

namespace tornivel::project
{

// The About box's title line: at 21 px of Arial Narrow bold italic (or its metric twin, Liberation
// Sans Narrow) it fits the line's 192 pixels.
inline constexpr const char* kTitle = QT_TRANSLATE_NOOP("TAboutWnd", "PIC16F84 programmer");
inline constexpr const char* kVersion = "version 2.0";
inline constexpr const char* kAuthorLine = QT_TRANSLATE_NOOP("TAboutWnd", "2026 The Tornivel developers");
inline constexpr const char* kPublisherLine = QT_TRANSLATE_NOOP("TAboutWnd", "2026 The Tornivel project");
inline constexpr const char* kRightsLine = QT_TRANSLATE_NOOP("TAboutWnd", "GPL 3 or later");

// The publisher's web site, as shown and as opened.
inline constexpr const char* kSiteCaption = "www.tornivel.org";
inline constexpr const char* kSiteUrl = "https://www.tornivel.org/";
// The shop as shown, and the product page of this program that the link opens.
inline constexpr const char* kShopCaption = "shop.tornivel.org";
inline constexpr const char* kShopProductUrl = "https://shop.tornivel.org/programmers/tornivel-pic16f84";

} // namespace tornivel::project
