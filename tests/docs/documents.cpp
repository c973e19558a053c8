#include "tests/docs/documents.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/test_support.h"

namespace docs {
namespace fs = std::filesystem;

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
  return s.substr(begin, s.find_last_not_of(" \t\r") + 1 - begin);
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
    std::size_t run = out.find_first_not_of('`', i) - i;
    std::string fence(run, '`');
    std::size_t close = out.find(fence, i + run);
    while (close != std::string::npos && close + run < out.size() && out[close + run] == '`') {
      close = out.find(fence, out.find_first_not_of('`', close));
    }
    if (close == std::string::npos) {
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
      if (fence_line && bare.find_first_not_of(fence[0]) == std::string::npos && bare.size() >= fence.size()) {
        fence.clear();
      } else if (info == "sh runnable" && !bare.empty() && !bare.starts_with("#")) {
        if (pending.empty()) pending_line = number;
        bool continued = bare.ends_with("\\");
        pending += continued ? bare.substr(0, bare.size() - 1) : bare;
        if (!continued) {
          d.runnable.push_back({pending, pending_line});
          pending.clear();
        }
      }
      prose += '\n';
      continue;
    }
    std::size_t level = line.find_first_not_of('#');
    if (level >= 1 && level <= 6 && level < line.size() && line[level] == ' ') {
      std::string heading = trimmed(line.substr(level + 1));
      std::string anchor = heading_anchor(heading);  // a code span's backticks go, its text stays
      int n = seen[anchor]++;
      d.anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    prose += line + '\n';
  }

  std::string plain = without_code_spans(prose);
  static const std::regex link(R"(\[[^\]]*\]\(([^)\s]+)(\s+"[^"]*")?\))");
  for (auto it = std::sregex_iterator(plain.begin(), plain.end(), link); it != std::sregex_iterator(); ++it) {
    int line = 1 + static_cast<int>(std::count(plain.begin(), plain.begin() + it->position(0), '\n'));
    d.links.push_back({(*it)[1].str(), line});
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
  std::sort(paths.begin() + 1, paths.end());
  return paths;
}

}  // namespace docs
