// The project's documents as the docs tests read them: their headings'
// anchors, their links and their runnable commands, outside code as GitHub
// renders it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace docs {

struct Link {
  std::string target;  // as written: a path, a path#anchor or #anchor
  int line = 0;
};

// A command of a fenced block whose info string is `sh runnable`: one line,
// or lines continued by a trailing backslash, joined.
struct Command {
  std::string text;
  int line = 0;
};

struct Document {
  std::set<std::string> anchors;
  std::vector<Link> links;
  std::vector<Command> runnable;
};

// The anchor GitHub gives a heading: lower case, only letters, digits, `-`
// and `_` kept, spaces turned into `-`.
std::string heading_anchor(const std::string& heading);

Document read_document_text(const std::string& text);
Document read_document(const std::filesystem::path& path);

// README.md and every docs/*.md of the project.
std::vector<std::filesystem::path> project_documents();

}  // namespace docs
