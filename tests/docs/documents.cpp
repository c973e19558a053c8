/*
 * Turns Markdown text into heading anchors, link targets and runnable commands for the docs tests.
 * One pass over the lines handles fences, commands and headings and gathers the remaining prose; a
 * second blanks code spans in that prose and looks for links. The prose gets one newline per input
 * line, fenced lines included, so the second pass can find a link's line number by counting
 * newlines.
 */
#include "tests/docs/documents.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace docs {
namespace fs = std::filesystem;

// Bytes from 0x80 up are kept, so UTF-8 letters survive whole. Runs of hyphens are not merged:
// "30.12 -- and_more" gives "3012----and_more", two hyphens from the text between two from spaces.
std::string heading_anchor(const std::string& heading) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
      anchor += static_cast<char>(std::tolower(c));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

namespace {

std::string trimmed(const std::string& s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  // For a lone "\r", find_last_not_of gives npos, whose + 1 wraps to 0, so the result is empty.
  return s.substr(begin, s.find_last_not_of(" \t\r") + 1 - begin);
}

// Where the link [text](target) or [text](target "title") that opens at
// `open` ends (past its ")"), or npos when none opens there. Scanned by hand:
// a regular expression of libstdc++ recurses once a character and overflows
// the stack on long prose under the address sanitizer.
std::size_t link_end(const std::string& text, std::size_t open) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t close = text.find(']', open + 1);
  // The first "]" decides, so "[a [b](x.md)" is one link opening at the outer bracket.
  if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != '(') return std::string::npos;
  std::size_t at = close + 2;
  std::size_t target = at;
  while (at < text.size() && text[at] != ')' && !space(text[at])) ++at;
  if (at == target || at >= text.size()) return std::string::npos;
  if (space(text[at])) {
    while (at < text.size() && space(text[at])) ++at;
    // After white space just a quoted title may follow, and its closing quote must touch the ")".
    if (at >= text.size() || text[at] != '"') return std::string::npos;
    at = text.find('"', at + 1);
    if (at == std::string::npos) return std::string::npos;
    ++at;
  }
  return at < text.size() && text[at] == ')' ? at + 1 : std::string::npos;
}

// The text with every inline code span blanked out (its newlines kept, so
// that offsets still count lines).
std::string without_code_spans(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size();) {
    if (out[i] != '`') {
      ++i;
      continue;
    }
    // Needs a character after the run, or find_first_not_of gives npos; non-empty prose ends in a
    // newline, which provides it.
    std::size_t run = out.find_first_not_of('`', i) - i;
    std::string fence(run, '`');
    std::size_t close = out.find(fence, i + run);
    // A span closes at a run of exactly the same length: in "`a``b`" the double run is skipped and
    // the last backtick closes.
    while (close != std::string::npos && close + run < out.size() && out[close + run] == '`') {
      close = out.find(fence, out.find_first_not_of('`', close));
    }
    if (close == std::string::npos) {
      // An unclosed run is plain text, skipped whole so that its tail does not open a shorter
      // span.
      i += run;
      continue;
    }
    for (std::size_t k = i; k < close + run; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
    i = close + run;
  }
  return out;
}

}  // namespace

Document read_document_text(const std::string& text) {
  Document d;
  std::istringstream lines(text);
  std::string prose;  // the text outside fenced blocks, code lines left empty
  std::string fence, info;
  std::map<std::string, int> seen;
  std::string pending;
  int pending_line = 0, number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::string bare = trimmed(line);
    bool fence_line = bare.starts_with("```") || bare.starts_with("~~~");
    if (fence.empty() && fence_line) {
      fence = bare.substr(0, bare.find_first_not_of(bare[0]));
      info = trimmed(bare.substr(fence.size()));
      prose += '\n';
      continue;
    }
    if (!fence.empty()) {
      // A fence of four backticks is not closed by three, nor by tildes.
      if (fence_line && bare.find_first_not_of(fence[0]) == std::string::npos && bare.size() >= fence.size()) {
        fence.clear();
      } else if (info == "sh runnable" && !bare.empty() && !bare.starts_with("#")) {
        if (pending.empty()) pending_line = number;
        bool continued = bare.ends_with("\\");
        // The blank before the backslash stays and the next line's indent is already trimmed, so
        // "--a \" and "  --b" join as "--a --b".
        pending += continued ? bare.substr(0, bare.size() - 1) : bare;
        if (!continued) {
          d.runnable.push_back({pending, pending_line});
          pending.clear();
        }
      }
      prose += '\n';
      continue;
    }
    // Zero means no "#"; an empty line or one of "#" alone gives npos, which fails the upper
    // bound.
    std::size_t level = line.find_first_not_of('#');
    if (level >= 1 && level <= 6 && level < line.size() && line[level] == ' ') {
      std::string heading = trimmed(line.substr(level + 1));
      std::string anchor = heading_anchor(heading);  // a code span's backticks go, its text stays
      // A repeated heading gets a number: a second "Title" becomes "title-1".
      int n = seen[anchor]++;
      d.anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    prose += line + '\n';
  }

  std::string plain = without_code_spans(prose);
  for (std::size_t from = 0; (from = plain.find('[', from)) != std::string::npos;) {
    std::size_t end = link_end(plain, from);
    if (end == std::string::npos) {
      ++from;
      continue;
    }
    // link_end has checked that the first "]" is followed by "(", so this search stops at that
    // same place.
    std::size_t target = plain.find("](", from) + 2;
    std::size_t target_end = plain.find_first_of(") \t\n\r\f\v", target);
    int line = 1 + static_cast<int>(std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(from), '\n'));
    d.links.push_back({plain.substr(target, target_end - target), line});
    from = end;
  }
  return d;
}

Document read_document(const fs::path& path) { return read_document_text(testsupport::file_bytes(path)); }

std::vector<fs::path> project_documents() {
  fs::path root = testsupport::source_dir();
  std::vector<fs::path> paths{root / "README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting from the second entry keeps README.md first.
  std::sort(paths.begin() + 1, paths.end());
  return paths;
}

}  // namespace docs
