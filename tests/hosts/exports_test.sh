#!/bin/bash
# Both host libraries export everything that include/ declares and the
# library defines: the engine is compiled with hidden visibility, and a name
# of the interface that ends up hidden (a class first declared by an engine
# header, a definition that does not see its declaration) would leave
# programs, and the tests that look for the engine's operations by name,
# without it.
# labels: hosts
set -u
BIN=$1
SRC=$2
command -v readelf > /dev/null || { echo "readelf is not installed; not checked"; exit 77; }
failures=0
for library in libvortanem.so libvortanapi.so; do
  readelf -sW -C "$BIN/$library" > "$BIN/$library.symbols" || { echo "FAIL: $library cannot be read"; exit 1; }
  missing=$(python3 - "$SRC/include/corvel" "$BIN/$library.symbols" <<'PY'
import glob, re, sys

# Qualified names of the functions and objects the headers declare:
# namespaces and classes are tracked by their braces; any other brace is a
# body or an initialiser, whose contents declare nothing.
declared = set()
for path in glob.glob(sys.argv[1] + '/*.h'):
    text = open(path).read()
    text = re.sub(r'//[^\n]*|/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text)
    text = re.sub(r'^\s*#[^\n]*', ' ', text, flags=re.M)
    scopes = []  # (name or None for a body, kind)
    pending = ''
    for token in re.split(r'([{};])', text):
        if token == '{':
            head = pending.strip()
            m = re.search(r'\bnamespace\s+(\w+)\s*$', head)
            c = re.search(r'\b(?:class|struct)\s+(?:__attribute__\(\(.*?\)\)\s*)?(\w+)\s*(?:final\s*)?(?::[^(]*)?$', head)
            if m: scopes.append((m.group(1), 'scope'))
            elif re.search(r'\bnamespace\s*$|extern\s*""\s*$', head): scopes.append((None, 'scope'))
            elif c: scopes.append((c.group(1), 'scope'))
            else: scopes.append((None, 'body'))
            pending = ''
            continue
        if token in ('}', ';'):
            if token == '}' and scopes: scopes.pop()
            elif all(kind == 'scope' for _, kind in scopes):
                head = pending
                prefix = '::'.join(name for name, _ in scopes if name)
                if not re.search(r'\b(typedef|using|friend|constexpr|enum)\b', head):
                    f = re.search(r'(~?\b[A-Za-z_]\w*)\s*\(', head)
                    o = re.search(r'\bextern\b[^(]*?\b([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*$', head)
                    name = f.group(1) if f else o.group(1) if o else None
                    if name: declared.add((prefix + '::' if prefix else '') + name)
            pending = ''
            continue
        if not scopes or scopes[-1][1] == 'scope': pending += token

# Names the library defines (its full symbol table, where a hidden name
# ends up local) and the names it exports (its dynamic symbol table).
defined = {'.dynsym': set(), '.symtab': set()}
table = None
for line in open(sys.argv[2]):
    m = re.match(r"Symbol table '([^']+)'", line)
    if m: table = defined.get(m.group(1)); continue
    fields = line.split(None, 7)
    if table is None or len(fields) < 8 or fields[3] not in ('FUNC', 'OBJECT') or fields[6] == 'UND': continue
    name = re.sub(r'@.*', '', fields[7].strip())
    table.add(re.sub(r'\[abi:\w+\]', '', re.sub(r'\(.*', '', name)))
hidden = defined['.symtab'] - defined['.dynsym']
for name in sorted(declared & hidden): print(name)
PY
)
  rm -f "$BIN/$library.symbols"
  if [ -n "$missing" ]; then
    echo "FAIL: $library does not export what include/ declares:"
    echo "$missing" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
  # What tests and programs look up by name.
  for symbol in _ZN11ZarnoRTItem14ConnectBackendEjPKci _ZN12ZarnoRTChunk9RegexLinkEPKcS1_S1_t AnnotateGif; do
    nm -D --defined-only "$BIN/$library" | grep -q " $symbol\$" || { echo "FAIL: $library does not export $symbol"; failures=$((failures + 1)); }
  done
done
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
