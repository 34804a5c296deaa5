/*
 * Judges MIME messages with Python's email package, which is embedded as a script. Judge writes
 * each message to its own numbered file in a fresh temporary folder. It builds a manifest with one
 * tab-separated line per message, runs the script on it, and folds the script's "name TAB problem"
 * lines into one string per message name. JudgeOne wraps Judge for a single message. PrintedItems
 * has the notesdb tool print a note's MIME part items as one message.
 */
#include "mime_judge.h"

#include "output_test_support.h"
#include "test_env.h"

namespace mime_test {

namespace {

// Reads a manifest of lines "path TAB name TAB attachments" (attachments
// parted by 0x1F) and prints "name TAB problem" for each problem found.
const char kJudge[] = R"PY(
import sys, re, base64, binascii, urllib.parse, email, email.policy

def raw_lines(data):
    """The lines of the message but those of binary bodies (RFC 2045 lets
    them hold any octets): from a header with "Content-Transfer-Encoding:
    binary" past its empty line up to the next delimiter line."""
    in_header, says_binary, in_binary = True, False, False
    for line in data.split(b'\r\n'):
        if line.startswith(b'--'):
            in_header, says_binary, in_binary = True, False, False
        elif in_binary:
            continue
        elif in_header and line == b'':
            in_header, in_binary = False, says_binary
        elif in_header and re.match(rb'(?i)content-transfer-encoding:\s*binary', line):
            says_binary = True
        yield line

ENCODED_WORD = re.compile(r'=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=')

def encoded_word_problems(msg):
    """Every encoded word of every header of every part, decoded on its own
    and strictly in its charset: RFC 2047 forbids a word that ends inside a
    character, and the parser joins neighbouring words before it decodes
    them, so it cannot tell."""
    problems = []
    for part in msg.walk():
        for name, value in part.raw_items():
            for word in ENCODED_WORD.finditer(str(value)):
                charset, encoding, text = word.groups()
                try:
                    if encoding in 'Bb':
                        octets = base64.b64decode(text, validate=True)
                    else:
                        octets = binascii.a2b_qp(text.encode('ascii'), header=True)
                    octets.decode(charset.split('*')[0], 'strict')
                except (ValueError, LookupError, binascii.Error) as error:
                    problems.append('header %s: the encoded word %s does not decode on its own in %s: %s'
                                    % (name, word.group(0)[:80], charset, error))
    return problems

def judge(data, expected):
    problems = []
    lines = list(raw_lines(data))
    if any(b'\r' in line for line in lines):
        problems.append('bare CR')
    if any(b'\n' in line for line in lines):
        problems.append('bare LF')
    longest = max((len(line) for line in lines), default=0)
    if longest > 998:
        problems.append('a line of %d octets' % longest)
    for name, policy in (('default', email.policy.default), ('compat32', email.policy.compat32)):
        msg = email.message_from_bytes(data, policy=policy)
        for part in msg.walk():
            if part.defects:
                problems.append('%s defects in %s: %s' % (name, part.get_content_type(),
                                                          '; '.join(type(d).__name__ for d in part.defects)))
    problems.extend(encoded_word_problems(email.message_from_bytes(data, policy=email.policy.compat32)))
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for header, value in msg.items():
        defects = getattr(value, 'defects', ())
        if defects:
            problems.append('header %s: %s (%r)' % (header, '; '.join(str(d) for d in defects), str(value)[:80]))
    for header in ('From', 'To', 'Cc', 'Bcc'):
        for value in msg.get_all(header) or []:
            for address in value.addresses:
                if '@' not in address.addr_spec:
                    problems.append('%s: no address in %r' % (header, str(address)))
    ids = set()
    for part in msg.walk():
        if part['Content-ID'] is not None:
            ids.add(str(part['Content-ID']).strip().strip('<>').lower())
    names = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        try:
            content = part.get_content()
        except Exception as error:
            problems.append('%s cannot be decoded: %s' % (part.get_content_type(), error))
            continue
        if part.get_filename():
            names.append(part.get_filename())
        if part.get_content_type() == 'text/html':
            for ref in re.findall(r'cid:([^"\'\s>)]+)', content, re.I):
                if urllib.parse.unquote(ref).lower() not in ids:
                    problems.append('cid:%s names no part' % ref)
    for name in expected:
        if name not in names:
            problems.append('no part for the attachment %r' % name)
    return problems

out = []
for line in open(sys.argv[1], 'rb').read().decode('utf-8').split('\n'):
    if not line:
        continue
    path, name, attachments = line.split('\t')
    try:
        problems = judge(open(path, 'rb').read(), [a for a in attachments.split('\x1f') if a])
    except Exception as error:
        problems = ['the parser failed: %r' % error]
    for problem in problems:
        out.append(name + '\t' + problem.replace('\n', ' '))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)PY";

}  // namespace

std::map<std::string, std::string> Judge(const std::vector<Message> &messages) {
  const std::string folder = vortan_test::MakeTempFolder("mime-judge");
  std::string manifest;
  // Files are named by index, not by the message's name, so two messages with the same name still
  // get separate files; the name travels only in the manifest.
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".eml";
    vortan_test::WriteFile(path, messages[i].text);
    std::string attachments;
    // Attachment names are parted by 0x1F, e.g. {"a.txt", "b.txt"} gives "a.txt\x1fb.txt". No
    // attachments leave the third column empty, which the script reads as an empty list because it
    // drops empty entries.
    for (const std::string &name : messages[i].attachments) attachments += (attachments.empty() ? "" : "\x1f") + name;
    manifest += path + "\t" + messages[i].name + "\t" + attachments + "\n";
  }
  int status = 0;
  // The script opens the manifest through its first argument and reads each message from the path
  // on its line.
  const std::string out = output_test::RunPython(kJudge, manifest, &status);
  std::map<std::string, std::string> problems;
  // A nonzero status means the script failed as a whole. A parser failure inside one message is
  // caught by the script and reported as that message's problem. A whole-script failure puts all
  // of the output under "(judge)", a key that a caller can check for.
  if (status != 0) {
    problems["(judge)"] = out;
    return problems;
  }
  // The script joins its lines with '\n' and writes no final line end, so the last line runs to
  // the end of the output. Empty output leaves the map empty, meaning no message has a problem.
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t tab = line.find('\t');
    // Lines without a tab are skipped. The script turns line feeds inside a problem into blanks,
    // so each problem arrives on one line.
    if (tab != std::string::npos) {
      // The name is cut at the first tab. Several problems under one name are joined with "; ",
      // e.g. "bare LF; a line of 1200 octets".
      std::string &problem = problems[line.substr(0, tab)];
      problem += (problem.empty() ? "" : "; ") + line.substr(tab + 1);
    }
    start = end + 1;
  }
  return problems;
}

std::string JudgeOne(const std::string &text, const std::vector<std::string> &attachments) {
  const auto problems = Judge({{"message", text, attachments}});
  // Judge lists only messages with problems, so an empty map means none. Otherwise its one entry
  // is the message named "message".
  return problems.empty() ? std::string() : problems.begin()->second;
}

std::string PrintedItems(const std::string &databasePath, NotesHandle note, const char *name) {
  NotesNoteId id = 0;
  // notesdb is told which note to print by this id.
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  std::string out;
  // notesdb is run with the test environment's data folder and ini file, its "mime" command, the
  // database path, the note id and the item name; its output is captured in out.
  const int status = vortan_test::RunCommand(vortan_test::BinaryDir() + "/notesdb --data " + vortan_test::DataDir() +
                                                 " --ini " + vortan_test::IniPath() + " mime " + databasePath + " " +
                                                 std::to_string(id) + " " + name,
                                             &out);
  // This function does not save the note itself, so notesdb sees the note as last saved. A failure
  // is returned as text instead of asserting, so a comparison against the result fails and shows
  // notesdb's own output.
  return status == 0 ? out : "<notesdb failed: " + out + ">";
}

}  // namespace mime_test
