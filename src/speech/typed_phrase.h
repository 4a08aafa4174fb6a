#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "store/pending_utterance.h"

namespace zuxa {

// What the last dictated phrase left behind, so that "scratch that" can take it back.
struct TypedPhrase {
    std::optional<PendingUtterance> utterance;  // its row; nullopt when nothing was stored
    std::size_t characters = 0;                 // typed into `window`, spaces included
    std::optional<std::uint64_t> window;        // nullopt when the focus was unknown or moved
};

}  // namespace zuxa
