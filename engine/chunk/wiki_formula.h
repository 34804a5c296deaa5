// The texts WikiMatching builds from a wiki name: the @Command formula of the
// hotspot that composes a missing page, and the hotspot's HTML properties.
// Names come from any editor's text, so every piece is quoted for the
// language that reads it. And the work one run may spend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvel {

// The work of one WikiMatching run, counted from the session's records
// walked, records written and bytes written (kWikiBytesPerWork bytes to one
// unit, about what copying them costs beside a record): every wiki link it
// turns back into text and every name it composes is a change that rewrites
// the whole item, so a page of n names costs n times the item. Once the step
// that composes missing pages has spent kWikiWorkBudget units it changes no
// further target: those stay as they are (names stay text), and the run logs
// how many it left. The step that turns earlier links back into text has
// twice that, so that it turns back all a run before composed (a change of
// the same size each); past its own budget links stay links. A composing
// hotspot turned back leaves an empty text record where it stood, so the
// next save of a page that stopped at the budget rewrites a slightly larger
// item and may compose a few names fewer; the saves after it give the same
// item. The budget holds a page of 1,000 names on an item of their own
// (about 23 million units), and costs about a second.
constexpr uint64_t kWikiWorkBudget = 32'000'000;
constexpr uint64_t kWikiUndoBudget = 2 * kWikiWorkBudget;
constexpr uint64_t kWikiBytesPerWork = 128;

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
