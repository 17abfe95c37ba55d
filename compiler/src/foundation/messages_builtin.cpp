// The built-in message tables, expanded from message_texts.def.
#include "foundation/messages.h"

namespace kvor {

// Expands the .def list once, on the first call, with KVOR_MESSAGE defined to add one key to all
// three languages; emplace keeps the first text when a key is repeated.
const MessageTable& builtinMessages() {
    static const MessageTable tables = [] {
        MessageTable t;
        auto& en = t["en"];
        auto& ptbr = t["ptbr"];
        auto& es = t["es"];
#define KVOR_MESSAGE(key, enText, ptbrText, esText) \
    en.emplace(#key, enText);                       \
    ptbr.emplace(#key, ptbrText);                   \
    es.emplace(#key, esText);
#include "foundation/message_texts.def"
#undef KVOR_MESSAGE
        return t;
    }();
    return tables;
}

}  // namespace kvor
