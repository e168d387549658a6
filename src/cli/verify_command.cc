// `mobrel verify GRAPH.jsonl`: checks an exported event graph or a session journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/commands.h"
#include "mobrel/graph/graph_verifier.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/graph/journal.h"

namespace mobrel::cli {
namespace {

// Usage text: --help prints it to stdout, and an unusable argument list prints it to stderr with
// exit 2.
constexpr std::string_view kVerifyUsage =
    "usage: mobrel verify [--key PUBLIC.key] GRAPH.jsonl | SESSION.journal\n"
    "       mobrel verify --keygen SIGNING.key PUBLIC.key\n"
    "\n"
    "Recomputes the integrity digest of every record of an exported event graph or a session\n"
    "journal from its fields and the digests of its inputs, and checks that every id from 0\n"
    "up is present once and in order. It also checks the chain digest of every other line\n"
    "(decisions in an export; registrations, documents, labels, decisions and checkpoints in\n"
    "a journal) and prints the final digest, which covers the whole file: keep it elsewhere\n"
    "to detect lines removed from the end later.\n"
    "\n"
    "In a journal it reports a torn last line, checks that each checkpoint counts the events\n"
    "before it, says whether the file ends with the checkpoint an engine writes when it is\n"
    "freed (closed) or not (the writer stopped, or the end was cut off), and how many events\n"
    "come after the last checkpoint (unconfirmed).\n"
    "\n"
    "  --key PUBLIC.key   check every checkpoint's Ed25519 signature with this public key\n"
    "                     (64 hex digits); an unsigned or forged checkpoint is a problem, and\n"
    "                     events after the last signed checkpoint are unconfirmed\n"
    "  --keygen SIGNING.key PUBLIC.key\n"
    "                     make a signing key (64 hex digits, the key's 32-byte seed; mode\n"
    "                     0600) unless SIGNING.key exists, and write its public key\n"
    "\n"
    "exit status: 0 every record verifies (one summary line)\n"
    "             1 records were changed, removed or reordered (one 'id N: ...' line each),\n"
    "               or a line's chain digest, a checkpoint or its signature does not match\n"
    "             2 the file cannot be read or a line is not a record (with its line number)\n";

constexpr std::size_t kProgressAbove = 10000;

// Progress is printed only for more than 10,000 records, so small files give just the result.
void report_progress(std::size_t done, std::size_t total) {
  if (total > kProgressAbove) std::fprintf(stderr, "verified %zu of %zu records\n", done, total);
}

// What the checkpoints of a journal say, and their problems.
struct CheckpointReport {
  // Each problem counts toward exit 1 and is printed with the verifier's problems.
  std::vector<std::string> problems;
  // Notes are printed only when no problem was found.
  std::vector<std::string> notes;
};

// Walks the lines in order, counting events and keeping the last event's digest. Each checkpoint
// must match both the count and that digest. For example, a checkpoint stating 12 events after
// only 10 events is reported as "cut short". A checkpoint with a matching count but a different
// digest is reported as a mismatch.
CheckpointReport check_checkpoints(const JournalContents& contents,
                                   const std::optional<PublicKey>& key) {
  CheckpointReport out;
  std::uint64_t events = 0;
  std::optional<Digest> last;
  std::size_t checkpoints = 0;
  std::size_t signed_count = 0;
  std::optional<std::size_t> confirmed_line;  // the last checkpoint that counts
  std::uint64_t confirmed_events = 0;
  bool closed = false;
  for (const JournalLine& line : contents.lines) {
    // Reset on every line, so closed ends true only if the very last line is a good closing
    // checkpoint.
    closed = false;
    if (line.event) {
      ++events;
      last = line.event->integrity;
      continue;
    }
    const JournalEntry& entry = line.entry;
    if (entry.kind != "checkpoint") continue;
    ++checkpoints;
    if (entry.signature) ++signed_count;
    const std::string at = "line " + std::to_string(line.line) + ": ";
    bool good = true;
    if (entry.events != events || entry.integrity != last) {
      good = false;
      out.problems.push_back(at + (entry.events > events
                                       ? "cut short: the checkpoint counts " +
                                             std::to_string(entry.events) + " events, only " +
                                             std::to_string(events) + " come before it"
                                       : "the checkpoint counts " + std::to_string(entry.events) +
                                             " events and their last digest, but " +
                                             std::to_string(events) + " come before it"));
    }
    // With a key, an unsigned checkpoint is a problem. Without a key, signatures are counted but
    // not checked.
    if (key && !entry.signature) {
      good = false;
      out.problems.push_back(at + "the checkpoint is not signed");
    } else if (key && !checkpoint_signed_by(entry, *key)) {
      good = false;
      out.problems.push_back(at +
                             "the checkpoint's signature does not verify with the key: it was "
                             "not written with the signing key");
    }
    // Only a checkpoint with no problem confirms the events before it and can mark the file
    // closed.
    if (good) {
      confirmed_line = line.line;
      confirmed_events = events;
      closed = entry.closing;
    }
  }
  // Given a key, a journal with no signed checkpoint at all has nothing confirmed, which counts as
  // a problem.
  if (key && signed_count == 0)
    out.problems.push_back("no signed checkpoint: nothing in the file is confirmed by the key");
  out.notes.push_back("checkpoints: " + std::to_string(checkpoints) + ", " +
                      std::to_string(signed_count) + " signed" +
                      (signed_count == 0 ? std::string()
                       : key             ? std::string(", every signature checked with the key")
                             : std::string(" (signatures not checked: give --key PUBLIC.key)")));
  if (closed)
    out.notes.push_back(
        "closed: the file ends with the checkpoint written when the engine was freed");
  else
    out.notes.push_back(
        "not closed: the file ends without the checkpoint written when an engine is freed (the "
        "writer stopped, or the end of the file was cut off)");
  // For example, 100 events with the last good checkpoint after 90 gives "unconfirmed: 10 of 100
  // events".
  if (events > confirmed_events)
    out.notes.push_back("unconfirmed: " + std::to_string(events - confirmed_events) + " of " +
                        std::to_string(events) + " events come after the last " +
                        (key ? "signed " : "") + "checkpoint" +
                        (confirmed_line ? " (line " + std::to_string(*confirmed_line) + ")"
                                        : std::string(" (there is none)")));
  return out;
}

// A journal or an export with decision lines: its events as an export's records, the chain
// over every line, and a journal's checkpoints.
int verify_lines(const std::string& path, std::string_view text, bool journal,
                 const std::optional<PublicKey>& key) {
  // Either parser gives a JournalContents. A line that cannot be read is a fault, exit 2, named by
  // its line number.
  auto parsed = journal ? parse_journal(text) : parse_export(text);
  if (auto* fault = std::get_if<JournalFault>(&parsed)) {
    std::fprintf(stderr, "mobrel verify: %s:%zu: %s\n", path.c_str(), fault->line,
                 fault->message.c_str());
    return 2;
  }
  JournalContents& contents = std::get<JournalContents>(parsed);
  CheckpointReport checkpoints;
  // Only a journal has its checkpoints checked. An export leaves both the report's problems and
  // its notes empty.
  if (journal) checkpoints = check_checkpoints(contents, key);
  GraphVerifier verifier;
  std::size_t entries = 0;
  // Events are moved into the verifier with their line numbers, and every other line is counted as
  // an entry.
  for (JournalLine& line : contents.lines) {
    if (line.event)
      verifier.add(NumberedLine{std::move(*line.event), line.line});
    else
      ++entries;
  }
  const VerifyReport report = verifier.finish(report_progress);
  std::vector<std::string> problems;
  for (const VerifyProblem& problem : report.problems) problems.push_back(problem.text);
  // Each line whose chain digest failed to match becomes a problem.
  for (std::size_t line : contents.broken_chain)
    problems.push_back("line " + std::to_string(line) +
                       ": chain digest does not match: this line or one before it was changed, "
                       "removed or moved");
  problems.insert(problems.end(), checkpoints.problems.begin(), checkpoints.problems.end());
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  // A torn last line is printed but does not count as a problem, so it alone leaves the exit
  // status at 0.
  if (contents.torn_line)
    std::printf("line %zu: torn last line (no line feed): the writer stopped in it; not read\n",
                *contents.torn_line);
  if (!problems.empty()) {
    std::printf("%zu problems in %zu records and %zu other lines of %s\n", problems.size(),
                report.records, entries, path.c_str());
    return 1;
  }
  if (report.records == 0)
    std::printf("the %s holds no events (%zu other lines verified)\n", journal ? "journal" : "file",
                entries);
  else
    std::printf("%zu records and %zu other lines verified: every digest matches\n", report.records,
                entries);
  for (const std::string& note : checkpoints.notes) std::printf("%s\n", note.c_str());
  // Printed only on success. The final digest covers the whole file and can be kept elsewhere.
  std::printf("final digest: %s\n", digest_hex(contents.final_digest).c_str());
  return 0;
}

// Writes a file that must not exist yet, readable by its owner alone.
bool write_new_file(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the open fail when anything already exists at the path, so an existing file is
  // never overwritten. The permissions come from mode as narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A single write call, where a short write counts as failure. close runs either way, and both
  // results must succeed.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

int run_keygen(const std::string& signing_path, const std::string& public_path) {
  SigningKey key{};
  struct stat status {};
  // An existing signing key is read back and reused, never replaced, and only its public key is
  // written again.
  if (::stat(signing_path.c_str(), &status) == 0) {
    auto read = read_signing_key(signing_path);
    if (auto* error = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "mobrel verify: %s\n", error->c_str());
      return 2;
    }
    key = std::get<SigningKey>(read);
  } else {
    key = new_signing_key();
    // The signing key is written with mode 0600. If a file appeared after the stat, O_EXCL makes
    // this fail instead of overwriting it.
    if (!write_new_file(signing_path, signing_key_text(key), 0600)) {
      std::fprintf(stderr, "mobrel verify: cannot write %s: %s\n", signing_path.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  const std::string text = public_key_text(public_key_of(key));
  // The public key file, unlike the signing key, is overwritten if it exists.
  std::ofstream out(public_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Tested after close so that an error while flushing is caught as well.
  if (!out) {
    std::fprintf(stderr, "mobrel verify: cannot write %s\n", public_path.c_str());
    return 2;
  }
  std::printf("public key %s", text.c_str());
  return 0;
}

}  // namespace

// Accepts only these shapes: --help or -h alone, --keygen A B, --key K FILE, or FILE. --key must
// come before the file.
int run_verify(std::span<const std::string_view> args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kVerifyUsage.data(), stdout);
    return 0;
  }
  if (args.size() == 3 && args[0] == "--keygen")
    return run_keygen(std::string(args[1]), std::string(args[2]));
  std::optional<PublicKey> key;
  if (args.size() == 3 && args[0] == "--key") {
    auto read = read_public_key(std::string(args[1]));
    if (auto* error = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "mobrel verify: %s\n", error->c_str());
      return 2;
    }
    key = std::get<PublicKey>(read);
    // Drops --key and its file so that only the graph path remains for the checks that follow.
    args = args.subspan(2);
  }
  // A path starting with "-" is rejected, together with any unexpected option.
  if (args.size() != 1 || args[0].starts_with("-")) {
    std::fputs(kVerifyUsage.data(), stderr);
    return 2;
  }
  const std::string path(args[0]);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mobrel verify: cannot open %s\n", path.c_str());
    return 2;
  }
  // Reads the whole file into memory, since the journal and export checks need its full text.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Only bad() signals a read error, because eof and fail are expected once the read reaches the
  // end.
  if (in.bad()) {
    std::fprintf(stderr, "mobrel verify: error reading %s\n", path.c_str());
    return 2;
  }
  // An entry's member name can only occur as a member: in a string its quotes are escaped.
  if (text.starts_with(kJournalHeader)) return verify_lines(path, text, true, key);
  // A key is meaningful only for a journal's checkpoints, so with any other file it is an argument
  // error.
  if (key) {
    std::fprintf(stderr,
                 "mobrel verify: %s is no session journal: --key checks a journal's checkpoints\n",
                 path.c_str());
    return 2;
  }
  if (text.find(R"("entry":")") != std::string::npos) return verify_lines(path, text, false, key);
  // Clears the end-of-file state from the first read and rewinds, so verify_graph streams the file
  // again from its start.
  in.clear();
  in.seekg(0);
  auto result = verify_graph(in, report_progress);
  if (auto* malformed = std::get_if<MalformedLine>(&result)) {
    std::fprintf(stderr, "mobrel verify: %s:%zu: %s\n", path.c_str(), malformed->line,
                 malformed->message.c_str());
    return 2;
  }
  // A read error during the second pass still gives exit 2 after verify_graph returned a report.
  if (in.bad()) {
    std::fprintf(stderr, "mobrel verify: error reading %s\n", path.c_str());
    return 2;
  }
  const VerifyReport& report = std::get<VerifyReport>(result);
  for (const VerifyProblem& problem : report.problems) std::printf("%s\n", problem.text.c_str());
  if (!report.problems.empty()) {
    std::printf("%zu problems in %zu records of %s\n", report.problems.size(), report.records,
                path.c_str());
    return 1;
  }
  if (report.records == 0)
    std::printf("the file holds no events\n");
  else
    std::printf("%zu records verified: every integrity digest matches\n", report.records);
  return 0;
}

}  // namespace mobrel::cli
