// kvor::TextSectionWriter: the finished text section, built while functions are generated.
// Each batch of complete lines goes through the peephole passes and the C runtime's symbol
// mapping at once, so the raw text of a whole program is never held beside the section.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kvor {

class TextSectionWriter {
 public:
  // `head` opens the section and is copied as it is.
  explicit TextSectionWriter(std::string_view head);
  ~TextSectionWriter();
  TextSectionWriter(const TextSectionWriter&) = delete;
  TextSectionWriter& operator=(const TextSectionWriter&) = delete;

  // Bytes of the section so far.
  size_t size() const;
  // Room for a section of `bytes` in one block: a section that grows by doubling leaves
  // every smaller block it outgrew behind in the heap.
  void reserve(size_t bytes);

  // Takes the complete lines at the front of `text`, through its last line feed, and
  // returns how many bytes it took; a last line without a line feed waits for the rest.
  size_t takeCompleteLines(std::string_view text);

  // Takes all of `text` (a last line without a line feed counts as a line), ends the
  // passes and hands back the section. The writer is spent afterwards.
  std::string finish(std::string_view text);

 private:
  struct Passes;
  std::unique_ptr<Passes> passes_;
};

}  // namespace kvor
