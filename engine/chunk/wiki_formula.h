// The texts WikiMatching builds from a wiki name: the @Command formula of the
// hotspot that composes a missing page, and the hotspot's HTML properties.
// Names come from any editor's text, so every piece is quoted for the
// language that reads it.
#pragma once

#include <string>
#include <string_view>

namespace corvel {

// A text inside a formula string literal: '\' and '"' escaped as the formula
// language reads them.
std::string FormulaStringText(std::string_view text);

// A property value quoted with a delimiter it does not contain (', " or |);
// a value holding all three loses them.
std::string QuotedPropertyValue(std::string_view value);

// @Command([Compose]; "server":"path"; "form"); @Command([EditGoToField];
// "Subject"); @Command([EditInsertText]; "page") for the page name up to its
// last '#' (the whole name when it has none or only a first one).
std::string WikiComposeFormula(std::string_view server, std::string_view path, std::string_view form,
                               std::string_view page);

// HotspotHTMLClass='WikiLink<tag>' HotspotHTMLTitle=<page, quoted>.
std::string WikiHotspotProperties(std::string_view tag, std::string_view page);

// Whether a pair of wiki delimiters can stand in a chunk definition's quoted
// text: printable, no blank, no quote, no ';' and no '\'.
bool WikiDelimitersUsable(std::string_view delimiters);

}  // namespace corvel
