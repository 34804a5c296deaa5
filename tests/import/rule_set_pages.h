// Pages the HTML parser reads by its HTML 4 rules and by its HTML5 rules,
// for the tests of parses in threads: the parser switches its process-wide
// tag tables between the two for each document.
#pragma once

#include <string>

namespace import_test {

// Markup the two rule sets read differently: a paragraph opened inside a
// link and closed after it, and elements only HTML5 knows.
inline constexpr char kRuleSetBody[] =
    "<a href='x.html'>1<p>2</a>3</p>"
    "<p><b>bold<p>on</b> and <i>on</i></p>"
    "<article><p>In an <mark>article</mark></p></article>"
    "<center>centred <font color='red'>red</font></center>";

inline std::string Html401Page() {
  return std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                     "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
                     "<html><head><title>Page</title></head><body>") +
         kRuleSetBody + "</body></html>";
}

inline std::string Html5Page() {
  return std::string("<!DOCTYPE html>\n<html><head><title>Page</title></head><body>") + kRuleSetBody +
         "</body></html>";
}

}  // namespace import_test
