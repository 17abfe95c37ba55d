// The two text passes over the finished text section: uniform spacing of register moves,
// and folding a comparison whose 0/1 result only feeds the following conditional jump
// into the compare and one conditional jump. Both run in one streaming pass over views of
// the section's lines; unchanged lines are copied in runs, and a line is rebuilt only
// where a pass rewrites it.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "x64/codegen.h"
#include "x64/text_section_writer.h"

namespace kvor {

// Named rather than anonymous: the writer's state below holds a BranchFolder.
namespace peephole_passes {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

// True when `t` begins with the literal `prefix`; compared character by character, since
// almost every line differs at its first one.
template <size_t N>
bool hasPrefix(std::string_view t, const char (&prefix)[N]) {
  if (t.size() < N - 1 || t[0] != prefix[0]) return false;
  for (size_t i = 0; i + 1 < N; ++i) {
    if (t[i] != prefix[i]) return false;
  }
  return true;
}

const char* inverseCondition(std::string_view c) {
  // Views, not C strings: each comparison then checks the length first, without a strlen.
  static constexpr std::string_view pairs[][2] = {{"a", "be"}, {"b", "ae"}, {"e", "ne"}, {"g", "le"},
                                                  {"l", "ge"}, {"ae", "b"}, {"be", "a"}, {"ge", "l"},
                                                  {"le", "g"}, {"ne", "e"}};
  for (const auto& pair : pairs) {
    if (c == pair[0]) return pair[1].data();
  }
  return nullptr;
}

// Calls `visit` with every line of `text` (without its line feed); a last line without a
// line feed counts, an empty text has no lines.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      break;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// The operands of a movq between a register and a register or a register-addressed place
// without parentheses (the moves the spacing pass rewrites); false for every other line.
// The source is what follows the last space before the first comma, the destination what
// follows the comma, both without surrounding blanks.
bool registerMoveOperands(std::string_view line, std::string_view& source, std::string_view& destination) {
  // Scanned with pointers and memchr: every move of the text passes here.
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p < end && isBlank(*p)) ++p;
  if (end - p < 7 || p[0] != 'm' || p[1] != 'o' || p[2] != 'v' || p[3] != 'q') return false;
  const char* const comma = static_cast<const char*>(std::memchr(p + 4, ',', static_cast<size_t>(end - p - 4)));
  if (comma == nullptr) return false;
  const char* sourceBegin = comma;
  while (sourceBegin > p && sourceBegin[-1] != ' ') --sourceBegin;
  if (sourceBegin == p) return false;
  const char* sourceEnd = comma;
  while (sourceBegin < sourceEnd && isBlank(*sourceBegin)) ++sourceBegin;
  while (sourceEnd > sourceBegin && isBlank(sourceEnd[-1])) --sourceEnd;
  if (sourceEnd - sourceBegin < 2 || *sourceBegin != '%') return false;
  const char* destinationBegin = comma + 1;
  const char* destinationEnd = end;
  while (destinationBegin < destinationEnd && isBlank(*destinationBegin)) ++destinationBegin;
  while (destinationEnd > destinationBegin && isBlank(destinationEnd[-1])) --destinationEnd;
  const size_t destinationSize = static_cast<size_t>(destinationEnd - destinationBegin);
  if (std::memchr(destinationBegin, '(', destinationSize) != nullptr) return false;
  source = std::string_view(sourceBegin, static_cast<size_t>(sourceEnd - sourceBegin));
  destination = std::string_view(destinationBegin, destinationSize);
  return source != destination;
}

// How a line at the margin fares in the spacing step, decided from its characters when it
// has the generator's own form "movq SRC, DST" (one space after the mnemonic and after
// the comma, no space before the comma, no blank at either end): it keeps its spacing (no
// register move), or it is a register move already spaced and gains two spaces in front.
// Any other line is left to registerMoveOperands.
enum class MarginMove { Keeps, Indents, Unknown };

MarginMove marginMove(std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  if (line.size() < 7 || p[0] != 'm' || p[1] != 'o' || p[2] != 'v' || p[3] != 'q') return MarginMove::Keeps;
  if (p[4] != ' ' || isBlank(p[5])) return MarginMove::Unknown;
  // The source runs from p[5] to the first comma; a space before it moves the source.
  const char* comma = p + 5;
  while (comma < end && *comma != ',' && *comma != ' ') ++comma;
  if (comma == end || *comma != ',') return MarginMove::Unknown;
  if (p[5] != '%') return MarginMove::Keeps;
  if (comma - (p + 5) < 2 || isBlank(comma[-1])) return MarginMove::Unknown;
  if (end - comma < 3 || comma[1] != ' ' || isBlank(comma[2]) || isBlank(end[-1])) return MarginMove::Unknown;
  const std::string_view source(p + 5, static_cast<size_t>(comma - (p + 5)));
  const std::string_view destination(comma + 2, static_cast<size_t>(end - (comma + 2)));
  for (const char c : destination) {
    if (c == '(') return MarginMove::Keeps;
  }
  return source == destination ? MarginMove::Keeps : MarginMove::Indents;
}

// A movq between a register and a register or a register-addressed place without
// parentheses, respaced to "  movq SRC, DST" in `rewritten`; false when the line stays.
bool respaceMove(std::string_view line, std::string& rewritten) {
  std::string_view source;
  std::string_view destination;
  if (!registerMoveOperands(line, source, destination)) return false;
  rewritten.assign("  movq ").append(source).append(", ").append(destination);
  return true;
}

// True when the respaced form of a register move is the line itself behind two spaces:
// the line is exactly "movq SRC, DST", as the generator writes its moves.
bool isPlainMove(std::string_view line, std::string_view source, std::string_view destination) {
  const char* p = line.data();
  const char* sourceEnd = source.data() + source.size();
  // The places are compared first: they keep the two characters read after the source
  // inside the line.
  return source.data() == p + 5 && destination.data() == sourceEnd + 2 &&
         destination.data() + destination.size() == p + line.size() && p[4] == ' ' && sourceEnd[0] == ',' &&
         sourceEnd[1] == ' ';
}

// cmpq/comisd, setCC, movzbl, testq, jz/jnz (or je/jne): the compare (unindented) in
// `compare` and the one conditional jump in `jump`; false when the window does not fold.
bool foldWindow(const std::string_view (&window)[5], std::string_view& compare, std::string& jump) {
  const std::string_view l0 = trimLeft(window[0]);
  const std::string_view l1 = trimLeft(window[1]);
  const std::string_view l2 = trimLeft(window[2]);
  const std::string_view l3 = trimLeft(window[3]);
  const std::string_view l4 = trimLeft(window[4]);
  const bool shape = l0.size() >= 4 && l1.size() >= 3 && l2.size() >= 6 && l3.size() >= 5 && l4.size() >= 1 &&
                     (hasPrefix(l0, "cmpq") || hasPrefix(l0, "comisd")) && hasPrefix(l1, "set") &&
                     hasPrefix(l2, "movzbl") && hasPrefix(l3, "testq") && hasPrefix(l4, "j");
  if (!shape) return false;
  size_t p = 3;
  while (p < l1.size() && l1[p] == ' ') ++p;
  const size_t q = l1.find(' ', p);
  const std::string_view cond = l1.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
  const char* inverse = inverseCondition(cond);
  size_t cut = 0;
  while (cut < l4.size() && !isBlank(l4[cut])) ++cut;
  std::string_view mnemonic = l4.substr(0, cut);
  const std::string_view target = cut < l4.size() ? l4.substr(cut + 1) : std::string_view();
  if (mnemonic == "je") mnemonic = "jz";
  if (mnemonic == "jne") mnemonic = "jnz";
  if (inverse == nullptr || (mnemonic != "jz" && mnemonic != "jnz")) return false;
  compare = l0;
  jump.assign("j").append(mnemonic == "jz" ? std::string_view(inverse) : cond).append(" ").append(target);
  return true;
}

// The shape of line `position` of a foldable window (indentation removed): the compare,
// setCC, movzbl, testq and the jump.
bool fitsWindowAt(size_t position, std::string_view t) {
  switch (position) {
    case 0: return hasPrefix(t, "cmpq") || hasPrefix(t, "comisd");
    case 1: return hasPrefix(t, "set");
    case 2: return hasPrefix(t, "movzbl");
    case 3: return hasPrefix(t, "testq");
    default: return hasPrefix(t, "j");
  }
}

// The fold over a stream of lines: hands every resulting line to `sink`. Only lines that
// may still become a folded window wait (copied, since a line handed in stays valid only
// for the call; the buffers are reused, not reallocated); every other line passes on at
// once. A window's lines after its compare cannot open another window, so a window that
// stops fitting, or fits but does not fold, passes on whole.
template <typename Sink>
class BranchFolder {
 public:
  explicit BranchFolder(Sink& sink) : sink_(sink) {}

  void push(std::string_view line) {
    if (count_ > 0) {
      if (fitsWindowAt(count_, trimLeft(line))) {
        slots_[count_++].assign(line);
        if (count_ < 5) return;
        const std::string_view window[5] = {slots_[0], slots_[1], slots_[2], slots_[3], slots_[4]};
        std::string_view compare;
        if (foldWindow(window, compare, jump_)) {
          sink_(compare);
          sink_(std::string_view(jump_));
          count_ = 0;
          return;
        }
        finish();
        return;
      }
      finish();
    }
    if (fitsWindowAt(0, trimLeft(line))) {
      slots_[0].assign(line);
      count_ = 1;
      return;
    }
    sink_(line);
  }

  // True when no line waits for the rest of a window.
  bool idle() const { return count_ == 0; }

  // Lines still waiting pass as they are.
  void finish() {
    for (size_t k = 0; k < count_; ++k) sink_(std::string_view(slots_[k]));
    count_ = 0;
  }

 private:
  Sink& sink_;
  std::string slots_[5];
  size_t count_ = 0;
  std::string jump_;
};

}  // namespace peephole_passes

using peephole_passes::BranchFolder;
using peephole_passes::forEachLine;
using peephole_passes::hasPrefix;
using peephole_passes::isBlank;
using peephole_passes::isPlainMove;
using peephole_passes::MarginMove;
using peephole_passes::marginMove;
using peephole_passes::registerMoveOperands;
using peephole_passes::respaceMove;

std::string Codegen::normalizeRegisterMoves(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::string rewritten;
  forEachLine(text, [&](std::string_view line) {
    out.append(respaceMove(line, rewritten) ? std::string_view(rewritten) : line).push_back('\n');
  });
  return out;
}

std::string Codegen::foldCompareBranches(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  auto sink = [&out](std::string_view line) { out.append(line).push_back('\n'); };
  BranchFolder<decltype(sink)> folder(sink);
  forEachLine(text, [&](std::string_view line) { folder.push(line); });
  folder.finish();
  return out;
}

// The line sink of the text section: each resulting line mapped to the C runtime's symbols.
struct CrtMappedSink {
  std::string* out;
  void operator()(std::string_view line) const {
    Codegen::appendCrtMappedLine(line, *out);
    out->push_back('\n');
  }
};

// Both passes as state that lives from one batch of lines to the next: the fold's window
// may hold the last lines of one batch until the next batch arrives.
//
// Most lines leave all three steps (spacing, fold, C runtime names) unchanged: while no
// window is open, only a line that begins with a blank, 'c' (a compare opens a window, a
// call may name a C library function) or 'm' (a register move) can change. Every other
// line joins a run of unchanged lines that is copied in one piece, so the common line
// costs a search for its line feed and a look at its first character.
struct TextSectionWriter::Passes {
  std::string out;
  CrtMappedSink sink{&out};
  BranchFolder<CrtMappedSink> folder{sink};
  std::string rewritten;

  // One line through all three steps, written (or held by the fold) after `out`.
  void line(std::string_view text) { folder.push(respaceMove(text, rewritten) ? rewritten : text); }

  // Every line of `text`; a last line without a line feed counts as a line.
  void lines(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // Lines from `run` up to `p` pass unchanged and are not yet in `out`.
    const char* run = p;
    while (p < end) {
      const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* const lineEnd = feed != nullptr ? feed : end;
      const char* const next = feed != nullptr ? feed + 1 : end;
      const std::string_view current(p, static_cast<size_t>(lineEnd - p));
      if (folder.idle()) {
        const char first = p < lineEnd ? *p : '\n';
        if (first != 'c' && first != 'm' && !isBlank(first)) {
          p = next;
          continue;
        }
        if (first == 'c' && !hasPrefix(current, "cmpq") && !hasPrefix(current, "comisd") &&
            !hasPrefix(current, "call ")) {
          p = next;
          continue;
        }
        if (first == 'm') {
          const MarginMove move = marginMove(current);
          if (move == MarginMove::Keeps) {
            p = next;
            continue;
          }
          if (move == MarginMove::Indents) {
            // The line itself, behind two spaces, starts the next run.
            out.append(run, static_cast<size_t>(p - run)).append("  ", 2);
            run = p;
            p = next;
            continue;
          }
          // Any other form of move: the full scan.
          std::string_view source;
          std::string_view destination;
          if (!registerMoveOperands(current, source, destination)) {
            p = next;
            continue;
          }
          out.append(run, static_cast<size_t>(p - run));
          if (isPlainMove(current, source, destination)) {
            out.append("  ", 2);
            run = p;
          } else {
            out.append("  movq ").append(source).append(", ").append(destination).push_back('\n');
            run = next;
          }
          p = next;
          continue;
        }
      }
      out.append(run, static_cast<size_t>(p - run));
      line(current);
      p = next;
      run = next;
    }
    out.append(run, static_cast<size_t>(p - run));
    // A last line without a line feed that passed in the run still needs its feed.
    if (run < end && end[-1] != '\n') out.push_back('\n');
  }
};

TextSectionWriter::TextSectionWriter(std::string_view head) : passes_(std::make_unique<Passes>()) {
  passes_->out.append(head);
}

TextSectionWriter::~TextSectionWriter() = default;

size_t TextSectionWriter::size() const { return passes_->out.size(); }

void TextSectionWriter::reserve(size_t bytes) { passes_->out.reserve(bytes); }

size_t TextSectionWriter::takeCompleteLines(std::string_view text) {
  const size_t lastFeed = text.rfind('\n');
  if (lastFeed == std::string_view::npos) return 0;
  passes_->lines(text.substr(0, lastFeed + 1));
  return lastFeed + 1;
}

std::string TextSectionWriter::finish(std::string_view text) {
  passes_->lines(text);
  passes_->folder.finish();
  return std::move(passes_->out);
}

}  // namespace kvor
