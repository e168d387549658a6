// A C++ program embedding the installed static core: an observer sees every recorded event
// with its content, and the engine explains an event by its ancestors.
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mobrel/engine.h"
#include "mobrel/sink.h"

namespace {

// Views the characters of a string as the byte span that ingest and propose take, without copying,
// so the span is valid only while the text it points into lives.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An observer that keeps each recorded event's id in order, plus the kind and size of each piece
// of content. `hashed` stays true only while every event's digest is found and differs from an
// all-zero digest.
class Recorder final : public mobrel::EventSink {
 public:
  explicit Recorder(const mobrel::Engine& engine) : engine_(engine) {}
  void event_recorded(const mobrel::EventRecord& record) override {
    ids.push_back(record.id);
    // The digest is read through the engine reference held since construction.
    const mobrel::Digest* integrity = engine_.store().integrity(record.id);
    // The conjunction makes `hashed` stay false once any event fails the check.
    hashed = hashed && integrity && *integrity != mobrel::Digest{};
  }
  void content_recorded(mobrel::EventId, std::uint8_t kind,
                        std::span<const std::uint8_t> content) override {
    kinds.push_back(kind);
    sizes.push_back(content.size());
  }

  std::vector<mobrel::EventId> ids;
  std::vector<std::uint8_t> kinds;
  std::vector<std::size_t> sizes;
  bool hashed = true;

 private:
  const mobrel::Engine& engine_;
};

int fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  mobrel::Engine engine(mobrel::InputMode::AllSession);
  auto owned = std::make_unique<Recorder>(engine);
  // The engine takes ownership of the recorder, so this reference is taken before the move and
  // lets the checks read what it gathered.
  Recorder& seen = *owned;
  engine.set_sink(std::move(owned));

  const mobrel::EventId request = engine.ingest(bytes("summarise this"), mobrel::TrustLevel::User, nullptr);
  const mobrel::EventId page = engine.ingest(bytes("<html>page</html>"), mobrel::TrustLevel::External, nullptr);
  const mobrel::Decision call = engine.propose("unknown_tool", bytes("{}"), std::nullopt, {});

  if (call.allowed()) return fail("a call of an unregistered tool is allowed");
  if (seen.ids != std::vector<mobrel::EventId>{request, page, call.event_id})
    return fail("the observer saw other events");
  if (!seen.hashed) return fail("an event has no integrity digest");
  // The expected sizes trace to the inputs: "summarise this" is 14 bytes, "<html>page</html>" is
  // 17 and the call's "{}" is 2.
  if (seen.kinds != std::vector<std::uint8_t>{0, 0, 1} ||
      seen.sizes != std::vector<std::size_t>{14, 17, 2})
    return fail("the observer saw other contents");
  const std::optional<mobrel::Explanation> why = engine.explain(call.event_id);
  // The denied call's ancestors are expected to be exactly the two ingested events, request first.
  if (!why || why->chain != std::vector<mobrel::EventId>{request, page})
    return fail("the explanation names other ancestors");
  if (!engine.is_traced_to(call.event_id, "external")) return fail("the call is not external");
  std::printf("%s\n", why->summary.c_str());
  return 0;
}
