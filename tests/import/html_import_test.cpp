// HTML into records: the walk, the text import, paragraph styles, lists,
// headings, rules, colours, pass-thru, and what a failed import leaves.
// sources: import_fixture.cpp
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "import_fixture.h"
#include "test_env.h"

namespace {

using import_test::ImportHarness;

TEST(Smoke, Prints) {
  const char *cases[] = {
    "<p>plain text</p>",
    "<p>a <b>b</b> <i>i</i> <u>u</u> <s>s</s> <sub>sub</sub> <sup>sup</sup> <strong>st</strong> <em>em</em></p>",
    "<p><font face='Courier' size='5' color='red'>font</font> after</p>",
    "<p><span style='color: red'>red</span></p>",
    "<p><span style='background-color: yellow'>hi</span></p>",
    "<h1>one</h1><h3>three</h3><p>after</p>",
    "<ol type='A'><li>x</li></ol>",
    "<p>a<br>b</p><div><br>c</div>",
    "<blockquote>q</blockquote>",
    "<pre>x\ny</pre>",
    "<p dir='rtl'>rtl</p>",
    "<html><head><style>p.note { color: blue }</style></head><body><p class='note'>n</p></body></html>",
    "<html><head><style type='text/plain'>p { x }</style></head><body><p>s</p><style>p{color:red}</style></body></html>",
    "<p>x<script>var a=1;</script><!-- c -->y</p>",
    "<p>&amp; &lt; &nbsp; &eacute;</p>",
    "<p><span style='font-size: 16px'>sz</span></p>",
    "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
    "<p>x<span class='NotesPassthruHTML'>pt</span>y</p>",
    "<p>a<foo>b</foo></p>",
    "<hr>",
  };
  for (const char *c : cases) {
    ImportHarness h;
    ZarnoStatus s = h.Inline(c);
    std::printf("%d %s\n   -> %s\n", s, c, h.Describe().c_str());
  }
}

}  // namespace
