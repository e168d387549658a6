// Plays a program of provenance operations taken from the input (content and labels added,
// labels tracked, argument values looked up) on the index and on the reference model, a plain
// substring search over every content added; any difference in an answer aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mobrel/trace/provenance.h"
#include "trace/provenance_reference.h"

namespace {

using mobrel::ContentOrigin;
using mobrel::EventId;
using mobrel::ProvenanceIndex;
using mobrel::reference::describe;
using mobrel::reference::ReferenceModel;

const std::vector<std::string> kLabels = {"external", "injected", "scan:secret", "note"};

void check(bool condition) {
  if (!condition) std::abort();
}

// A few labels, picked by the bits of a byte, in an order the input chooses.
std::vector<std::string> labels_from(FuzzedDataProvider& input) {
  const auto mask = input.ConsumeIntegral<std::uint8_t>();
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < kLabels.size(); ++i)
    if (mask & (1u << i)) labels.push_back(kLabels[i]);
  if (mask & 0x80) labels.assign(labels.rbegin(), labels.rend());
  return labels;
}

EventId event_from(FuzzedDataProvider& input) {
  const auto id = input.ConsumeIntegral<std::uint8_t>();
  // Mostly small ids; those with the top bit far apart, as a sparse host would give them.
  const EventId small = id & 0x7fu;
  return id & 0x80u ? small << 40 : small & 0x0fu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ProvenanceIndex index;
  ReferenceModel reference;
  std::set<std::string> tracked;
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        const EventId id = event_from(input);
        ContentOrigin origin;
        origin.vouches = input.ConsumeBool();
        origin.labels = labels_from(input);
        const std::string content = input.ConsumeRandomLengthString(4096);
        index.add_content(
            id, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, origin);
        reference.add_content(id, content, origin);
        break;
      }
      case 1: {
        const EventId id = event_from(input);
        for (const std::string& label : labels_from(input)) {
          index.add_label(id, label);
          reference.add_label(id, label);
        }
        break;
      }
      case 2: {
        const std::vector<std::string> labels = labels_from(input);
        index.track_labels(labels);
        tracked.insert(labels.begin(), labels.end());
        break;
      }
      case 3: {
        const std::vector<std::string> asked = labels_from(input);
        const std::string value = input.ConsumeRandomLengthString(512);
        std::vector<std::string> tracked_asked;
        for (const std::string& label : asked)
          if (tracked.count(label)) tracked_asked.push_back(label);
        check(describe(index.find(value, asked)) == describe(reference.find(value, tracked_asked)));
        check(describe(index.find_all(value, asked)) ==
              describe(reference.find_all(value, tracked_asked)));
        break;
      }
    }
  }
  return 0;
}
