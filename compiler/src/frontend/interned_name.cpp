// The table of interned names: one entry per distinct text, never freed, shared by every
// compilation in the process.
#include "frontend/interned_name.h"

#include <array>
#include <mutex>
#include <ostream>
#include <unordered_set>

namespace kvor {

namespace {

// An entry keeps the hash of its text, and a lookup carries the hash it was made with, so
// the text is hashed once per lookup however the set probes and grows.
struct Entry {
  std::string text;
  size_t hash;
};
struct Probe {
  std::string_view text;
  size_t hash;
};
struct EntryHash {
  using is_transparent = void;
  size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
  size_t operator()(const Probe& probe) const noexcept { return probe.hash; }
};
struct EntryEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return a.hash == b.hash && std::string_view(a.text) == std::string_view(b.text);
  }
};

// The table is split by hash into shards with a lock each, so compilations on several
// threads seldom wait for one another. Entries of an unordered_set keep their address when
// it grows, so a pointer to one stays valid.
class NameTable {
 public:
  const std::string* intern(std::string_view text, size_t hash) {
    const Probe probe{text, hash};
    Shard& shard = shards_[(probe.hash >> 56) % kShards];
    std::lock_guard<std::mutex> hold(shard.lock);
    auto found = shard.entries.find(probe);
    if (found == shard.entries.end()) found = shard.entries.insert(Entry{std::string(text), probe.hash}).first;
    return &found->text;
  }

 private:
  // Enough shards that eight threads rarely meet on one lock.
  static constexpr size_t kShards = 32;
  struct Shard {
    std::mutex lock;
    std::unordered_set<Entry, EntryHash, EntryEqual> entries;
  };
  std::array<Shard, kShards> shards_;
};

NameTable& nameTable() {
  // Never destroyed: names held by static objects stay readable while the process exits.
  static NameTable* const table = new NameTable;
  return *table;
}

}  // namespace

const std::string* InternedName::intern(std::string_view text) {
  if (text.empty()) return nullptr;
  const size_t hash = std::hash<std::string_view>()(text);
  // Each thread remembers the entries it met last, one per slot chosen by hash: the names a
  // compilation uses again and again (its locals, its classes) are found without taking a
  // lock. Entries live for the process, so a remembered pointer never dangles.
  thread_local std::array<const std::string*, 512> recent{};
  const std::string*& slot = recent[hash % recent.size()];
  if (slot == nullptr || *slot != text) slot = nameTable().intern(text, hash);
  return slot;
}

const std::string& InternedName::emptyString() {
  static const std::string empty;
  return empty;
}

std::ostream& operator<<(std::ostream& out, InternedName name) { return out << name.str(); }

}  // namespace kvor
