#!/bin/bash
# Elements a browser lays out as blocks of their own (definition lists,
# sections, headers and footers, figures and captions, field sets and their
# legends, and the like), saved from the browser through the web task and
# saved again from what the web task rendered: on every save each block's
# words stand in paragraphs of their own, never run into their neighbours',
# and a save of a rendering stores the records the save before stored. So do
# the blocks the walk always knew (blockquote, p, center, pre) followed by
# text or inline elements.
# labels: hosts import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

nd create kb.nsf > /dev/null || fail "create kb.nsf"

# The page, then its paragraphs that hold words (blanks made single), each
# ended by "|".
CASES=(
  '<dl><dt>term</dt><dd>def</dd><dt>t2</dt><dd>d2</dd></dl>after'
  'term|def|t2|d2|after|'
  '<section>s1</section><section>s2</section>'
  's1|s2|'
  '<header>h</header><main>m</main><footer>f</footer>'
  'h|m|f|'
  '<figure><figcaption>cap</figcaption></figure>after'
  'cap|after|'
  '<fieldset><legend>L</legend>F</fieldset>'
  'L|F|'
  'a<article>b</article>c<aside>d</aside><nav>e</nav><address>g</address>'
  'a|b|c|d|e|g|'
  '<details><summary>sum</summary>more</details><hgroup>title</hgroup><p>x <b>bold</b> y</p>'
  'sum|more|title|x bold y|'
  '<blockquote>q</blockquote>after<center>c</center><b>more</b><pre>p</pre><i>last</i>'
  'q|after|c|more|p|last|'
  '<p>p</p><b>after</b>'
  'p|after|'
)

# The paragraphs of the rich text of the document.
paragraphs() {
  nd text kb.nsf "$1" Body | awk 'NF { $1 = $1; printf "%s|", $0 }'
}

for ((i = 0; i < ${#CASES[@]}; i += 2)); do
  page=${CASES[i]}
  want=${CASES[i + 1]}
  doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
  rendered=$page
  for round in 1 2 3; do
    rendered=$(web_save kb.nsf "$doc" "$rendered")
    [ -n "$rendered" ] || { fail "$page: save $round rendered nothing"; break; }
    got=$(paragraphs "$doc")
    [ "$got" = "$want" ] || fail "$page: save $round stored the paragraphs $got (wanted $want)"
    records[$round]=$(nd records kb.nsf "$doc" Body)
  done
  [ "${records[3]:-}" = "${records[2]:-}" ] || fail "$page: the third save stored other records than the second"
done

[ "$failures" = 0 ] || exit 1
echo "block elements through the web task: ok"
