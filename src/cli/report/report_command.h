// Writing a report from a session's text, for the commands that make one.
#pragma once

#include <string>
#include <string_view>

namespace mobrel::cli {

// Reads `text` (an export or a journal, named `input_name` in messages and in the page's
// title) and writes the report page to `output_path`; messages start with "mobrel COMMAND:".
// `annotations` are entry lines read after the text (see read_report_session). Returns the
// exit code: 0 written, 2 unreadable input or unwritable output.
int write_report(std::string_view text, const std::string& input_name,
                 const std::string& output_path, std::string_view command,
                 std::string_view annotations = {});

// A journal path in a new temporary folder, for a command that writes a report of a session
// it was not asked to journal; the folder and all in it are removed again.
class TemporaryJournal {
 public:
  TemporaryJournal();
  ~TemporaryJournal();
  TemporaryJournal(const TemporaryJournal&) = delete;
  TemporaryJournal& operator=(const TemporaryJournal&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace mobrel::cli
