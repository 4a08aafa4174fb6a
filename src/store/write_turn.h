#pragma once

#include <atomic>

namespace zuxa {

// Marks one write of a Database as under way for its lifetime. The search index build waits
// between its steps while any is, so that dictation's saves never queue behind it.
class WriteTurn {
  public:
    explicit WriteTurn(std::atomic<int>& under_way) : under_way_(under_way) { ++under_way_; }
    ~WriteTurn() { --under_way_; }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

  private:
    std::atomic<int>& under_way_;
};

}  // namespace zuxa
